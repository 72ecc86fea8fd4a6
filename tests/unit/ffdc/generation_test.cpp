// The FFDC generation: the requests, the wait on the virtual clock (50-second polls, the
// 240-second pause on no data, the 60-poll bound), and the clean-up of the FFDC directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "clock.h"
#include "fake_bmc.h"
#include "ffdc/ffdc.h"
#include "sandbox_root.h"
#include "util_nic_check.h"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;
using fwtest::BmcReply;
using fwtest::BmcRequest;

// Cuts each duration to whole seconds, so a pause compares as a plain number such as 50 or 240.
std::vector<long> seconds_of(const std::vector<fw::clock::duration> &sleeps)
{
    std::vector<long> s;
    for (auto d : sleeps)
        s.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count()));
    return s;
}

// A QBX: its controller type, the generate answer, and one status answer per poll (the last
// repeats); a status entry of -1 is a request that gets no answer.
struct Qbx {
    bytes type_answer{0x00, 0x00, 0x01}; // QBXv2
    unsigned char generate_cc = 0;
    // Needs at least one entry, because the handler takes the last one by size minus 1.
    std::vector<int> statuses{1};
};

// The handler owns a copy of q and its own poll counter, so each one starts at the first status
// and later changes to q do not reach it.
fwtest::BmcHandler qbx_handler(const Qbx &q)
{
    return [q, polls = size_t{0}](const BmcRequest &r) mutable {
        std::vector<BmcReply> out;
        if (r.netfn == 0x3A && r.cmd == 0xC1)
            out.push_back(fwtest::reply(q.type_answer));
        else if (r.netfn == 0x3A && r.cmd == 0x49)
            out.push_back(fwtest::reply({q.generate_cc}));
        else if (r.netfn == 0x3A && r.cmd == 0x4D) {
            // With statuses {2, 1} the polls get 2, 1, 1 and so on: the index stops at the last
            // entry while the counter goes on.
            int s = q.statuses[std::min(polls++, q.statuses.size() - 1)];
            // For -1 the list of replies stays empty, which stands for a lost answer; a refusal,
            // by contrast, is a reply with a non-zero completion code.
            if (s >= 0)
                out.push_back(fwtest::reply({0x00, static_cast<unsigned char>(s)}));
        } else
            out.push_back(fwtest::reply({0xC1}));
        return out;
    };
}

class Generation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(InitializeTable(&table), 0);
        snprintf(table.records[0].DevPath, MAPPING_FIELD_SIZE, "/dev/ipmi0");
        // The code under test writes the detected controller type through this pointer, so the
        // tests read it from cell.
        platformtype = &cell;
    }
    // cell dies with the fixture, so the global pointer must not outlive it.
    void TearDown() override { platformtype = nullptr; }

    void serve(const Qbx &q) { bmc.add_device(root.real("/dev/ipmi0"), qbx_handler(q)); }
    // The comparison adds 1 for each request that matches both netfn and command.
    int count(unsigned char cmd) const
    {
        int n = 0;
        for (auto &r : bmc.requests)
            n += r.netfn == 0x3A && r.cmd == cmd;
        return n;
    }
    std::vector<std::string> folder() const
    {
        std::vector<std::string> names;
        for (auto &e : fs::directory_iterator(root.real("/var/tmp/ZYLQBXFFDC")))
            names.push_back(e.path().filename().string());
        // A directory iterator gives names in no fixed order, so they are sorted before a test
        // compares them.
        std::sort(names.begin(), names.end());
        return names;
    }

    // The FFDC directory is not among those set up here, so tests that need it create it and
    // MissingDirectoryIsCreatedWithMode0775 starts without it.
    fwtest::SandboxRoot root{fwtest::SandboxRoot::Setup{true, {"/dev", "/var/tmp"}}};
    fwtest::FakeBmc bmc;
    // Pauses are recorded and not really waited for, which lets 60 polls of 50 seconds run at
    // once.
    fw::clock::ScopedVirtualClock clock;
    int cell = 0;
};

