// A group of providers lives as one: loading any member loads all of them, and none is
// unloaded while another member is running a call or asks to stay. The fixture providers
// record their factory and cleanup calls in $CIMHOST_FIXTURE_LOG.
#include <cimhost/host.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using namespace cimhost;

namespace {

// Drives a real Host through load, request and unload calls and checks which providers is_loaded
// reports afterwards. The Group tests choose their own registration files for the fixture
// providers, then read the log those providers write and the UnloadReport. ShippedGroup builds a
// small root tree, runs one firmware job to its end and tries to unload around it. Both fixtures
// set their environment variables before a Host exists, and destroy the Host before they unset
// them and delete the directory.
const std::string kFixtureDir = FW_SOURCE_DIR "/tests/fixtures/cimhost_fixture";

std::vector<std::string> schema_mofs()
{
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(FW_SOURCE_DIR "/cimhost/mof"))
        if (e.path().extension() == ".mof")
            out.push_back(e.path().string());
    // Directory iteration has no defined order; sorting gives the same load order on every run and
    // file system.
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test a new directory and log file. No Host is made in SetUp: a test calls host() or
// grouped() with the registrations it needs, or makes a Host of its own.
class Group : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the trailing X characters in place, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/provider-group-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        log_ = dir_ + "/fixture.log";
        setenv("CIMHOST_FIXTURE_LOG", log_.c_str(), 1);
    }
    void TearDown() override
    {
        // The Host goes first, so that whatever it still does on its way out finds the log
        // variable and the directory in place.
        host_.reset();
        unsetenv("CIMHOST_FIXTURE_LOG");
        fs::remove_all(dir_);
    }

    // A host with the fixture's classes and the given registration texts.
    Host &host(const std::vector<std::string> &regs)
    {
        // host_ keeps ownership. A second call in the same test would destroy the earlier Host and
        // leave references to it dangling.
        host_ = std::make_unique<Host>();
        std::vector<std::string> mofs = schema_mofs();
        mofs.push_back(kFixtureDir + "/cimhost_fixture.mof");
        Status st = host_->load_mof(mofs);
        // ASSERT macros return without a value, which a function returning a reference cannot do.
        // A failed load is therefore only recorded, and the test runs on.
        EXPECT_TRUE(st.ok()) << st.message;
        st = host_->load_registrations(regs);
        EXPECT_TRUE(st.ok()) << st.message;
        return *host_;
    }
    Host &grouped() { return host({GROUP_REG_DIR "/grouped_fixture.reg"}); }

    std::string write(const std::string &name, const std::string &text)
    {
        std::string p = dir_ + "/" + name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed to a loader.
        std::ofstream(p) << text;
        return p;
    }
    std::string log() const
    {
        // A log that was never created reads as an empty string, not as an error.
        std::ifstream in(log_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void set_busy(bool busy)
    {
        auto r = host_->invoke_method(ObjectPath("test/fixture", "Fix_Widget"), "SetBusy",
                                      {{"Busy", Value::boolean_value(busy)}});
        ASSERT_TRUE(r.status.ok()) << r.status.message;
    }

    std::string dir_, log_;
    std::unique_ptr<Host> host_;
};

TEST_F(Group, MembersAreLoadedAndUnloadedTogether)
{
    Host &h = grouped();
    // No explicit load here: the request for one member's class has to bring in the whole group.
    Result r = h.enumerate_instance_names({"test/fixture", "Fix_Gadget"});
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_TRUE(h.is_loaded("FixtureGadget"));
    EXPECT_TRUE(h.is_loaded("FixtureWidget"));
    EXPECT_FALSE(h.is_loaded("FixtureAssoc")) << "not in the group";
    // Each member's factories ran once.
    const std::string l = log();
    // Comparing the whole log also fixes the order, the widget's two factories before the gadget's
    // although the gadget was asked for, and shows that no other provider was created.
    EXPECT_EQ(l, "create instance FixtureWidget ns=test/fixture\n"
                 "create method FixtureWidget ns=test/fixture\n"
                 "create instance FixtureGadget ns=test/fixture\n");

    UnloadReport gone = h.unload_provider("FixtureGadget");
    EXPECT_TRUE(gone.unloaded) << gone.status.message;
    EXPECT_FALSE(h.is_loaded("FixtureGadget"));
    EXPECT_FALSE(h.is_loaded("FixtureWidget"));
    std::vector<std::string> kinds;
    for (const auto &c : gone.cleanups)
        kinds.push_back(c.first);
    // The provider named in the unload call appears with the bare kind, while another member's
    // entries carry its provider name in front. Hence two prefixed entries for the widget and a
    // plain one for the gadget.
    EXPECT_EQ(kinds, (std::vector<std::string>{"FixtureWidget instance", "FixtureWidget method",
                                               "instance"}));
    // The next request to the other member brings both back.
    EXPECT_TRUE(h.invoke_method(ObjectPath("test/fixture", "Fix_Widget"), "Echo",
                                {{"Text", Value::string("x")}})
                    .status.ok());
    // The request went to the widget only, so the gadget can be loaded here just through the
    // group.
    EXPECT_TRUE(h.is_loaded("FixtureGadget"));
}

TEST_F(Group, WithoutAGroupEachProviderIsLoadedAndUnloadedAlone)
{
    Host &h = host({kFixtureDir + "/cimhost_fixture.reg"});
    ASSERT_TRUE(h.load_provider("FixtureGadget").ok());
    EXPECT_FALSE(h.is_loaded("FixtureWidget"));
    ASSERT_TRUE(h.load_provider("FixtureWidget").ok());
    // The widget is still loaded at this point and, outside a group, neither holds the gadget back
    // nor leaves with it.
    EXPECT_TRUE(h.unload_provider("FixtureGadget").unloaded);
    EXPECT_TRUE(h.is_loaded("FixtureWidget"));
}

TEST_F(Group, AMemberThatCannotLoadKeepsTheWholeGroupOut)
{
    // Both stanzas name group g, but the second points to a library that does not exist. The
    // registrations themselves load without error; the failure comes only when a member is loaded.
    Host &h = host({write("broken.reg", "[Fix_Widget]\n provider: FixtureWidget\n"
                                        " location: cimhost_fixture\n type: instance\n"
                                        " namespace: test/fixture\n group: g\n"
                                        "[Fix_NoLibrary]\n provider: FixtureNoLibrary\n"
                                        " location: cimhost_fixture_absent\n type: instance\n"
                                        " namespace: test/fixture\n group: g\n")});
    Status st = h.load_provider("FixtureWidget");
    EXPECT_EQ(st.code, CMPI_RC_ERR_FAILED);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // text after "cannot load " depends on the system's loader and is left out of the comparison.
    EXPECT_EQ(st.message.rfind("provider FixtureWidget not loaded: its group g needs "
                               "FixtureNoLibrary: provider FixtureNoLibrary: cannot load ",
                               0),
              0u)
        << st.message;
    EXPECT_FALSE(h.is_loaded("FixtureWidget"));
    // The member made before the failure was told to end.
    EXPECT_NE(log().find("cleanup instance FixtureWidget terminating=1"), std::string::npos)
        << log();
    // A request to a member of the failed group must report the error too, not an empty result.
    Result r = h.enumerate_instance_names({"test/fixture", "Fix_Widget"});
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
}

TEST_F(Group, AProviderInTwoGroupsIsRefused)
{
    const std::string stanza =
        "[Fix_Widget]\n provider: FixtureWidget\n location: cimhost_fixture\n"
        " type: instance\n namespace: test/fixture\n group: ";
    Host h;
    ASSERT_TRUE(h.load_registrations({write("a.reg", stanza + "one\n")}).ok());
    const std::string b = write("b.reg", "# other\n" + stanza + "two\n");
    Status st = h.load_registrations({b});
    EXPECT_EQ(st.message, b + ":2: provider FixtureWidget is put into group two, but " + dir_ +
                              "/a.reg:1 puts it into group one");
    // The built-in ones (the host's system, the Interop namespace's five classes) and a.reg's.
    EXPECT_EQ(h.registrations().size(), 7u) << "nothing of b.reg";

    std::vector<Registration> regs;
    st = parse_registration_text(stanza + "../x\n", "c.reg", &regs);
    EXPECT_EQ(st.message, "c.reg:6: invalid group name '../x'");
}

// The shipped registrations put the firmware-update provider and its job provider into one
// group. The job provider keeps the provider's jobs, and asks to stay while it holds any: so
// the provider stays as well, although it is idle itself.
class ShippedGroup : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/provider-group-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char *d :
             {"tmp", "var/tmp/filestore", "var/tmp/fw", "etc/cim/zyl", "usr/lib/cim"})
            fs::create_directories(root_ / d);
        // Where the provider registers its jobs and the job provider finds the provider.
        fs::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                           root_ / "usr/lib/cim/libconcretejob.so");
        fs::create_symlink(FW_BUILD_DIR "/lib/libfwupdate.so",
                           root_ / "usr/lib/cim/libfwupdate.so");
        // Seen from FWUPDATE_ROOT this is /var/tmp/fw/fw.bin, the URI the test passes to
        // InstallFromURI.
        std::ofstream(root_ / "var/tmp/fw/fw.bin") << "payload";
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        // No in-band network here: the job gives up after its (scaled) 130-second wait.
        setenv("FWUPDATE_TIME_SCALE", "0.001", 1);
        host_ = std::make_unique<Host>();
        std::vector<std::string> mofs = schema_mofs();
        mofs.push_back(FW_SOURCE_DIR "/fwupdate/mof/ZYL_FirmwareUpdate.mof");
        mofs.push_back(FW_SOURCE_DIR "/concretejob/mof/ZYL_ConcreteJob.mof");
        ASSERT_TRUE(host_->load_mof(mofs).ok());
        ASSERT_TRUE(host_
                        ->load_registrations({FW_SOURCE_DIR "/fwupdate/mof/fwupdate.reg",
                                              FW_SOURCE_DIR "/concretejob/mof/concretejob.reg"})
                        .ok());
    }
    void TearDown() override
    {
        // As in Group, the Host must be gone before the variables and the tree its providers work
        // with.
        host_.reset();
        unsetenv("FWUPDATE_TIME_SCALE");
        unsetenv("FWUPDATE_ROOT");
        fs::remove_all(root_);
    }
    fs::path root_;
    std::unique_ptr<Host> host_;
};

