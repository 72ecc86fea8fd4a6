/*
 * Checks what loading the provider does to its files under the test root, and which requests the
 * loaded provider refuses. The file tests lay out the directories and switch the log on first,
 * then call start() and load_provider(), and finally read the log and the file system.
 * Initialisation runs once for each of three factories, so a message from it is expected three
 * times. The request tests need no prepared files and look at the status and the results that the
 * host hands back.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "provider_fixture.h"

namespace {

using StartUp = ProviderTest;

TEST_F(StartUp, EveryFactoryRunsTheInitialisation)
{
    // Only /tmp is made here, so the first initialisation has to create /tmp/sfcb itself.
    root.mkdirs("/tmp");
    // The log must be on before the load, since the messages counted below are written during it.
    log_on();
    // The two lock names differ only in the part before ".!lock", which shows that the clean-up
    // matches more than the suffix.
    root.write("/var/tmp/filestore/fw.binxfer_fw.!lock", "");
    root.write("/var/tmp/filestore/fw.binother.!lock", "");
    root.write("/var/tmp/filestore/fw.bin", "payload");
    start();
    auto st = host->load_provider("FirmwareUpdate");
    ASSERT_TRUE(st.ok()) << st.message;

    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateInit enter."), 3);
    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateInit exit."), 3);
    // The second and third runs find the status directory present.
    EXPECT_EQ(log_count("mkdir /tmp/sfcb failed"), 0);
    struct stat s;
    // lstat does not follow links, so a symlink to a directory would fail the check below.
    ASSERT_EQ(lstat(root.real("/tmp/sfcb").c_str(), &s), 0);
    EXPECT_TRUE(S_ISDIR(s.st_mode));
    // Stale locks of the update runner are gone; other files stay.
    EXPECT_FALSE(root.exists("/var/tmp/filestore/fw.binxfer_fw.!lock"));
    EXPECT_TRUE(root.exists("/var/tmp/filestore/fw.binother.!lock"));
    EXPECT_TRUE(root.exists("/var/tmp/filestore/fw.bin"));
}

TEST_F(StartUp, PlantedStatusDirectoryLinkIsReportedAndLeftAlone)
{
    root.mkdirs("/tmp");
    root.mkdirs("/etc/elsewhere");
    // The link leads to a real directory, so a check that followed links would accept it.
    ASSERT_EQ(symlink(root.real("/etc/elsewhere").c_str(), root.real("/tmp/sfcb").c_str()), 0);
    log_on();
    start();
    auto st = host->load_provider("FirmwareUpdate");
    ASSERT_TRUE(st.ok()) << st.message;
    EXPECT_EQ(log_count(" ERROR Fwupdate : /tmp/sfcb is not a directory, job status is not kept"),
              3);
    // Initialisation still runs to its end after reporting the link, and the load succeeds.
    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateInit exit."), 3);
    struct stat s;
    ASSERT_EQ(lstat(root.real("/tmp/sfcb").c_str(), &s), 0);
    // Still being a link shows that start-up did not replace it with a directory of its own.
    EXPECT_TRUE(S_ISLNK(s.st_mode));
}

TEST_F(StartUp, RefusedInstanceOperations)
{
    start();
    cimhost::Instance inst;
    inst.path = service();
    // The braced list is built before the loop starts, so all three requests have been made by the
    // first check.
    for (auto r : {host->create_instance(service(), inst), host->modify_instance(service(), inst),
                   host->delete_instance(service())}) {
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_NOT_SUPPORTED);
        EXPECT_EQ(r.status.message, "NOT_SUPPORTED");
        // A refused operation must not signal the end of a result either.
        EXPECT_EQ(r.return_done, 0);
    }
}

TEST_F(StartUp, ProfileModelIsRefusedNotFaked)
{
    // The profile's instances and associations are not part of this build: every request
    // for them is refused, none answers OK with an empty or made-up result.
    start();
    const cimhost::ObjectPath svc = service();
    const cimhost::ObjectPath hosted{"zyl/cimv2", "ZYL_HostedService"};
    cimhost::AssocFilter through_hosted;
    through_hosted.assoc_class = "ZYL_HostedService";
    // The eight requests run in order while this table is initialised; the loop afterwards only
    // inspects the stored results.
    const struct {
        const char *what;
        cimhost::Result r;
    } cases[] = {
        {"enumerate names", host->enumerate_instance_names(svc)},
        {"enumerate", host->enumerate_instances({"zyl/cimv2", "ZYL_RegisteredProfile"})},
        {"get", host->get_instance(svc)},
        {"enumerate association", host->enumerate_instances(hosted)},
        {"associators", host->associators(svc, through_hosted)},
        {"associator names", host->associator_names(svc, through_hosted)},
        {"references", host->references(svc, through_hosted)},
        {"reference names", host->reference_names(svc, through_hosted)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.r.status.code, CMPI_RC_ERR_NOT_SUPPORTED);
        // Checked apart from the status, because an error code alone would not reveal results
        // delivered before it.
        EXPECT_TRUE(c.r.instances.empty());
        EXPECT_TRUE(c.r.paths.empty());
    }
}

TEST_F(StartUp, IdleProviderMayBeUnloaded)
{
    start();
    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
    // No request was made after the load, so nothing should hold the provider back.
    auto rep = host->unload_provider("FirmwareUpdate");
    EXPECT_TRUE(rep.unloaded);
    for (auto &c : rep.cleanups)
        EXPECT_EQ(c.second, CMPI_RC_OK) << c.first;
}

} // namespace

namespace {

TEST_F(StartUp, AStatusDirectoryOfAnotherUserIsReportedAndNotUsed)
{
    // Only root may give a directory away, so the test is skipped before it creates anything.
    if (geteuid() != 0)
        GTEST_SKIP() << "SKIPPED: needs root to give the directory to another user";
    root.mkdirs("/tmp/sfcb");
    // The mode stays as mkdirs left it; the foreign owner alone has to trigger the report.
    ASSERT_EQ(chown(root.real("/tmp/sfcb").c_str(), 65534, 65534), 0);
    log_on();
    start();
    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
    EXPECT_EQ(
        log_count(" ERROR Fwupdate : /tmp/sfcb is open to other users, job status is not kept"), 3);
    struct stat s;
    ASSERT_EQ(lstat(root.real("/tmp/sfcb").c_str(), &s), 0);
    // The unchanged owner shows that start-up neither took the directory over nor recreated it.
    EXPECT_EQ(s.st_uid, 65534u);
}

} // namespace