TEST_F(Generation, WaitsInFiftySecondPollsUntilTheArchiveIsReady)
{
    struct Case {
        const char *name;
        std::vector<int> statuses;
        std::vector<long> sleeps;
        int polls;
        const char *line; // logged once at the end of the wait
    };
    const std::vector<long> sixty(60, 50);
    // Each poll is followed by one pause: 240 seconds when the status is 0, otherwise 50, also
    // after the status that ends the wait. So {2, 0} gives 50 and then 240, and {2, 2, 2, 1} gives
    // four times 50.
    const Case cases[] = {
        // Three more polls 50 seconds apart, then the download: about 200 seconds.
        {"ready after three",
         {2, 2, 2, 1},
         {50, 50, 50, 50},
         4,
         "DEBUG Fwupdate : GetFFDC  ready to collection data, 1"},
        {"no data", {0}, {240}, 1, "DEBUG Fwupdate : GetFFDC  No data, 0"},
        {"no data later", {2, 0}, {50, 240}, 2, "DEBUG Fwupdate : GetFFDC  No data, 0"},
        {"another value ends it", {2, 7}, {50, 50}, 2, nullptr},
        // A QBX that generates for ever is given 60 polls.
        {"never ready",
         {2},
         sixty,
         60,
         "ERROR Fwupdate : GetFFDC  still generating after 60 status polls, collecting what "
         "is there"},
        // A lost answer leaves the previous one in the buffer: still generating.
        {"lost answer",
         {2, -1, 1},
         {50, 50, 50},
         3,
         "DEBUG Fwupdate : GetFFDC  ready to collection data, 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fwtest::FakeBmc fresh;
        // Takes the place of the fixture's clock for one case, so the list of pauses starts empty
        // each time.
        fw::clock::ScopedVirtualClock vclock;
        // The log has to go between cases, since two of them expect the same "ready" line and it
        // is counted as exactly one.
        fs::remove(root.real("/tmp/ZYLQBXLog.log"));
        Qbx q;
        q.statuses = c.statuses;
        fresh.add_device(root.real("/dev/ipmi0"), qbx_handler(q));

        // Every way the wait can end counts as success, including no data and the 60-poll bound;
        // only a refusal, a missing device or an unusable directory fails.
        EXPECT_EQ(initFFDCGeneration(), 0);
        EXPECT_EQ(seconds_of(vclock->sleeps()), c.sleeps);
        int polls = 0;
        for (auto &r : fresh.requests)
            polls += r.cmd == 0x4D;
        EXPECT_EQ(polls, c.polls);
        // The default type answer, 0x01 in its last byte, means QBXv2 and is stored as 2.
        EXPECT_EQ(cell, 2);
        EXPECT_EQ(fresh.open_fds(), 0);
        if (c.line != nullptr) {
            EXPECT_EQ(root.count_logged(c.line), 1) << root.log();
        }
        EXPECT_TRUE(root.logged("DEBUG Exit initFFDCGeneration with no error"));
    }
}

TEST_F(Generation, RequestsCarryOneByteOnNodeZerosDevice)
{
    // 0x80 in the middle byte marks the other type, stored as 1. The statuses 2 and 1 give two
    // polls.
    serve(Qbx{{0x00, 0x80, 0x00}, 0, {2, 1}});
    ASSERT_EQ(initFFDCGeneration(), 0);
    EXPECT_EQ(cell, 1); // QBXv1
    // One request for the type, one to generate and two polls, in that order and all to the same
    // device.
    ASSERT_EQ(bmc.requests.size(), 4u);
    const unsigned char cmds[] = {0xC1, 0x49, 0x4D, 0x4D};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bmc.requests[i].netfn, 0x3A);
        EXPECT_EQ(bmc.requests[i].cmd, cmds[i]);
        EXPECT_EQ(bmc.requests[i].device, root.real("/dev/ipmi0"));
    }
    // Starts at 1 because the type request is left out; the generate request and both polls carry
    // the single byte 0x01.
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(bmc.requests[i].data, bytes{0x01});
    for (const char *line : {"DEBUG Fwupdate : GetFFDC  enter /dev/ipmi0",
                             "DEBUG Fwupdate : Check QBX version, and the platform is 1",
                             "DEBUG Fwupdate : GetFFDC Initialization OK out",
                             "DEBUG Fwupdate : GetFFDC  Check generation status, 2",
                             "DEBUG Fwupdate : GetFFDC  Check generation status, 1"})
        EXPECT_EQ(root.count_logged(line), 1) << line;
    // Logged once per poll, hence twice, whereas the status lines above differ from poll to poll
    // and appear once each.
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate : GetFFDC  Check generation rc, 0"), 2);
}

TEST_F(Generation, RefusedGenerationOrMissingDeviceStopsBeforeAnyWait)
{
    // An old archive shows whether the clean-up ran: it must survive, as the directory may only be
    // cleared once the QBX has accepted the request.
    root.write("/var/tmp/ZYLQBXFFDC/ffdc20200101000000.tgz", "old");
    // Neither kind, and a refused generate request: no wait, no change to the directory.
    serve(Qbx{{0x00, 0x00, 0x00}, 0xC1, {1}});
    EXPECT_EQ(initFFDCGeneration(), -1);
    // Neither type mark is set in the answer, so the platform is stored as 0, and the generate
    // request is still sent.
    EXPECT_EQ(cell, 0);
    EXPECT_EQ(count(0x4D), 0);
    EXPECT_TRUE(clock->sleeps().empty());
    EXPECT_TRUE(root.logged("DEBUG Fwupdate : GetFFDC Initialization fail out"));
    EXPECT_EQ(folder(), std::vector<std::string>{"ffdc20200101000000.tgz"});
    EXPECT_EQ(bmc.open_fds(), 0);

    // No device is registered under this name, so the connection fails and the result is -2
    // instead of the -1 of a refusal.
    snprintf(table.records[0].DevPath, MAPPING_FIELD_SIZE, "/dev/ipmi7");
    EXPECT_EQ(initFFDCGeneration(), -2);
    EXPECT_TRUE(root.logged("ERROR Fwupdate : GetFFDC  connect error out"));
    EXPECT_TRUE(clock->sleeps().empty());
}

