#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <dlfcn.h>
#include <thread>
#include <vector>

#include "cmpift.h"
#include "dispatch_fixture.h"

namespace {

using cimhost::NamedValue;
using dispatch_fixture::Dispatch;
using fwtest::no_job_files;

TEST_F(Dispatch, OtherClassesAndUnknownMethodsAreNotFound)
{
    // The broker routes class names regardless of case; the provider does not.
    cimhost::ObjectPath other = service();
    // Only the case differs from the real class name, so the broker still routes the call and the
    // refusal comes from the provider itself.
    other.class_name = "zyl_softwareinstallationservice";
    const struct {
        cimhost::ObjectPath path;
        const char *method;
    } cases[] = {
        {other, "TurnOnLogFlag"},
        {service(), "turnonlogflag"},
        {service(), "INSTALLFROMURI"},
        {service(), "NoSuchMethod"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.method);
        auto r = call_on(c.path, c.method);
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_METHOD_NOT_FOUND);
        // The message is the bare method name. A call refused here delivers neither data nor a
        // done mark, unlike an argument refusal, which delivers one of each.
        EXPECT_EQ(r.status.message, c.method);
        EXPECT_EQ(r.data_count, 0);
        EXPECT_EQ(r.return_done, 0);
    }
    // The first case uses a real method name that would create this file, so its absence shows
    // that the method body did not run.
    EXPECT_FALSE(root.exists("/tmp/ZYLQBXLOG"));
}

