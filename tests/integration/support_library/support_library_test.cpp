// get_qbx_support_fw_type from the real shared library, asking the simulated QBX of node 0
// through a mapping table loaded from the node mapping file under the sandbox root.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cimfwupdate.h"
#include "sim_process.h"
#include "util_nic_check.h"

namespace {

namespace fs = std::filesystem;
using query_fn = int (*)(MappingTable *, char *, int);

const std::string library_path = FW_BUILD_DIR "/lib/libcimfwupdate.so";

// The request as the QBX sees it: opcode 22, flags 0, rc 0, length 19, the item's name.
const std::string expected_request = "16000013"
                                     "92"
                                     "737570706f727465645f66775f7479706573"; // "supported_fw_types"

// Gives each test its own sandbox root, a freshly opened library and an initialised but empty
// table. The simulator and the mapping wait for start(), since they depend on the test's scenario;
// ask() needs that call first to get an answer.
class SupportLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to
        // a literal.
        char tmpl[] = "/tmp/fwtest-support-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ::setenv("FWUPDATE_ROOT", root_.c_str(), 1);
        // RTLD_NOW resolves every function at once, so a missing one fails here with a message
        // instead of in the middle of a query.
        lib_ = ::dlopen(library_path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << ::dlerror();
        query_ = reinterpret_cast<query_fn>(::dlsym(lib_, "get_qbx_support_fw_type"));
        ASSERT_NE(query_, nullptr);
        ASSERT_EQ(InitializeTable(&table_), 0);
    }

    void TearDown() override
    {
        // The simulator goes before the folder it was given is removed. TearDown also runs after a
        // failed SetUp, which is why lib_ may still be null below.
        sim_.reset();
        if (lib_ != nullptr)
            ::dlclose(lib_);
        ::unsetenv("FWUPDATE_ROOT");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // Starts the simulator and loads a mapping whose record lines name `devices` by id, in
    // the order given ({id, device}).
    void start(const std::string &scenario,
               const std::vector<std::pair<int, std::string>> &records = {{0, "/dev/ipmi0"}})
    {
        sim_ = std::make_unique<fwtest::SimProcess>(root_, scenario);
        ASSERT_TRUE(sim_->ok()) << sim_->error();
        fs::create_directories(root_ + "/etc/cim/zyl");
        std::ofstream f(root_ + "/etc/cim/zyl/nodemapping");
        f << NODE_MAPPING_HEADER << std::time(nullptr) << "\nnode id dev nic esxi qbx\n";
        for (const auto &[id, dev] : records)
            f << id << " " << id << " " << dev << " usb0 127.0.0.1 127.0.0.2\n";
        // Closing flushes the stream; otherwise the table could be loaded from a file that is
        // still incomplete.
        f.close();
        ASSERT_EQ(GetNetTable(&table_), 0);
    }

    struct answer {
        // The number of types listed, or a negative code. The tests below pin these: -1 bad
        // argument, -2 no table record or device, -3 no answer, -4 refused, -5 malformed answer,
        // -6 buffer too small.
        int result;
        std::string text;
    };

    answer ask(int size = 100)
    {
        // Filled with 'x' so that a zero found within the size can only come from the library.
        // With size 100 the vector has 101 bytes and index 100 is the guard.
        std::vector<char> buf(static_cast<size_t>(size) + 1, 'x');
        buf[static_cast<size_t>(size)] = '\0'; // a guard the library must not reach
        int r = query_(&table_, buf.data(), size);
        EXPECT_EQ(buf[static_cast<size_t>(size)], '\0') << "wrote past the size";
        // Always terminated within the size given.
        EXPECT_NE(std::memchr(buf.data(), '\0', static_cast<size_t>(size)), nullptr);
        return {r, buf.data()};
    }

    std::string root_;
    void *lib_ = nullptr;
    query_fn query_ = nullptr;
    MappingTable table_{};
    std::unique_ptr<fwtest::SimProcess> sim_;
};

TEST_F(SupportLibrary, ListsTheTypesOfNodeZeroEachFollowedBySemicolon)
{
    start(R"({"flash": {"fw_types": ["qbx2", "bios", "qbx1"]}})");
    answer a = ask();
    // The result counts names, not characters, and the text keeps the order of the scenario
    // instead of sorting it.
    EXPECT_EQ(a.result, 3);
    EXPECT_EQ(a.text, "qbx2;bios;qbx1;");
    auto requests = sim_->events("request");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(fwtest::json_string_field(requests[0], "data"), expected_request);
    EXPECT_TRUE(sim_->events("malformed").empty());
    EXPECT_TRUE(sim_->events("transaction").empty()) << "no transaction is needed to ask";
}

TEST_F(SupportLibrary, AsksRecordZeroWhateverTheLineOrder)
{
    // Node 1 stands first in the file and would answer "one;", so a lookup by line position
    // instead of by id shows at once.
    start(R"({"nodes": [{"flash": {"supported_types": ["zero"]}},
                        {"flash": {"supported_types": ["one"]}}]})",
          {{1, "/dev/ipmi1"}, {0, "/dev/ipmi0"}});
    EXPECT_EQ(ask().text, "zero;");
}

