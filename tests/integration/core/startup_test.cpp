#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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

namespace {

void put_code(fwtest::SandboxRoot &root, const std::string &logical, int32_t code)
{
    root.write(logical, std::string(reinterpret_cast<const char *>(&code), sizeof code));
}

int32_t code_of(const fwtest::SandboxRoot &root, const std::string &logical)
{
    const std::string s = root.read(logical);
    int32_t v = -1;
    if (s.size() == sizeof v)
        memcpy(&v, s.data(), sizeof v);
    return v;
}

} // namespace

// Jobs left at a running stage by a process that died: at start each is logged, marked failed
// as interrupted and served again; ended jobs are left alone, and so is everything while a live
// process elsewhere holds the job slot.
TEST_F(StartUp, JobsOfADeadProcessAreReportedInterrupted)
{
    root.mkdirs("/tmp/sfcb");
    log_on();
    put_code(root, "/tmp/sfcb/4.flashstat", 0xf3);
    put_code(root, "/tmp/sfcb/5.flashstat", 0x24);
    put_code(root, "/tmp/sfcb/6.getFFDCstat", 1);
    start();
    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());

    EXPECT_EQ(code_of(root, "/tmp/sfcb/4.flashstat"), 0x43);
    EXPECT_EQ(code_of(root, "/tmp/sfcb/5.flashstat"), 0x24);
    EXPECT_EQ(code_of(root, "/tmp/sfcb/6.getFFDCstat"), 3);
    EXPECT_EQ(log_count(" ERROR Fwupdate : update job 4 was interrupted at \"0xf3|updating "
                        "firmware\": its process ended"),
              1);
    EXPECT_EQ(log_count(" ERROR Fwupdate : FFDC job 6 was interrupted at \"0x1|Process Running\""),
              1);
    auto jobs = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"});
    ASSERT_EQ(jobs.instances.size(), 2u);
    for (const auto &j : jobs.instances) {
        EXPECT_EQ(j.property("JobState")->u, 10u);
        const std::string id = j.property("InstanceID")->text;
        EXPECT_TRUE(id == "ZYL:FirmwareUpdate-4" || id == "ZYL:GetFFDC-6") << id;
        if (id == "ZYL:FirmwareUpdate-4") {
            EXPECT_EQ(j.property("JobStatus")->text,
                      "0x43|Interrupted: the process running the update ended");
        }
    }
}

TEST_F(StartUp, RunningJobsOfALiveProcessAreLeftAlone)
{
    root.mkdirs("/tmp/sfcb");
    put_code(root, "/tmp/sfcb/4.flashstat", 0xf2);
    // Another process runs job 4 and holds the host's job slot.
    root.write("/tmp/sfcb/job_slot.lock", "");
    int other = open(root.real("/tmp/sfcb/job_slot.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    start();
    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
    EXPECT_EQ(code_of(root, "/tmp/sfcb/4.flashstat"), 0xf2);
    EXPECT_TRUE(host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"}).instances.empty());
    close(other);
}
