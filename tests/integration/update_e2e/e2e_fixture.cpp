#include "e2e_fixture.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void UpdateTest::SetUp()
{
    // An address of this test's own (and of this build tree's, since several trees may run
    // their tests at once), so the fixed ports 21 and 22 do not collide.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        std::string(FW_BUILD_DIR) + ":" + info->test_suite_name() + "." + info->name();
    // The same test also runs with freed memory filled, possibly at the same time.
    if (const char *perturb = std::getenv("MALLOC_PERTURB_"))
        name += std::string(":perturbed ") + perturb;
    // 32-bit FNV-1a: the same name gives the same addresses on every run, and the unsigned
    // arithmetic simply wraps. The bytes are read as unsigned char so that values above 127 are
    // not sign-extended.
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    a_ = static_cast<int>((h >> 16) & 0xFF);
    b_ = static_cast<int>((h % 62) * 4 + 2); // four addresses 2..249 per test
    c_ = static_cast<int>((h >> 8) & 0xFF);
}

void UpdateTest::TearDown()
{
    ProviderTest::TearDown();
    agent.reset();
    // sim is null when the test never got as far as creating it. The output has to be read before
    // the reset below.
    if (sim && HasFailure())
        std::fprintf(stderr, "simulator output:\n%s\n", sim->output().c_str());
    sim.reset();
}

// With c_ 5, a_ 9 and b_ 42, node 1 is 127.5.9.43. Only n from 0 to 3 stays within this test's
// block of four.
std::string UpdateTest::qbx_ip(int n) const
{
    return "127." + std::to_string(c_) + "." + std::to_string(a_) + "." + std::to_string(b_ + n);
}

std::string UpdateTest::with_addresses(std::string s) const
{
    for (int n = 0; n < 4; ++n) {
        std::string key = "@IP" + std::to_string(n) + "@";
        // Ends because an address contains no @, so a replacement can never form the key again.
        for (size_t p; (p = s.find(key)) != std::string::npos;)
            s.replace(p, key.size(), qbx_ip(n));
    }
    return s;
}

// The assertions here return from boot() only; a caller that does not check for a fatal failure
// carries on.
void UpdateTest::boot(const std::string &scenario, int nodes)
{
    root.mkdirs("/dev");
    root.mkdirs("/var/tmp/fw");
    sim = std::make_unique<fwtest::SimProcess>(root.dir(), with_addresses(scenario));
    ASSERT_TRUE(sim->ok()) << sim->error();

    std::vector<std::string> args{"--root", root.dir(), "--poll", "1"};
    for (int n = 0; n < nodes; ++n) {
        args.push_back("--node");
        // The host's end of the link is never bound by anyone.
        args.push_back("/dev/ipmi" + std::to_string(n) + ",vusb" + std::to_string(n) +
                       ",127.0.0.1," + qbx_ip(n));
    }
    agent = std::make_unique<fwtest::AgentProcess>("network_configurator.py", args);
    ASSERT_TRUE(agent->ready());

    log_on();
    start("fwupdate");
    // Kept in provider_stdout so that a test can also search what the provider printed while
    // loading.
    testing::internal::CaptureStdout();
    auto st = host->load_provider("FirmwareUpdate");
    provider_stdout = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(st.ok()) << st.message;
    // Taken last, so that whatever the loaded provider and the helper processes hold while idle
    // counts as normal. A test that drops one of them afterwards has to take the descriptor count
    // again.
    base_threads = task_count();
    base_fds = fd_count();
}

void UpdateTest::write_payload(const std::string &logical, const std::string &fw_type,
                               size_t image_bytes, const std::string &version) const
{
    std::string p = "PAYLOAD-HEADER\x01\x02";
    p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\nZYLVantorglideFWUpdFmt\n<payload>\n"
         "  <firmware_type>" +
         fw_type + "</firmware_type>\n  <version>" + version +
         "</version>\n"
         "</payload>\n";
    for (size_t i = 0; i < image_bytes; ++i)
        p.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
    root.write(logical, p);
}

cimhost::MethodResult UpdateTest::install(const std::string &logical_path, bool synchronous,
                                          int reboot_option, int update_operation)
{
    std::vector<cimhost::NamedValue> args{{"URI", str("file://" + logical_path)}};
    if (synchronous)
        args.push_back({"InstallOptions", u16_array({32768})});
    if (reboot_option >= 0)
        args.push_back({"reboot_option", u8(static_cast<unsigned>(reboot_option))});
    if (update_operation >= 0)
        args.push_back({"Update_Operation", u8(static_cast<unsigned>(update_operation))});
    return call("InstallFromURI", args);
}

