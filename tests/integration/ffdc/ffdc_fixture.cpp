/*
 * Builds the simulated machine for one test, runs collections on it and checks that they leave
 * nothing behind. SetUp derives a loopback address, which boot writes into the scenario before it
 * starts the simulator, the network configurator and the provider, in that order. Once the
 * provider is loaded, boot records the thread and descriptor counts, and wait_job and expect_clean
 * measure against them, so both need a boot that loaded it. What the QBX side saw is read back
 * from the simulator's events.
 */
#include "ffdc_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "process_counts.h"

namespace ffdc_e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void FfdcTest::SetUp()
{
    // The skip returns from SetUp and the test body does not run, but TearDown still does, which
    // is why it allows for a simulator that was never started.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root: the FFDC servers listen on ports 80 and 115";
    // An address of this test's own and of this build tree's, since several trees may run
    // their tests at once on the same fixed ports.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(FW_BUILD_DIR) + ":ffdc:" + info->test_suite_name() + "." + info->name();
    // 32-bit FNV-1a over the name: the same test in the same build tree gets the same address on
    // each run. The multiplication wraps as unsigned arithmetic.
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // The second octet falls in 128 to 191, the third in 0 to 255 and the last in 2 to 251, so it
    // is never 0, 1 or 255. A hash of 0x01020304 gives 127.129.3.62.
    qbx_ip_ = "127." + std::to_string(((h >> 24) & 0x3F) + 128) + "." +
              std::to_string((h >> 8) & 0xFF) + "." + std::to_string((h % 250) + 2);
}

void FfdcTest::TearDown()
{
    // The simulator goes last, after the parts that talk to it, and its output is printed before
    // the object holding it is destroyed.
    ProviderTest::TearDown();
    agent.reset();
    if (sim && HasFailure())
        std::fprintf(stderr, "simulator output:\n%s\n", sim->output().c_str());
    sim.reset();
}

void FfdcTest::boot(const std::string &scenario, network net, bool load)
{
    root.mkdirs("/dev");
    root.mkdirs("/var/tmp");
    std::string s = scenario;
    // Searches from the start after each replacement. This ends because the address put in does
    // not contain the placeholder, whose length is the 5.
    for (size_t p; (p = s.find("@IP0@")) != std::string::npos;)
        s.replace(p, 5, qbx_ip_);
    sim = std::make_unique<fwtest::SimProcess>(root.dir(), s);
    ASSERT_TRUE(sim->ok()) << sim->error();

    if (net != network::never) {
        const std::string dev = net == network::wrong_device ? "/dev/ipmi5" : "/dev/ipmi0";
        agent = std::make_unique<fwtest::AgentProcess>(
            "network_configurator.py",
            std::vector<std::string>{"--root", root.dir(), "--poll", "1", "--node",
                                     dev + ",vusb0,127.0.0.1," + qbx_ip_});
        ASSERT_TRUE(agent->ready());
    }
    log_on();
    // The base counts stay 0 on this path.
    if (!load)
        return;
    start("fwupdate");
    testing::internal::CaptureStdout();
    auto st = host->load_provider("FirmwareUpdate");
    provider_stdout = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.message;
    // Taken after the load, so that threads and descriptors the provider keeps while loaded do not
    // count as left over from a collection.
    base_threads = fwtest::task_count();
    base_fds = fwtest::fd_count();
}

cimhost::MethodResult FfdcTest::get_ffdc(bool synchronous)
{
    return call("GetFFDC", {{"InstallOptions", u16_array({synchronous ? 32768u : 32769u})}});
}

JobEnd FfdcTest::wait_job(const std::string &instance_id, std::chrono::seconds limit)
{
    JobEnd end;
    const std::string file =
        "/tmp/sfcb/" + std::to_string(job_number(instance_id)) + ".getFFDCstat";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        end.code = status_code(file);
        // A final code is not enough, as the thread may still be running after it wrote the file:
        // code 0 with one thread above the base keeps the loop waiting. Codes other than 0 and 3
        // count as not finished.
        if ((end.code == 0 || end.code == 3) && fwtest::task_count() <= base_threads)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "job " << instance_id << " did not end; last code " << end.code;
            return end;
        }
        std::this_thread::sleep_for(20ms);
    }
    // Read only after the final code, so the job object is asked for its end state. If it cannot
    // be had, state stays -1 and text empty, and the caller's checks fail.
    auto job =
        host->get_instance({"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(instance_id)}}});
    if (job.status.ok() && !job.instances.empty()) {
        if (auto *s = job.instances[0].property("JobState"))
            end.state = static_cast<int>(s->u);
        if (auto *t = job.instances[0].property("JobStatus"))
            end.text = t->text;
    }
    return end;
}

void FfdcTest::expect_clean()
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Threads and descriptors may take a moment to go, so they get up to 10 seconds. The exact
    // comparison afterwards also fails on a count below the base.
    while ((fwtest::task_count() > base_threads || fwtest::fd_count() > base_fds) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fwtest::task_count(), base_threads) << "a thread outlived the collection";
    EXPECT_EQ(fwtest::fd_count(), base_fds) << "a descriptor outlived the collection";
    // Has to be the last step of a test, since the provider is gone afterwards.
    auto report = host->unload_provider("FirmwareUpdate");
    EXPECT_TRUE(report.unloaded) << "the job slot is still taken";
}

std::vector<std::string> FfdcTest::folder() const
{
    std::vector<std::string> names;
    const std::string dir = root.real(kFfdcDir);
    if (!fs::exists(dir))
        return names;
    for (auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified, and callers compare whole lists or pick names by index.
    std::sort(names.begin(), names.end());
    return names;
}

std::string FfdcTest::archive_bytes(size_t size)
{
    // The gzip magic, then byte i of the body is (7 i + 3) mod 256.
    static const char magic[] = {'\x1f', '\x8b', '\x08', '\x00'};
    // The array has no terminating zero and ends in a zero byte of its own, so the length is
    // passed. Size 6 gives 1f 8b 08 00 03 0a, and a size below 4 only the start of the magic.
    std::string a(magic, std::min<size_t>(size, 4));
    for (size_t i = 0; a.size() < size; ++i)
        a.push_back(static_cast<char>((7 * i + 3) & 0xFF));
    return a;
}

int FfdcTest::count_events(const std::string &kind, const std::string &needle) const
{
    int n = 0;
    // Counts events and not occurrences: a line that holds the text twice adds 1.
    for (auto &l : sim->events(kind))
        n += l.find(needle) != std::string::npos;
    return n;
}

int FfdcTest::oem_requests(int cmd) const
{
    int n = 0;
    // Both fields must match, since the same command number can exist under another network
    // function. The event text has the number in decimal, so 0x49 here is "cmd": 73 there.
    for (auto &l : sim->events("request"))
        n += fwtest::json_int_field(l, "netfn") == 0x3A && fwtest::json_int_field(l, "cmd") == cmd;
    return n;
}

} // namespace ffdc_e2e