TEST_F(Dispatch, InstallFromUriRefusals)
{
    // The directory part has 19 characters, and 81 more make a path of exactly 100. The file is
    // really created, so the refusal must come from the length and not from a missing file.
    std::string long_path = "/var/tmp/filestore/" + std::string(81, 'p');
    root.write(long_path, "payload");
    // Option 32768 asks for a synchronous run and 32769 for a job; giving both is refused in
    // either order. The return value is 5 for a bad value and 1 when the URI is absent, null or
    // not a string. With operation and reboot option both 9, the operation is reported because it
    // is checked first. The same 9 sent as uint16 is passed over, and the call then stops at the
    // missing URI.
    const struct {
        const char *what;
        std::vector<NamedValue> args;
        CMPIrc rc;
        const char *message;
        unsigned rv;
    } cases[] = {
        {"both options",
         {{"InstallOptions", u16_array({32769, 32768})}, {"URI", str("/var/tmp/filestore/fw.bin")}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid InstallOptions",
         5},
        {"null elements are skipped",
         {{"InstallOptions",
           cimhost::Value::array(CMPI_uint16,
                                 {cimhost::Value::null_of(CMPI_uint16), u16(32768), u16(32769)})},
          {"URI", str("/var/tmp/filestore/fw.bin")}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid InstallOptions",
         5},
        {"operation",
         {{"Update_Operation", u8(4)}, {"URI", str("/var/tmp/filestore/fw.bin")}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid Update_Operation",
         5},
        {"reboot",
         {{"reboot_option", u8(2)}, {"URI", str("/var/tmp/filestore/fw.bin")}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid reboot_option",
         5},
        {"first failing check decides",
         {{"Update_Operation", u8(9)}, {"reboot_option", u8(9)}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid Update_Operation",
         5},
        {"wider types are ignored",
         {{"Update_Operation", u16(9)}, {"reboot_option", u16(9)}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Wrong input parameter for URI",
         1},
        {"no URI", {}, CMPI_RC_ERR_INVALID_PARAMETER, "Wrong input parameter for URI", 1},
        {"URI not a string",
         {{"URI", u32(7)}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Wrong input parameter for URI",
         1},
        {"URI null",
         {{"URI", cimhost::Value::null_of(CMPI_string)}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Wrong input parameter for URI",
         1},
        {"missing file",
         {{"URI", str("file:///var/tmp/filestore/none.bin")}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid URI",
         5},
        {"scheme only", {{"URI", str("file:")}}, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid URI", 5},
        {"path of 100 characters",
         {{"URI", str(long_path)}},
         CMPI_RC_ERR_INVALID_PARAMETER,
         "Invalid URI",
         5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto r = call("InstallFromURI", c.args);
        EXPECT_EQ(r.status.code, c.rc);
        EXPECT_EQ(r.status.message, c.message);
        EXPECT_EQ(r.return_value.u, c.rv);
        // A refusal still answers with a complete result: one uint32 and one done mark next to the
        // error status.
        EXPECT_EQ(r.return_value.type, CMPI_uint32);
        EXPECT_EQ(r.data_count, 1);
        EXPECT_EQ(r.return_done, 1);
    }
    // The argument checks come before any job is registered, so no row of the table may leave a
    // status file behind.
    EXPECT_TRUE(no_status_files());
}

// Shows the two ways in which one failure is reported: a job is accepted first and fails in its
// job object, while a synchronous run carries the failure in its own answer.
TEST_F(Dispatch, InstallWithoutInBandNetwork)
{
    auto r = call("InstallFromURI", {{"URI", str("file:///var/tmp/filestore/fw.bin")}});
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    // 4096 says only that a job was started. Its outcome has to be read from the job object.
    EXPECT_EQ(r.return_value.u, 4096u);
    std::string id = job_id(r);
    std::string file = "/tmp/sfcb/" + std::to_string(job_number(id)) + ".flashstat";

    cimhost::Instance job;
    for (int i = 0; i < 1000; ++i) { // bounded: about 10 s
        auto g = host->get_instance({"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}});
        ASSERT_TRUE(g.status.ok()) << g.status.message;
        job = g.instances.at(0);
        // State 10 (exception) ends the polling. After a timeout the last instance read is kept,
        // and the check below the loop fails on it.
        if (job.property("JobState")->u == 10u)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(job.property("JobState")->u, 10u);
    // The number before the bar is the code from the status file, so 0x06 here and the 6 read from
    // the file must agree.
    EXPECT_EQ(job.property("JobStatus")->text, "0x06|Unable to ping through QBX IP address");
    EXPECT_EQ(status_code(file), 6);
    // The lock name is the image path with a suffix joined on without a separator. The failed job
    // must not leave one beside the image.
    EXPECT_FALSE(root.exists("/var/tmp/filestore/fw.binxfer_fw.!lock"));

    // The slot is free again once the job thread has ended; a synchronous run fails the
    // same way before reaching the update driver.
    for (int i = 0; i < 500; ++i) {
        // Only the busy answer is retried. Any other message ends the loop and is judged by the
        // checks below; 500 turns of 10 ms allow about 5 s.
        r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")},
                                    {"InstallOptions", u16_array({32768})}});
        if (r.status.message != "An installation process is running")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to update software");
    EXPECT_EQ(r.return_value.u, 4u);
    EXPECT_FALSE(root.exists("/var/tmp/filestore/fw.binxfer_fw.!lock"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the job thread leave
}

TEST_F(Dispatch, GetFfdcWithoutInBandNetwork)
{
    // Logging has to be on before the first call, because the counts below cover the whole test.
    log_on();
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32768, 32769})}});
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(r.status.message, "Invalid InstallOptions");
    EXPECT_EQ(r.return_value.u, 5u);

    // No configurator answers: the collection fails at the network check.
    r = call("GetFFDC", {{"InstallOptions", u16_array({7})}}); // neither: synchronous
    EXPECT_TRUE(r.status.ok());
    // A failed synchronous collection keeps an OK status and shows the failure only here:
    // 4294967295 is -1 stored as uint32. The destination is delivered all the same.
    EXPECT_EQ(r.return_value.u, 4294967295u);
    ASSERT_NE(r.out_arg("DestinationURI"), nullptr);
    EXPECT_EQ(r.out_arg("DestinationURI")->text, "/var/tmp/ZYLQBXFFDC/");
    // A synchronous run has no job, so it has no status file either.
    EXPECT_TRUE(no_status_files());
    EXPECT_EQ(log_count(" ERROR Fwupdate : GetFFDC  cfgnetwork fail."), 1);

    r = call("GetFFDC", {{"URI", str("x")}}); // no options: a job
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(r.return_value.u, 4096u);
    EXPECT_EQ(r.out_arg("DestinationURI")->text, "/var/tmp/ZYLQBXFFDC/");
    // The instance and log checks below need the job's thread to be finished. The wait unloads and
    // reloads the provider, so the job found afterwards has also outlived that.
    wait_ffdc_job(job_id(r));
    auto jobs = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"});
    // The synchronous call registered nothing, so the second request accounts for the single job.
    ASSERT_EQ(jobs.instances.size(), 1u);
    EXPECT_EQ(jobs.instances[0].property("JobState")->u, 10u);
    EXPECT_EQ(jobs.instances[0].property("JobStatus")->text, "0x3|Process Ended With Error");
    // Counts run over the whole log: this line stood at 1 after the synchronous call, and the job
    // adds the second.
    EXPECT_EQ(log_count(" ERROR Fwupdate : GetFFDC  cfgnetwork fail."), 2);
    EXPECT_EQ(log_count(" ERROR Fwupdate :  GetFFDC method exited with error"), 1);
    EXPECT_EQ(log_count("Fwupdate :GetFFDC exit"), 2);
    // The running count is back: a new request is accepted.
    EXPECT_EQ(call("GetFFDC", {{"InstallOptions", u16_array({32768})}}).return_value.u,
              4294967295u);
}

// A broker may load the job provider only when a job object is first asked for; the
// registrations made before that must not be lost when the provider closes the library again.
class LazyJobProvider : public ProviderTest {
protected:
    // The link is created only after start(), so the library is there for the firmware provider to
    // open while the host has not loaded it as a provider.
    void SetUp() override
    {
        // The jobs find no in-band network configurator: its wait ends at once on this scale.
        setenv("FWUPDATE_TIME_SCALE", "0.0005", 1);
        start("fwupdate", false);
        std::filesystem::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                                        root.real("/usr/lib/cim/libconcretejob.so"));
    }
    void TearDown() override
    {
        ProviderTest::TearDown();
        unsetenv("FWUPDATE_TIME_SCALE");
    }
};

TEST_F(LazyJobProvider, JobsRegisteredBeforeItIsLoadedAreServed)
{
    // Two rounds, each ending in an unload of the firmware provider, so the first registration has
    // to survive two unloads and the second one.
    for (int i = 0; i < 2; ++i) {
        // The job is registered and fails at once (no in-band network on this scale).
        auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
        ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
        const std::string file =
            "/tmp/sfcb/" + std::to_string(job_number(job_id(r))) + ".getFFDCstat";
        // Code 3 is the final error code. The loop also stops after about 10 s, and the assertion
        // that follows turns a timeout into a failure.
        for (int t = 0; t < 1000 && status_code(file) != 3; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(status_code(file), 3);
        // Its thread gives the slot back right after.
        for (int t = 0; t < 1000 && host->unload_provider("FirmwareUpdate").kept_loaded; ++t)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
    }
    // Guards the point of the test: if the job provider were already loaded, the enumeration below
    // would say nothing about registrations made before loading.
    ASSERT_FALSE(host->is_loaded("ConcreteJob"));
    auto jobs = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"});
    ASSERT_TRUE(jobs.status.ok()) << jobs.status.message;
    ASSERT_EQ(jobs.instances.size(), 2u);
    std::vector<int> numbers;
    for (const auto &inst : jobs.instances) {
        EXPECT_EQ(inst.property("JobState")->u, 10u);
        numbers.push_back(job_number(inst.property("InstanceID")->text));
    }
    EXPECT_NE(numbers[0], numbers[1]) << "each job has its own status file";
}

// The host's instance holds every property of its class, as a broker's does, and the host
// applies no property list to what the job provider returns: the provider filters.
TEST_F(Dispatch, AJobGivesTheListedPropertiesAndItsKey)
{
    auto r = call("GetFFDC", {{"InstallOptions", u16_array({32769})}});
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string id = job_id(r);
    wait_ffdc_job(id);
    const cimhost::ObjectPath job("zyl/cimv2", "ZYL_ConcreteJob",
                                  {{"InstanceID", cimhost::Value::string(id)}});
    auto names = [](const cimhost::Instance &inst) {
        std::vector<std::string> out;
        for (const auto &p : inst.properties)
            out.push_back(p.first);
        return out;
    };
    const struct {
        cimhost::PropertyList props;
        std::vector<std::string> names;
    } cases[] = {
        {std::vector<std::string>{"jobstate"}, {"InstanceID", "JobState"}},
        {std::vector<std::string>{"JOBSTATUS", "Name"}, {"InstanceID", "Name", "JobStatus"}},
        {std::vector<std::string>{}, {"InstanceID"}},
    };
    for (const auto &c : cases) {
        auto got = host->get_instance(job, c.props);
        ASSERT_EQ(got.instances.size(), 1u) << got.status.message;
        EXPECT_EQ(names(got.instances[0]), c.names);
        auto all = host->enumerate_instances({"zyl/cimv2", "ZYL_ConcreteJob"}, c.props);
        ASSERT_EQ(all.instances.size(), 1u) << all.status.message;
        EXPECT_EQ(names(all.instances[0]), c.names);
    }
    // Without a list, all of them.
    auto whole = host->get_instance(job);
    ASSERT_EQ(whole.instances.size(), 1u);
    for (const char *p : {"InstanceID", "Name", "JobState", "JobStatus", "PercentComplete"})
        EXPECT_NE(whole.instances[0].property(p), nullptr) << p;
}

TEST_F(Dispatch, LogTrailOfTheArgumentChecks)
{
    log_on();
    // The two calls take different branches. The first sets every option and asks for a
    // synchronous run; the second gives no options and so falls to the default, a job.
    call("InstallFromURI", {{"URI", str("file:///var/tmp/filestore/fw.bin")},
                            {"InstallOptions", u16_array({32768})},
                            {"Update_Operation", u8(2)},
                            {"reboot_option", u8(0)}});
    call("GetFFDC", {{"URI", str("x")}});
    // Each line must appear exactly once across both calls, so a message that is lost or logged
    // twice fails the test.
    for (const char *line : {
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, classname is "
             "ZYL_SoftwareInstallationService, methodname is InstallFromURI",
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, InstallOptionsl is synced",
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, Update_Operation is 2 ",
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, get reboot option  0",
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, reboot_option is 0 ",
             " DEBUG Fwupdate :  FirmwareUpdateInvokeMethod, install url is "
             "file:///var/tmp/filestore/fw.bin",
             " DEBUG Fwupdate :The install process is asynced as default",
             " DEBUG Fwupdate :  GetFFDC method invoked, InstallOptionsl is asynced",
         })
        EXPECT_EQ(log_count(line), 1) << line;
}

TEST_F(Dispatch, LogSwitchMethods)
{
    // Switching off a log that is not on gives 1 with an OK status, and must not create a log file
    // on the way.
    auto r = call("TurnOffLogFlag");
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.return_value.u, 1u);
    EXPECT_FALSE(root.exists("/tmp/ZYLQBXLog.log"));

    r = call("TurnOnLogFlag");
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.return_value.u, 0u);
    // The switch is itself a file: ZYLQBXLOG exists while logging is on. The log is ZYLQBXLog.log,
    // a name that differs in case and extension.
    EXPECT_TRUE(root.exists("/tmp/ZYLQBXLOG"));
    EXPECT_EQ(log_count(" DEBUG fwupdate :TurnOnLogFlag exit"), 1);

    r = call("TurnOffLogFlag");
    EXPECT_EQ(r.return_value.u, 0u);
    EXPECT_FALSE(root.exists("/tmp/ZYLQBXLOG"));
    // Switching off leaves neither the flag nor the log, so log lines have to be counted before
    // this call.
    EXPECT_FALSE(root.exists("/tmp/ZYLQBXLog.log"));
}

TEST_F(Dispatch, HostMaintenanceMethodsDeliverTheHandlersResult)
{
    auto r = call("AddSFCBSafelock", {{"processName", str("vpxa")}, {"timeout", u32(300)}});
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.return_value.u, 0u);
    EXPECT_EQ(root.read("/tmp/sfcb/vpxa.safelock"), "SFCB Safelock Life:300\n");

    // A timeout of type uint16 is not taken. The lock is still made, but with a life of 0 instead
    // of 300.
    r = call("AddSFCBSafelock", {{"processName", str("hostd")}, {"timeout", u16(300)}});
    EXPECT_EQ(r.return_value.u, 0u);
    EXPECT_EQ(root.read("/tmp/sfcb/hostd.safelock"), "SFCB Safelock Life:0\n");

    EXPECT_EQ(call("AddSFCBSafelock", {{"timeout", u32(5)}}).return_value.u, 1u);
    // The process name becomes part of a file name, and a name of two dots is refused with 1 just
    // like a missing one.
    EXPECT_EQ(call("AddSFCBSafelock", {{"processName", str("..")}}).return_value.u, 1u);
    EXPECT_EQ(call("RemoveSFCBSafelock", {{"processName", str("vpxa")}}).return_value.u, 0u);
    EXPECT_FALSE(root.exists("/tmp/sfcb/vpxa.safelock"));
    EXPECT_EQ(call("RemoveSFCBSafelock").return_value.u, 1u);

    EXPECT_EQ(call("RestartSFCB").return_value.u, 0u);
    EXPECT_TRUE(root.exists("/etc/cim/zyl/restartsfcb"));
    // RestartSFCB has just left its file in this directory. With the directory gone, RestartESXi
    // returns 1 while its CMPI status stays OK.
    std::filesystem::remove_all(root.real("/etc/cim/zyl"));
    r = call("RestartESXi");
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.return_value.u, 1u);

    r = call("GetEsxiFirewallStatus");
    EXPECT_TRUE(r.status.ok());
    EXPECT_EQ(r.return_value.u, 2u); // no configuration file
    r = call("DisableEsxiFirewall");
    // -1 as uint32.
    EXPECT_EQ(r.return_value.u, 4294967295u);
}

// A broker-side result that records what a provider delivers, for calls the host never
// makes itself (it always passes an argument object).
struct recorded_result {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // whole record.
    CMPIResult base;
    int data = 0, done = 0;
    // Holds the last uint32 delivered and stays 0 if there was none.
    CMPIUint32 value = 0;
};

CMPIStatus rr_ok()
{
    return CMPIStatus{CMPI_RC_OK, nullptr};
}
CMPIStatus rr_release(CMPIResult *)
{
    return rr_ok();
}
CMPIResult *rr_clone(const CMPIResult *, CMPIStatus *)
{
    return nullptr;
}
// CMPI hands the result over as const, so the cast is needed to count. Each delivery is counted,
// but only a uint32 is stored; reading the union as uint32 for another type would give a
// meaningless value.
CMPIStatus rr_data(const CMPIResult *r, const CMPIValue *v, const CMPIType t)
{
    auto *rec = reinterpret_cast<recorded_result *>(const_cast<CMPIResult *>(r));
    rec->data++;
    if (t == CMPI_uint32)
        rec->value = v->uint32;
    return rr_ok();
}
CMPIStatus rr_inst(const CMPIResult *, const CMPIInstance *)
{
    return rr_ok();
}
CMPIStatus rr_path(const CMPIResult *, const CMPIObjectPath *)
{
    return rr_ok();
}
CMPIStatus rr_done(const CMPIResult *r)
{
    reinterpret_cast<recorded_result *>(const_cast<CMPIResult *>(r))->done++;
    return rr_ok();
}
CMPIStatus rr_error(const CMPIResult *, const CMPIError *)
{
    return rr_ok();
}
// Filled by position, so the order has to follow CMPIResultFT, with the table version first and
// the callbacks after it.
CMPIResultFT rr_ft = {200, rr_release, rr_clone, rr_data, rr_inst, rr_path, rr_done, rr_error};

TEST_F(Dispatch, WithoutInputArguments)
{
    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the test works
    // on the copy that the host loaded. The handle counts as a reference, which the dlclose at the
    // end gives back.
    void *lib = dlopen(library_path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << "provider not loaded";
    auto factory =
        reinterpret_cast<CMPIMethodMI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *)>(
            dlsym(lib, "FirmwareUpdate_Create_MethodMI"));
    ASSERT_NE(factory, nullptr);
    cimhost::Host::CallScope scope(*host);
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    CMPIMethodMI *mi = factory(host->broker(), scope.context(), &st);
    CMPIObjectPath *ref = scope.make_path(service());
    CMPIArgs *out = scope.make_args({});

    // The record points to itself as its handle and to the table above; the counters take their
    // defaults.
    recorded_result rr{{&rr, &rr_ft}};
    CMPIStatus s =
        mi->ft->invokeMethod(mi, scope.context(), &rr.base, ref, "InstallFromURI", nullptr, out);
    // A null argument object is refused with 5. It differs from an empty one, with which the call
    // would get as far as the URI check and return 1.
    EXPECT_EQ(s.rc, CMPI_RC_ERR_INVALID_PARAMETER);
    EXPECT_STREQ(s.msg->ft->getCharPtr(s.msg, nullptr), "No input parameter");
    EXPECT_EQ(rr.value, 5u);
    EXPECT_EQ(rr.done, 1);

    recorded_result ffdc{{&ffdc, &rr_ft}};
    s = mi->ft->invokeMethod(mi, scope.context(), &ffdc.base, ref, "GetFFDC", nullptr, out);
    EXPECT_EQ(s.rc, CMPI_RC_OK);
    // GetFFDC reports the same 5, but with an OK status, so a caller has to look at the return
    // value.
    EXPECT_EQ(ffdc.value, 5u);
    EXPECT_EQ(ffdc.data, 1);
    EXPECT_EQ(ffdc.done, 1);
    dlclose(lib);
}

} // namespace