JobEnd UpdateTest::wait_job(const std::string &instance_id, std::chrono::seconds limit)
{
    JobEnd end;
    const int job = job_number(instance_id);
    const std::string file = "/tmp/sfcb/" + std::to_string(job) + ".flashstat";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int code = status_code(file);
        // Codes 0xf1 to 0xf4 count as still running and a negative value as no code yet; 0x2a, for
        // example, is final.
        bool final = code >= 0 && !(code >= 0xf1 && code <= 0xf4);
        // The final code alone is not enough, because the thread that wrote it may still be
        // running.
        if (final && task_count() <= base_threads) {
            end.code = code;
            break;
        }
        // Tested after the status, so a job found finished is accepted even past the limit. On a
        // timeout the failure is not fatal, and state and text keep their defaults.
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "job " << instance_id << " did not end; last code " << code
                          << ", threads " << task_count() << " (base " << base_threads << ")";
            end.code = code;
            return end;
        }
        std::this_thread::sleep_for(20ms);
    }
    // RTLD_NOLOAD returns a handle only if the library is already loaded, so the question goes to
    // the provider instance that ran the job and not to a fresh copy.
    void *lib = dlopen(library_path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (lib != nullptr) {
        using status_fn = int (*)(char *, int *, char *, int);
        auto fn = reinterpret_cast<status_fn>(dlsym(lib, "GetFirmwareStatus"));
        // The function takes a non-const char pointer, so it gets a writable copy of the id, cut
        // at 255 characters.
        char id[256];
        snprintf(id, sizeof id, "%s", instance_id.c_str());
        char text[256] = {};
        int state = -1;
        if (fn != nullptr && fn(id, &state, text, sizeof text) == 0) {
            end.state = state;
            end.text = text;
        }
        // Gives back the reference that dlopen added, which would otherwise keep the library
        // mapped after the provider is unloaded.
        dlclose(lib);
    }
    return end;
}

void UpdateTest::expect_clean(const std::string &payload)
{
    // The job's thread may still be on its way out after its last status write.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((task_count() > base_threads || fd_count() > base_fds) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // Equality also fails when there are fewer threads than at the start, which the wait above
    // does not look for.
    EXPECT_EQ(task_count(), base_threads) << "a thread outlived the job";
    EXPECT_EQ(fd_count(), base_fds) << "a descriptor outlived the job";
    // The lock name is appended to the full file name without a separator, as in
    // "image.binxfer_fw.!lock".
    EXPECT_FALSE(root.exists(payload + "xfer_fw.!lock"));
    auto report = host->unload_provider("FirmwareUpdate");
    EXPECT_TRUE(report.unloaded) << "the job slot is still taken";
}

std::vector<std::string> UpdateTest::uploaded(int n) const
{
    std::vector<std::string> names;
    std::string dir = root.real("/qbxsim/node" + std::to_string(n) + "/upload");
    // No directory is read as no uploads, so the result is an empty list and not an error.
    if (!fs::exists(dir))
        return names;
    for (auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> UpdateTest::flash_requests(const std::string &op) const
{
    std::vector<std::string> out;
    // Accepts the JSON with or without a space after the colon. The closing quote makes the name
    // match whole, not as a prefix.
    for (auto &l : sim->events("request"))
        if (l.find("\"op\": \"" + op + "\"") != std::string::npos ||
            l.find("\"op\":\"" + op + "\"") != std::string::npos)
            out.push_back(l);
    return out;
}

// An empty needle is found in every line, so it counts all events of that kind.
int UpdateTest::count_events(const std::string &kind, const std::string &needle) const
{
    int n = 0;
    for (auto &l : sim->events(kind))
        if (l.find(needle) != std::string::npos)
            ++n;
    return n;
}

} // namespace e2e

namespace e2e {

// The texts a job shows for the codes these tests expect.
std::string status_text(int code)
{
    // Tests compare these texts exactly, so the uneven prefixes, "0x1" beside "0x05", have to stay
    // as they are.
    switch (code) {
    case 0x00: return "0x0|Process Completed";
    case 0x01: return "0x1|Completed, need restart system to active FPGA.";
    case 0x05: return "0x05|Error with local file";
    case 0x06: return "0x06|Unable to ping through QBX IP address";
    case 0x07: return "0x07|Unable to connect QBX through IPMI over KCS";
    case 0x08: return "0x08|Get active lock failed";
    case 0x09: return "0x09|Get firmware type from firmware payload error";
    case 0x12: return "0x12|Create ipmi transaction failed";
    case 0x13: return "0x13|Open ipmi transaction failed";
    case 0x14: return "0x14|Secure mode check error on target firmware fail";
    case 0x21: return "0x21|Get FTP/SFTP cred failed";
    case 0x2a: return "0x2a|FTP/SFTP transfer failed.";
    case 0x40: return "0x40|Unable to active firmware";
    default: return "?";
    }
}

} // namespace e2e