TEST_F(ShippedGroup, AJobHeldByTheJobProviderKeepsTheProviderLoaded)
{
    Host &h = *host_;
    ASSERT_TRUE(h.load_provider("FirmwareUpdate").ok());
    EXPECT_TRUE(h.is_loaded("ConcreteJob"));

    const ObjectPath service(
        "zyl/cimv2", "ZYL_SoftwareInstallationService",
        {{"SystemCreationClassName", Value::string("ZYL_ComputerSystem")},
         {"SystemName", Value::string("Management Controller")},
         {"CreationClassName", Value::string("ZYL_SoftwareInstallationService")},
         {"Name", Value::string("QBXSoftwareInstallationService")}});
    MethodResult m =
        h.invoke_method(service, "InstallFromURI", {{"URI", Value::string("/var/tmp/fw/fw.bin")}});
    ASSERT_TRUE(m.status.ok()) << m.status.message;
    const Value *job = m.out_arg("Job");
    ASSERT_TRUE(job && job->ref);
    ObjectPath job_path = *job->ref;
    // Until the job has ended (bounded).
    for (int i = 0; i < 1000; ++i) {
        Result r = h.get_instance(job_path);
        ASSERT_TRUE(r.status.ok()) << r.status.message;
        if (r.instances.at(0).property("JobState")->u != 4)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends when its rounds run out, so the state is checked once more.
    ASSERT_NE(h.get_instance(job_path).instances.at(0).property("JobState")->u, 4u);
    // The provider has nothing running, yet stays with the job provider, which holds the job.
    // (Its job thread may take a moment to leave the library after its last status write.)
    UnloadReport kept;
    // The unload attempt is itself the probe, repeated for up to about 2 s. An attempt without any
    // cleanup entry, or whose first entry is not OK, counts as too early; the size check keeps the
    // index valid.
    for (int i = 0; i < 200; ++i) {
        kept = h.unload_provider("FirmwareUpdate");
        if (kept.cleanups.size() > 0 && kept.cleanups[0].second == CMPI_RC_OK)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(kept.kept_loaded);
    // The message must name ConcreteJob as the member that asked to stay. kept_loaded alone would
    // not show which provider held the group.
    EXPECT_EQ(kept.status.message.rfind("provider FirmwareUpdate stays loaded: ConcreteJob of its "
                                        "group fwupdate asked to stay",
                                        0),
              0u)
        << kept.status.message;
    EXPECT_TRUE(h.is_loaded("FirmwareUpdate"));
    EXPECT_TRUE(h.get_instance(job_path).status.ok()) << "the job is still served";

    // Once the client has dropped the job, the group may go.
    ASSERT_TRUE(h.delete_instance(job_path).status.ok());
    // One attempt is enough now: the loop above has already waited for the job thread to leave the
    // library.
    UnloadReport gone = h.unload_provider("FirmwareUpdate");
    EXPECT_TRUE(gone.unloaded) << gone.status.message;
    EXPECT_FALSE(h.is_loaded("ConcreteJob"));
}

} // namespace