// What the QBX answers, and what the provider gets from it.
struct AnswerCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    const char *scenario;
    int size;
    int result;
    const char *text;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside AnswerCase;
// without it a failure would print the struct as raw bytes.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class Answers : public SupportLibrary, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, ComeOutAsTheProviderReadsThem)
{
    const AnswerCase &c = GetParam();
    start(c.scenario);
    answer a = ask(c.size);
    EXPECT_EQ(a.result, c.result);
    // Compared for the failing rows too: on an error the text must be empty, with no partial list
    // left in the buffer.
    EXPECT_EQ(a.text, c.text);
}

// 33 names of 2 characters: 99 characters with their ';', which fit 100 bytes and not 99.
#define NAMES_33                                                                           \
    R"(["a0","a1","a2","a3","a4","a5","a6","a7","a8","a9","b0","b1","b2","b3","b4","b5",)" \
    R"("b6","b7","b8","b9","c0","c1","c2","c3","c4","c5","c6","c7","c8","c9","d0","d1","d2"])"
// The argument is joined to its neighbours by the compiler, so it must be a string literal and not
// a variable.
#define REPLY(hex) \
    R"({"faults": [{"action": "reply", "netfn": 58, "cmd": 240, "data": ")" hex R"("}]})"

// The size includes the terminator: 33 names of 2 characters with their ';' make 99, plus the zero
// byte 100, so size 99 yields -6. The three 36-character names need 3 * 37 + 1 = 112 bytes. An
// empty name still counts as an entry, hence 3 for "a;;b;".
const AnswerCase answer_cases[] = {
    {"empty_list", R"({"flash": {"supported_types": []}})", 100, 0, ""},
    {"empty_name_gives_two_semicolons", R"({"flash": {"supported_types": ["a", "", "b"]}})", 100, 3,
     "a;;b;"},
    {"exactly_fits", R"({"flash": {"supported_types": )" NAMES_33 "}}", 100, 33,
     "a0;a1;a2;a3;a4;a5;a6;a7;a8;a9;b0;b1;b2;b3;b4;b5;b6;b7;b8;b9;c0;c1;c2;c3;c4;c5;c6;c7;"
     "c8;c9;d0;d1;d2;"},
    {"one_byte_short", R"({"flash": {"supported_types": )" NAMES_33 "}}", 99, -6, ""},
    {"too_long_for_100", R"({"flash": {"supported_types": ["abcdefghijklmnopqrstuvwxyz0123456789",
       "abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrstuvwxyz0123456789"]}})",
     100, -6, ""},
    {"refused_by_the_manager", R"({"flash": {"supported_types_refusal": {"rc": 14}}})", 100, -4,
     ""},
    {"completion_code", R"({"flash": {"supported_types_refusal": {"cc": 193}}})", 100, -4, ""},
    {"item_past_the_answer", REPLY("0016010003846162"), 100, -5, ""},
    {"length_past_the_answer", REPLY("001601000984616263"), 100, -5, ""},
    {"item_that_is_no_name", REPLY("0016010005440000000a"), 100, -5, ""},
    {"name_with_semicolon", REPLY("001601000483613b62"), 100, -5, ""},
    {"name_with_zero_byte",
     REPLY("0016010004836100"
           "62"),
     100, -5, ""},
    {"answer_without_message", REPLY("00"), 100, -5, ""},
};