TEST_F(Generation, ClearsTheDirectoryButShortNames)
{
    // Names of one and of four characters stay, while the longer ones here are deleted.
    for (const char *f : {"abcd", "x", "ffdc20200101000000.tgz", "ffdc_qbx_old.tgz"})
        root.write(std::string("/var/tmp/ZYLQBXFFDC/") + f, "old");
    root.mkdirs("/var/tmp/ZYLQBXFFDC/emptydir");
    root.write("/var/tmp/ZYLQBXFFDC/fulldir/keep", "x");
    // Sets the mode outright so that the test does not depend on the umask; a directory others may
    // write into would be refused before any clean-up.
    chmod(root.real("/var/tmp/ZYLQBXFFDC").c_str(), 0755);
    serve(Qbx{});
    EXPECT_EQ(initFFDCGeneration(), 0);
    // An empty directory goes as a file does; one that is not empty stays, and is logged.
    EXPECT_EQ(folder(), (std::vector<std::string>{"abcd", "fulldir", "x"}));
    // The two archives and emptydir make three deletions; fulldir is the one error.
    EXPECT_EQ(root.count_logged("DEBUG File successfully deleted"), 3);
    EXPECT_EQ(root.count_logged("ERROR Error deleting file"), 1);
    // Last name first, "." and ".." among them.
    const std::string log = root.log();
    // npos means that no name has been found yet, so the first one has nothing to be compared
    // with.
    size_t prev = std::string::npos;
    for (const char *name : {"x", "fulldir", "ffdc_qbx_old.tgz", "ffdc20200101000000.tgz",
                             "emptydir", "abcd", "..", "."}) {
        // The newline at the end makes the match exact; without it the search for "." would also
        // stop at the line for "..".
        size_t at = log.find(std::string("FileName under FFDC folder is ") + name + "\n");
        ASSERT_NE(at, std::string::npos) << name;
        if (prev != std::string::npos) {
            EXPECT_GT(at, prev) << name;
        }
        prev = at;
    }
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate : Checking the dir,  /var/tmp/ZYLQBXFFDC/"), 2);
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate : Checked the dir,  /var/tmp/ZYLQBXFFDC/"), 1);
}

// Whatever the process's umask: the usual 022 would make it 0755.
TEST_F(Generation, MissingDirectoryIsCreatedWithMode0775)
{
    fwtest::ScopedUmask usual_mask(022);
    serve(Qbx{});
    EXPECT_EQ(initFFDCGeneration(), 0);
    struct stat st;
    ASSERT_EQ(lstat(root.real("/var/tmp/ZYLQBXFFDC").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate : Checked the dir,  /var/tmp/ZYLQBXFFDC/"), 0);
}

TEST_F(Generation, PlantedLinkOrOpenDirectoryIsNotUsed)
{
    // A link in its place would turn the clean-up onto another directory; a directory anyone
    // may write into could have the archive replaced.
    root.write("/etc/important/settings.conf", "keep me");
    // Followed as a path, this link would make the clean-up delete settings.conf, whose name is
    // long enough not to be spared.
    fs::create_symlink(root.real("/etc/important"), root.real("/var/tmp/ZYLQBXFFDC"));
    serve(Qbx{});
    EXPECT_EQ(initFFDCGeneration(), -1);
    EXPECT_EQ(root.read("/etc/important/settings.conf"), "keep me");
    EXPECT_TRUE(root.logged("ERROR Fwupdate : /var/tmp/ZYLQBXFFDC/ is not a directory of the "
                            "provider's own, FFDC not stored"));

    // Removes only the link and not what it points to, so that the write below creates a real
    // directory in its place.
    fs::remove(root.real("/var/tmp/ZYLQBXFFDC"));
    root.write("/var/tmp/ZYLQBXFFDC/ffdc_planted.tgz", "x");
    // Set by chmod because the umask would usually trim the write bits from a newly created
    // directory.
    chmod(root.real("/var/tmp/ZYLQBXFFDC").c_str(), 0777);
    EXPECT_EQ(initFFDCGeneration(), -1);
    // A refused directory is left as it stands: its files are neither deleted nor used.
    EXPECT_TRUE(root.exists("/var/tmp/ZYLQBXFFDC/ffdc_planted.tgz"));
    EXPECT_EQ(bmc.open_fds(), 0);
}

} // namespace
