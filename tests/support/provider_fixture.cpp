#include "provider_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

void ProviderTest::start(const std::string &library, bool job_provider)
{
    root.mkdirs("/tmp");
    root.mkdirs("/var/tmp/filestore");
    root.mkdirs("/etc/cim/zyl");
    root.mkdirs("/usr/lib/cim");
    library_path = std::string(FW_BUILD_DIR "/lib/lib") + library + ".so";
    // The job provider loads the library named in the job record, under the root.
    fs::create_symlink(library_path, root.real("/usr/lib/cim/libfwupdate.so"));
    if (job_provider)
        fs::create_symlink(FW_BUILD_DIR "/lib/libconcretejob.so",
                           root.real("/usr/lib/cim/libconcretejob.so"));

    cimhost::HostOptions opts;
    opts.provider_dir = provider_dir.empty() ? std::string(FW_BUILD_DIR "/lib") : provider_dir;
    host = std::make_unique<cimhost::Host>(opts);

    std::vector<std::string> mofs;
    for (auto &e : fs::directory_iterator(FW_SOURCE_DIR "/cimhost/mof"))
        if (e.path().extension() == ".mof")
            mofs.push_back(e.path().string());
    std::sort(mofs.begin(), mofs.end());
    mofs.push_back(FW_SOURCE_DIR "/fwupdate/mof/ZYL_FirmwareUpdate.mof");
    mofs.push_back(FW_SOURCE_DIR "/concretejob/mof/ZYL_ConcreteJob.mof");
    auto st = host->load_mof(mofs);
    ASSERT_TRUE(st.ok()) << st.message;

    // Each provider is registered on its own, without the group that has a broker load them
    // together: these tests load, unload and leave out the job provider one by one.
    std::vector<cimhost::Registration> regs;
    st = cimhost::parse_registration_file(FW_SOURCE_DIR "/fwupdate/mof/fwupdate.reg", &regs);
    ASSERT_TRUE(st.ok()) << st.message;
    st = cimhost::parse_registration_file(FW_SOURCE_DIR "/concretejob/mof/concretejob.reg", &regs);
    ASSERT_TRUE(st.ok()) << st.message;
    for (auto r : regs) {
        if (r.provider == "FirmwareUpdate")
            r.location = library;
        r.group.clear();
        host->add_registration(r);
    }
    // A broker has the job provider loaded before any job is registered with it.
    if (job_provider) {
        st = host->load_provider("ConcreteJob");
        ASSERT_TRUE(st.ok()) << st.message;
    }
}

void ProviderTest::TearDown()
{
    // A job the test did not follow to its end still runs on a thread of the provider, which
    // then stays mapped with its job slot taken: it is waited for (bounded) before the host
    // goes, so that the next test finds the provider as a fresh load does.
    // The providers are never torn down under a running job: past the first bound the test
    // fails and the wait goes on (every job's own waits are bounded); past the second the host
    // is left in place, mapped, and the binary fails at exit with the job's thread still alive.
    if (host != nullptr && host->is_loaded("FirmwareUpdate")) {
        const auto start = std::chrono::steady_clock::now();
        bool unloaded = false, reported = false;
        while (!(unloaded = host->unload_provider("FirmwareUpdate").unloaded)) {
            const auto waited = std::chrono::steady_clock::now() - start;
            if (!reported && waited > std::chrono::seconds(30)) {
                ADD_FAILURE() << "a job of this test still runs at its end; waiting for it";
                reported = true;
            }
            if (waited > std::chrono::minutes(10)) {
                ADD_FAILURE() << "the job did not end within 10 minutes: its host is kept";
                static_cast<void>(host.release());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    host.reset();
}

// The fixed target of call(). A test that needs another object or a wrong key passes its own path
// to call_on().
cimhost::ObjectPath ProviderTest::service()
{
    return cimhost::ObjectPath(
        "zyl/cimv2", "ZYL_SoftwareInstallationService",
        {{"SystemCreationClassName", cimhost::Value::string("ZYL_ComputerSystem")},
         {"SystemName", cimhost::Value::string("Management Controller")},
         {"CreationClassName", cimhost::Value::string("ZYL_SoftwareInstallationService")},
         {"Name", cimhost::Value::string("QBXSoftwareInstallationService")}});
}

cimhost::MethodResult ProviderTest::call(const std::string &method,
                                         const std::vector<cimhost::NamedValue> &args)
{
    return call_on(service(), method, args);
}

cimhost::MethodResult ProviderTest::call_on(const cimhost::ObjectPath &path,
                                            const std::string &method,
                                            const std::vector<cimhost::NamedValue> &args)
{
    return host->invoke_method(path, method, args);
}

int ProviderTest::log_count(const std::string &text) const
{
    // A missing log reads as an empty string and gives 0. A line that holds the text twice counts
    // once.
    std::stringstream ss(root.read("/tmp/ZYLQBXLog.log"));
    int n = 0;
    for (std::string l; std::getline(ss, l);)
        if (l.find(text) != std::string::npos)
            ++n;
    return n;
}

int ProviderTest::status_code(const std::string &file) const
{
    if (!root.exists(file))
        return -1;
    std::string s = root.read(file);
    if (s.size() != 4)
        return -2;
    // The four bytes are taken in the machine's own byte order: 02 00 00 00 gives 2 on a
    // little-endian machine.
    int32_t v;
    memcpy(&v, s.data(), 4);
    return v;
}

cimhost::Value u8(unsigned v)
{
    return cimhost::Value::uint_value(CMPI_uint8, v);
}
cimhost::Value u16(unsigned v)
{
    return cimhost::Value::uint_value(CMPI_uint16, v);
}
cimhost::Value u32(unsigned v)
{
    return cimhost::Value::uint_value(CMPI_uint32, v);
}
cimhost::Value str(const std::string &s)
{
    return cimhost::Value::string(s);
}
cimhost::Value u16_array(std::vector<unsigned> v)
{
    std::vector<cimhost::Value> e;
    for (unsigned x : v)
        e.push_back(u16(x));
    return cimhost::Value::array(CMPI_uint16, e);
}

int job_number(const std::string &instance_id)
{
    auto dash = instance_id.find('-');
    if (dash == std::string::npos)
        return -1;
    // atoi stops at the first character that is not a digit: "JID-42" gives 42 and "A-7-9" gives
    // 7. Without digits after the dash the result is 0.
    return atoi(instance_id.c_str() + dash + 1);
}

std::string job_id(const cimhost::MethodResult &r)
{
    const cimhost::Value *job = r.out_arg("Job");
    // A call that failed before it made a job may have no "Job" argument, a null one or one
    // without a reference; all three give "".
    if (job == nullptr || job->null || !job->ref)
        return "";
    const cimhost::Value *id = job->ref->key("InstanceID");
    return id != nullptr ? id->text : "";
}