// The row's name replaces the index, giving for example
// Qbx/Answers.ComeOutAsTheProviderReadsThem/empty_list.
INSTANTIATE_TEST_SUITE_P(Qbx, Answers, ::testing::ValuesIn(answer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SupportLibrary, NoAnswerFailsOnTheTransportTimeLimit)
{
    start(R"({"faults": [{"action": "no_answer", "netfn": 58, "cmd": 240, "times": null}]})");
    // At a scale of 0.02 the five seconds last about 100 ms. The 2500 ms bound leaves room for a
    // slow machine, yet fails if the limit runs unscaled.
    auto t0 = std::chrono::steady_clock::now();
    answer a = ask();
    auto real = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(a.result, -3);
    EXPECT_EQ(a.text, "");
    // The 5-second limit runs on the scaled clock (0.02 here).
    EXPECT_LT(real, std::chrono::milliseconds(2500));
    // One dropped message means the library did not send the request again before giving up.
    EXPECT_EQ(sim_->events("dropped").size(), 1u);
}

TEST_F(SupportLibrary, MissingDeviceOrTableFails)
{
    // The mapping itself loads, as start() checks; the failure comes only when the query turns to
    // the device, and no request reaches the simulator.
    start("", {{0, "/dev/ipmi7"}});
    EXPECT_EQ(ask().result, -2);
    EXPECT_TRUE(sim_->events("request").empty());

    MappingTable never_loaded{};
    ASSERT_EQ(InitializeTable(&never_loaded), 0);
    // Old text must be gone even after a failure, so a caller that ignores the result does not
    // read an earlier answer.
    char buf[100] = "stale";
    EXPECT_EQ(query_(&never_loaded, buf, sizeof buf), -2);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(query_(nullptr, buf, sizeof buf), -1);
    // With size 0 there is no room even for a terminator, so the buffer must stay as it was.
    char untouched[4] = "abc";
    EXPECT_EQ(query_(&table_, untouched, 0), -1);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(query_(&table_, nullptr, 100), -1);
}

TEST_F(SupportLibrary, ThreadsAskAtTheSameTime)
{
    start(R"({"flash": {"supported_types": ["qbx2", "bios"]}})");
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes only its own element and no lock is
    // needed; the main thread reads them after the joins.
    std::vector<std::string> got(8);
    std::vector<int> results(8);
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] {
            for (int k = 0; k < 5; ++k) {
                char buf[100];
                results[i] = query_(&table_, buf, sizeof buf);
                got[i] = buf;
                // Stops at the first wrong result, so that a later good answer cannot overwrite it
                // before the check.
                if (results[i] != 2)
                    return;
            }
        });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(results[i], 2);
        EXPECT_EQ(got[i], "qbx2;bios;");
    }
}

TEST(SupportLibraryExports, OnlyTheQueryIsExported)
{
    std::set<std::string> names;
    // -D reads the dynamic symbol table, the one dlsym searches, and --defined-only leaves out
    // what the library imports.
    std::string cmd = "nm -D --defined-only '" + library_path + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr) {
        char value[128], type[8], name[256];
        // Each width is one less than its array, leaving room for the terminator. A line without
        // all three fields is skipped.
        if (std::sscanf(line, "%127s %7s %255s", value, type, name) == 3)
            names.insert(name);
    }
    EXPECT_EQ(::pclose(p), 0);
    // Comparing the whole set makes a helper that becomes visible by accident fail the test, just
    // as a missing query would.
    EXPECT_EQ(names, std::set<std::string>{"get_qbx_support_fw_type"});
}

} // namespace
