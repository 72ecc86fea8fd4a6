// FIFOs planted by another local user wherever the real provider opens a file in the shared
// temporary directories. Opening one for writing would wait for a reader forever (and keep the
// job slot taken); each method must answer promptly instead, as for a file it cannot open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "provider_fixture.h"

namespace {

using namespace std::chrono_literals;

class PlantedFiles : public ProviderTest {
protected:
    void SetUp() override
    {
        start("fwupdate");
        ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
        root.write("/var/tmp/filestore/fw.bin", "payload");
        root.write("/etc/vmware/esx.conf", "/firewall/services/enabled = \"false\"\n");
    }
    void plant_fifo(const std::string &logical)
    {
        std::filesystem::remove(root.real(logical));
        ASSERT_EQ(mkfifo(root.real(logical).c_str(), 0666), 0) << logical;
    }
    // Runs `fn` with a deadline. When it is still blocked after 10 s, the FIFO gets a peer so
    // that the call can end, and the test fails.
    cimhost::MethodResult bounded(const std::string &fifo,
                                  const std::function<cimhost::MethodResult()> &fn)
    {
        auto f = std::async(std::launch::async, fn);
        if (f.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "blocked on the FIFO at " << fifo;
            int peer = open(root.real(fifo).c_str(), O_RDWR | O_NONBLOCK);
            f.wait();
            if (peer >= 0)
                close(peer);
        }
        return f.get();
    }
};

TEST_F(PlantedFiles, NoMethodWaitsOnAPlantedFifo)
{
    const auto name = [](const std::string &n) {
        return cimhost::NamedValue{"processName", str(n)};
    };
    const struct {
        const char *fifo;
        bool log_on;
        const char *method;
        std::vector<cimhost::NamedValue> args;
        unsigned expected;
    } cases[] = {
        // The debug log itself: the message is lost, the method answers.
        {"/tmp/ZYLQBXLog.log", true, "GetEsxiFirewallStatus", {}, 1},
        // The log flag: switching the log on fails.
        {"/tmp/ZYLQBXLOG", false, "TurnOnLogFlag", {}, 1},
        // The firewall agent's flag: the setting is on disk, the agent cannot be asked.
        {"/tmp/firewallOp", false, "EnableEsxiFirewall", {}, 0},
        // A safelock is written into a regular file only.
        {"/tmp/sfcb/sfcbd.safelock", false, "AddSFCBSafelock", {name("sfcbd")}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fifo);
        if (c.log_on)
            log_on();
        plant_fifo(c.fifo);
        auto r = bounded(c.fifo, [&] { return call(c.method, c.args); });
        EXPECT_TRUE(r.status.ok()) << r.status.message;
        EXPECT_EQ(r.return_value.u, c.expected);
        std::filesystem::remove(root.real(c.fifo));
        std::filesystem::remove(root.real("/tmp/ZYLQBXLOG"));
    }
}

TEST_F(PlantedFiles, AJobWhoseNetworkFlagIsAFifoFailsWithStatus6AndFreesTheSlot)
{
    plant_fifo("/tmp/networkflag");
    auto r = call("InstallFromURI", {{"URI", str("/var/tmp/filestore/fw.bin")}});
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string file = "/tmp/sfcb/" + std::to_string(job_number(job_id(r))) + ".flashstat";
    int code = -1;
    for (int i = 0; i < 500 && (code = status_code(file)) == 0xf1; ++i)
        std::this_thread::sleep_for(10ms);
    if (code == 0xf1) {
        ADD_FAILURE() << "the job is blocked on the network flag";
        int peer = open(root.real("/tmp/networkflag").c_str(), O_RDWR | O_NONBLOCK);
        std::this_thread::sleep_for(100ms);
        close(peer);
    }
    EXPECT_EQ(code, 6);
    bool free = false;
    for (int i = 0; i < 200 && !(free = host->unload_provider("FirmwareUpdate").unloaded); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(free) << "the job slot is still taken";
}

} // namespace
