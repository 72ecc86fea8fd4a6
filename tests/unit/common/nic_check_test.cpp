// The node mapping table: loading the mapping file, its failures, and the hand-shake with the
// in-band network configurator on a virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>

#include "hook_clock.h"
#include "sandbox_root.h"
#include "util_nic_check.h"

using namespace std::chrono_literals;
using fwtest::HookClock;
using fwtest::SandboxRoot;

namespace {

const std::string MAPPING = "/etc/cim/zyl/nodemapping";
// Creating this file is the request and its removal is the answer: cfgnetwork writes it, then
// waits until the configurator deletes it.
const std::string FLAG = "/tmp/networkflag";

// The text before the stamp is exactly 30 characters with its trailing space, so the digits start
// at zero-based offset 30, where gettimestamp reads them. The two lines made here are also the two
// that getNodeNumber takes off its line count.
std::string header(long stamp)
{
    return "QBX IN-Band Network Mappings: " + std::to_string(stamp) + "\n" +
           "Node LogicID DevPath NIC ESXiIP QBXIP\n";
}

std::string record(int node, const std::string &id, const std::string &qbx_tail)
{
    return std::to_string(node) + " " + id + " /dev/ipmi" + std::to_string(node) + " usb" +
           std::to_string(node) + " 127.61.0." + qbx_tail + " 127.61.1." + qbx_tail + "\n";
}

std::string chars(size_t n, char c = '9')
{
    return std::string(n, c);
}

class NicCheck : public ::testing::Test {
protected:
    // InitializeTable supplies the buffers behind the record pointers, which GetNetTable must have
    // before it can store a field. A failed ASSERT in SetUp skips the test body, so no test runs
    // on null pointers.
    void SetUp() override { ASSERT_EQ(0, InitializeTable(&t)); }
    SandboxRoot root{fwtest::host_folders};
    MappingTable t{};
};

TEST_F(NicCheck, LoadsRecordsInAnyOrderSkippingEmptyLines)
{
    // Ids 1 then 0, an empty line between them and extra spaces: both found, NIC not loaded.
    root.write(MAPPING, header(1700000123) + record(1, "1", "2") + "\n" +
                            "0   0  /dev/ipmi0 usb0 127.61.0.1   127.61.1.1 extra\n");
    ASSERT_EQ(0, GetNetTable(&t));
    EXPECT_EQ(2, t.nodeNumber);
    EXPECT_EQ(1700000123, t.lastUpdatedTime);
    EXPECT_STREQ("/dev/ipmi0", t.records[0].DevPath);
    EXPECT_STREQ("127.61.0.1", t.records[0].ESXiIP);
    EXPECT_STREQ("127.61.1.1", t.records[0].QBXIP);
    EXPECT_STREQ("/dev/ipmi1", t.records[1].DevPath);
    EXPECT_STREQ("127.61.1.2", t.records[1].QBXIP);
    // The file does name usb0 and usb1, but the loader leaves this buffer empty.
    EXPECT_STREQ("", t.records[0].NIC);
    EXPECT_EQ(1, t.records[1].LogicID);
    EXPECT_TRUE(root.exists(MAPPING));
    EXPECT_TRUE(root.logged("DEBUG GetNetTable :   1 qbx ip  127.61.1.2  "));
}

// A mapping that cannot be loaded is deleted, so the next look finds no file at all. Each case
// names the log line that tells which lookup gave up, since the return value is -1 for all of
// them.
TEST_F(NicCheck, BadFilesFailAndAreDeleted)
{
    struct Case {
        const char *what;
        std::string content; // empty: no file at all
        const char *error;
    } cases[] = {
        {"no file", "", "ERROR GetNetTable :  gettimestamp fail "},
        {"no header", "Node LogicID DevPath\n0 0 /dev/ipmi0 usb0 a b\n",
         "ERROR GetNetTable :  gettimestamp fail "},
        {"headers only", header(5), "ERROR GetNetTable :  nodeNumber 0 "},
        {"id with leading zero", header(5) + record(0, "0", "1") + record(1, "01", "2"),
         "ERROR GetNetTable :   1 getQBXIP fail "},
        {"tab inside the id field", header(5) + "0 0\t/dev/ipmi0 usb0 127.61.0.1 127.61.1.1\n",
         "ERROR GetNetTable :   0 getQBXIP fail "},
        {"line ends before QBXIP", header(5) + "0 0 /dev/ipmi0 usb0 127.61.0.1\n",
         "ERROR GetNetTable :   0 getQBXIP fail "},
        {"QBXIP of 20 characters", header(5) + "0 0 /dev/ipmi0 usb0 127.61.0.1 " + chars(20) + "\n",
         "ERROR GetNetTable :   0 getQBXIP fail "},
        {"ESXiIP of 20 characters",
         header(5) + "0 0 /dev/ipmi0 usb0 " + chars(20) + " 127.61.1.1\n",
         "ERROR GetNetTable :   0 getESXiIP fail "},
        {"DevPath of 20 characters",
         header(5) + "0 0 " + chars(20) + " usb0 127.61.0.1 127.61.1.1\n",
         "ERROR GetNetTable :   0  getIPMI fail "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Several cases expect the same message, for instance "0 getQBXIP fail", so a line left in
        // the log by an earlier case would let a later one pass wrongly.
        std::filesystem::remove(root.real("/tmp/ZYLQBXLog.log"));
        // The case without a file relies on the mapping being absent at this point, which holds
        // because it comes first in a fresh sandbox.
        if (!c.content.empty())
            root.write(MAPPING, c.content);
        EXPECT_EQ(-1, GetNetTable(&t));
        EXPECT_TRUE(root.logged(c.error));
        EXPECT_FALSE(root.exists(MAPPING));
    }
}

TEST_F(NicCheck, TablesWithoutBuffersAreRefused)
{
    root.write(MAPPING, header(5) + record(0, "0", "1"));
    EXPECT_EQ(-1, GetNetTable(nullptr));
    EXPECT_TRUE(root.logged("ERROR GetNetTable :  (table ==NULL) "));
    MappingTable bare{}; // never initialised: nowhere to put the values
    // The failure lies in the table and not in the file, so the mapping must stay on disk, unlike
    // in the bad-file cases.
    EXPECT_EQ(-1, GetNetTable(&bare));
    EXPECT_TRUE(root.exists(MAPPING)); // the file was fine
}

TEST_F(NicCheck, FieldsOfNineteenCharactersFit)
{
    // Nineteen is the longest field that loads; the cases of 20 characters above fail by one.
    root.write(MAPPING, header(5) + "0 0 " + chars(19, 'd') + " usb0 " + chars(19, 'e') + " " +
                            chars(19, 'q') + "\n");
    ASSERT_EQ(0, GetNetTable(&t));
    EXPECT_EQ(chars(19, 'd'), t.records[0].DevPath);
    EXPECT_EQ(chars(19, 'e'), t.records[0].ESXiIP);
    EXPECT_EQ(chars(19, 'q'), t.records[0].QBXIP);
}

TEST_F(NicCheck, MoreThanFourRecordsLoadsTheFirstFourAndLogsAnError)
{
    std::string content = header(5);
    // Ids 0 to 5 get address endings 1 to 6, so the last loaded record, index 3, ends in 4. The
    // surplus is logged with the true count of 6, yet the call succeeds and nodeNumber is cut to
    // 4.
    for (int i = 0; i < 6; ++i)
        content += record(i, std::to_string(i), std::to_string(i + 1));
    root.write(MAPPING, content);
    ASSERT_EQ(0, GetNetTable(&t));
    EXPECT_EQ(4, t.nodeNumber);
    EXPECT_STREQ("127.61.1.4", t.records[3].QBXIP);
    EXPECT_TRUE(
        root.logged("ERROR GetNetTable :  nodeNumber 6, only the first 4 nodes are loaded "));
}

// Blanks before the number are skipped and reading stops at the first non-digit or after twelve
// digits, so 1234567890123456 gives 123456789012. A sign is not accepted, hence 0 for "-5". A
// marked line without a usable number still succeeds with stamp 0.
TEST_F(NicCheck, TimeStampIsReadFromTheThirtiethCharacter)
{
    struct Case {
        std::string line;
        long expected;
    } cases[] = {
        {"QBX IN-Band Network Mappings: 1700000000", 1700000000},
        {"QBX IN-Band Network Mappings: \t 42 trailing", 42},
        {"QBX IN-Band Network Mappings: 1234567890123456", 123456789012},
        {"QBX IN-Band Network Mappings: 12ab", 12},
        {"QBX IN-Band Network Mappings: none", 0},
        {"QBX IN-Band Network Mappings: -5", 0},
        // Later in the line the text still marks the line, but the 30th character is read.
        {"xxQBX IN-Band Network Mappings: 77", 0},
        {"first line\nQBX IN-Band Network Mappings: 9", 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        root.write(MAPPING, c.line + "\n");
        // Starting from -1 shows that a result of 0 was really stored and not just left over.
        long stamp = -1;
        ASSERT_EQ(0, gettimestamp(&stamp));
        EXPECT_EQ(c.expected, stamp);
    }
    // Without the "s:" the marker text is not found, and that is a failure, in contrast to a
    // marked line whose number is unreadable.
    root.write(MAPPING, "QBX IN-Band Network Mapping 5\n");
    long stamp = 0;
    EXPECT_EQ(-1, gettimestamp(&stamp));
}

TEST_F(NicCheck, NodeNumberCountsLinesOfTwoOrMoreBytes)
{
    int n = 99;
    EXPECT_EQ(-1, getNodeNumber(nullptr));
    // A missing file gives 1 and a count of 0, which keeps it apart from the -1 returned for a
    // null pointer.
    EXPECT_EQ(1, getNodeNumber(&n));
    EXPECT_EQ(0, n);
    // The two header lines, "x" and the record make four counted lines; less the two headers, that
    // leaves 2.
    root.write(MAPPING, header(5) + "\n\nx\n" + record(0, "0", "1"));
    EXPECT_EQ(0, getNodeNumber(&n));
    EXPECT_EQ(2, n); // "x\n" counts, the empty lines do not
    // One line less the two headers gives -1, so a caller must be ready for a negative count even
    // though the call returns 0.
    root.write(MAPPING, "only one\n");
    EXPECT_EQ(0, getNodeNumber(&n));
    EXPECT_EQ(-1, n);
}

TEST_F(NicCheck, RepeatedInitializeReusesItsOwnBuffers)
{
    root.write(MAPPING, header(5) + record(0, "0", "1"));
    ASSERT_EQ(0, GetNetTable(&t));
    // The pointers themselves are compared later: a second InitializeTable must keep the buffers
    // it already gave to this table, resetting the node count but not the text.
    char *devpath = t.records[0].DevPath;
    char *nic = t.records[3].NIC;
    ASSERT_EQ(0, InitializeTable(&t));
    EXPECT_EQ(devpath, t.records[0].DevPath);
    EXPECT_EQ(nic, t.records[3].NIC);
    EXPECT_STREQ("/dev/ipmi0", t.records[0].DevPath); // contents kept
    EXPECT_EQ(0, t.nodeNumber);

    // Pointers this module never handed out are not trusted.
    MappingTable other;
    memset(&other, 0, sizeof other);
    char foreign[MAPPING_FIELD_SIZE] = "foreign";
    other.records[0].DevPath = foreign;
    // The pointer is replaced, not written through, so the caller's array keeps its text.
    ASSERT_EQ(0, InitializeTable(&other));
    EXPECT_NE(foreign, other.records[0].DevPath);
    EXPECT_STREQ("foreign", foreign);
}

// Argument 1 writes stamp 0, which makes the mapping look far older than the 900-second limit of
// cfgnetwork; argument 0 writes the current time. The lines after the first must come through
// unchanged, and a missing file gives 1.
TEST_F(NicCheck, UpdateTimeStampRewritesTheHeader)
{
    EXPECT_EQ(1, updatetimestamp(0));
    root.write(MAPPING, header(5) + record(0, "0", "1"));
    EXPECT_EQ(0, updatetimestamp(1));
    EXPECT_EQ("QBX IN-Band Network Mappings: 0\n" + header(5).substr(header(5).find('\n') + 1) +
                  record(0, "0", "1"),
              root.read(MAPPING));
    // The clock is read before and after the update because a second may pass in between; the
    // stamp has to lie within that range.
    long before = time(nullptr);
    EXPECT_EQ(0, updatetimestamp(0));
    long stamp = 0;
    ASSERT_EQ(0, gettimestamp(&stamp));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, time(nullptr));
}

// ---- the configuration hand-shake ----

class CfgNetwork : public ::testing::Test {
protected:
    SandboxRoot root{fwtest::host_folders};
};

// Plays a configurator that answers `after` seconds (virtual) after the request by writing a
// fresh mapping and removing the flag.
HookClock::hook_fn configurator(const SandboxRoot &root, std::chrono::seconds after,
                                std::atomic<int> *answers = nullptr)
{
    return [&root, after, answers](fw::clock::duration now) {
        // Without a flag there is no open request, so the hook does nothing, which also keeps it
        // from answering the same request twice.
        if (now >= after && root.exists(FLAG)) {
            // The mapping is written before the flag goes away, since the missing flag is what
            // tells the waiting side that it may read the new mapping.
            root.write(MAPPING, header(time(nullptr)) + record(0, "0", "1"));
            unlink(root.real(FLAG).c_str());
            if (answers != nullptr)
                ++*answers;
        }
    };
}

TEST_F(CfgNetwork, StaleAtNineHundredSeconds)
{
    // 899 seconds old: no request. The wall clock may tick between writing the file and the
    // test inside cfgnetwork; retry until a run stays within one second.
    bool checked = false;
    for (int attempt = 0; attempt < 5 && !checked; ++attempt) {
        // Declared inside the loop so that this clock is gone before the next attempt, or the
        // second half of the test, installs its own.
        HookClock clock;
        long t0 = time(nullptr);
        root.write(MAPPING, header(t0 - 899) + record(0, "0", "1"));
        int rc = cfgnetwork(0);
        // If the second changed during the call, the age may have been 900 and not 899, so the
        // outcome proves nothing and the run is repeated.
        if (time(nullptr) != t0)
            continue;
        checked = true;
        EXPECT_EQ(0, rc);
        EXPECT_EQ(0, clock.sleeps());
        EXPECT_FALSE(root.exists(FLAG));
        EXPECT_FALSE(root.logged("DEBUG cfgnetwork :  need recfg"));
    }
    ASSERT_TRUE(checked);

    // 900 seconds old: the flag is written (with "0" alone) and awaited.
    std::string seen_flag;
    HookClock clock([&](fw::clock::duration) {
        // The flag must be read before the configurator is played, because that call deletes it.
        // Passing 0s for both the delay and the time makes the answer immediate.
        if (seen_flag.empty())
            seen_flag = root.read(FLAG);
        configurator(root, 0s)(0s);
    });
    // No retry is needed on this side of the limit: if the clock ticks, the age becomes 901 and
    // the mapping is still stale.
    root.write(MAPPING, header(time(nullptr) - 900) + record(0, "0", "1"));
    EXPECT_EQ(0, cfgnetwork(0));
    EXPECT_EQ("0", seen_flag);
    EXPECT_TRUE(root.logged("DEBUG cfgnetwork :  need recfg"));
}

TEST_F(CfgNetwork, RequestsWhenForcedMissingOrUnreadable)
{
    struct Case {
        const char *what;
        int flag;
        std::string content;
    } cases[] = {
        {"forced with a recent stamp", 1, header(time(nullptr)) + record(0, "0", "1")},
        {"no mapping file", 0, ""},
        {"no header", 0, "0 0 /dev/ipmi0 usb0 a b\n"},
        // A stamp ahead of the clock proves nothing: fresh forever otherwise.
        {"stamp a minute ahead", 0, header(time(nullptr) + 60) + record(0, "0", "1")},
        {"stamp far ahead", 0, header(time(nullptr) + 100000) + record(0, "0", "1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The answer to the previous case left a fresh mapping behind, which would hide the
        // missing-file case.
        std::filesystem::remove(root.real(MAPPING));
        if (!c.content.empty())
            root.write(MAPPING, c.content);
        HookClock clock(configurator(root, 0s));
        EXPECT_EQ(0, cfgnetwork(c.flag));
        // One sleep means the flag was found once, answered during the wait, and seen to be gone
        // at the next test.
        EXPECT_EQ(1, clock.sleeps());
    }
}

TEST_F(CfgNetwork, AnswerAfterTwelveSecondsIsSeenAtTheFourthTest)
{
    // The flag is tested at 0, 5, 10 and 15 virtual seconds. An answer due at 12 is given when the
    // third sleep reaches 15, so the fourth test finds the flag gone.
    HookClock clock(configurator(root, 12s));
    EXPECT_EQ(0, cfgnetwork(1));
    EXPECT_EQ(std::chrono::nanoseconds(15s), clock.slept());
    EXPECT_EQ(3, clock.sleeps());
}

TEST_F(CfgNetwork, NoAnswerTimesOutAfterOneHundredThirtySeconds)
{
    HookClock clock;
    EXPECT_EQ(-1, cfgnetwork(1));
    EXPECT_EQ(std::chrono::nanoseconds(130s), clock.slept());
    // 26 sleeps of 5 seconds make 130. The flag is then withdrawn, so that an abandoned request
    // does not stay behind.
    EXPECT_EQ(26, clock.sleeps());
    EXPECT_FALSE(root.exists(FLAG));
    EXPECT_TRUE(root.logged("ERROR cfgnetwork :  timeout"));

    // An answer just after the last test comes too late.
    HookClock late(configurator(root, 126s));
    EXPECT_EQ(-1, cfgnetwork(1));
}

TEST_F(CfgNetwork, FlagIsNeverWrittenThroughALink)
{
    root.write("/var/tmp/victim", "precious");
    std::filesystem::create_symlink(root.real("/var/tmp/victim"), root.real(FLAG));
    HookClock clock;
    EXPECT_EQ(-1, cfgnetwork(1));
    EXPECT_EQ("precious", root.read("/var/tmp/victim"));
    // The request fails when the flag cannot be created, before any waiting starts, instead of
    // running into the timeout.
    EXPECT_EQ(0, clock.sleeps());

    std::filesystem::remove(root.real(FLAG));
    std::filesystem::remove_all(root.real("/tmp"));
    EXPECT_EQ(-1, cfgnetwork(1)); // the flag cannot be created at all
}

TEST_F(CfgNetwork, ConcurrentRequestsAreSerialised)
{
    // While the first caller waits for the configurator, a second caller arrives with the same
    // stale mapping. Serialised, it sees the fresh mapping the answer left and asks nothing.
    root.write(MAPPING, header(time(nullptr) - 5000) + record(0, "0", "1"));
    std::promise<void> first_waiting;
    std::atomic<bool> signalled{false};
    std::atomic<int> answers{0};
    auto answer = configurator(root, 0s, &answers);
    HookClock clock([&](fw::clock::duration now) {
        // The exchange lets the first sleep alone set the promise; a second set_value would throw.
        if (!signalled.exchange(true)) {
            first_waiting.set_value();
            // Give the second caller time to run into the lock (or past it, if there is none).
            std::this_thread::sleep_for(200ms);
        }
        // The answer is held back until after the pause, so the mapping is still stale when the
        // second caller arrives.
        answer(now);
    });
    // The async policy forces a real thread. With the default policy the call could be put off
    // until get(), and the two requests would never overlap.
    std::future<int> first = std::async(std::launch::async, [] { return cfgnetwork(0); });
    first_waiting.get_future().wait();
    std::future<int> second = std::async(std::launch::async, [] { return cfgnetwork(0); });
    EXPECT_EQ(0, first.get());
    EXPECT_EQ(0, second.get());
    EXPECT_EQ(1, root.count_logged("DEBUG cfgnetwork :  need recfg"));
    EXPECT_EQ(1, answers.load());
}

// A start-up fills its table while a job's network request waits for the configurator: the
// table's buffers are not the configuration hand-shake's to hold up.
TEST_F(CfgNetwork, InitializeTableDoesNotWaitBehindANetworkRequest)
{
    // One promise reports that the request has reached its wait, and the other keeps it there
    // until the test lets go, so InitializeTable is certain to run in the middle of the
    // hand-shake.
    std::promise<void> waiting, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    HookClock clock([&](fw::clock::duration) {
        if (first.exchange(false)) {
            waiting.set_value();
            released.wait();
        }
    });
    std::future<int> request = std::async(std::launch::async, [] { return cfgnetwork(1); });
    waiting.get_future().wait();
    MappingTable other{};
    std::future<int> init =
        std::async(std::launch::async, [&other] { return InitializeTable(&other); });
    // Five real seconds is the limit for a blocked call; a prompt one ends the wait at once.
    const bool prompt = init.wait_for(5s) == std::future_status::ready;
    // This has to come before init.get(): if InitializeTable were held up by the request, waiting
    // for it first would hang the test.
    release.set_value();
    EXPECT_TRUE(prompt) << "InitializeTable waited for the configurator";
    EXPECT_EQ(0, init.get());
    EXPECT_EQ(-1, request.get()); // nobody answers the request
}

} // namespace
