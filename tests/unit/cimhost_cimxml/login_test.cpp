// The server's login pieces alone: Basic credentials, the password file's refusals and its
// reload, the remembered logins, the per-address queue of checks, and the log's escaping and
// line limit.
#include "basic_auth.h"
#include "log_text.h"
#include "login_cache.h"
#include "login_queue.h"
#include "password_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace cimhost::server;
using namespace std::chrono_literals;

namespace {

std::string b64(const std::string &plain)
{
    static const char *abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < plain.size(); i += 3) {
        unsigned v = (unsigned char)plain[i] << 16 | (unsigned char)plain[i + 1] << 8 |
                     (unsigned char)plain[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += abc[(v >> s) & 63];
    }
    if (plain.size() - i == 1) {
        unsigned v = (unsigned char)plain[i] << 16;
        out += std::string{abc[v >> 18], abc[(v >> 12) & 63]} + "==";
    } else if (plain.size() - i == 2) {
        unsigned v = (unsigned char)plain[i] << 16 | (unsigned char)plain[i + 1] << 8;
        out += std::string{abc[v >> 18], abc[(v >> 12) & 63], abc[(v >> 6) & 63]} + "=";
    }
    return out;
}

TEST(BasicAuth, CredentialsAreDecodedWithTheirLengths)
{
    struct {
        std::string header;
        BasicAuth result;
        std::string user, password;
    } const cases[] = {
        {"Basic " + b64("admin:pw"), BasicAuth::ok, "admin", "pw"},
        {"basic  " + b64("op:s3cret pass:word") + " ", BasicAuth::ok, "op", "s3cret pass:word"},
        {"Basic " + b64("a:"), BasicAuth::ok, "a", ""},
        {"Basic " + b64(std::string("admin:pw\0x", 10)), BasicAuth::nul_byte, "admin", ""},
        {"Basic " + b64(std::string("ad\0min:pw", 9)), BasicAuth::nul_byte,
         std::string("ad\0min", 6), ""},
        {"Basic " + b64("nocolon"), BasicAuth::malformed, "", ""},
        {"Basic YWRt!W46cHc=", BasicAuth::malformed, "", ""},
        {"Basic YWRtaW46cH=c", BasicAuth::malformed, "", ""},
        {"Basic YWRtaW46cHc", BasicAuth::malformed, "", ""},
        {"Basic ", BasicAuth::malformed, "", ""},
        {"Digest username=\"a\"", BasicAuth::absent, "", ""},
        {"", BasicAuth::absent, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        Credentials got;
        EXPECT_EQ(parse_basic_auth(c.header, &got), c.result);
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.password, c.password);
    }
}

class PasswordFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/cimhost-login-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string &name, const std::string &text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return (dir_ / name).string();
    }
    fs::path dir_;
};

TEST_F(PasswordFileTest, FilesThatCouldNeverLogAnyoneInAreRefusedWithTheReason)
{
    const std::string good = hash_password("pw");
    struct {
        std::string path, why;
    } const cases[] = {
        {dir_.string(), "is not a regular file"},
        {(dir_ / "none").string(), "No such file"},
        {file("unknown", "admin:$zz$salt$hash\n"), "unknown:1: hash method '$zz$' is unknown"},
        {file("broken", "ok:" + good + "\nadmin:$y$\n"), "broken:2: hash method '$y$'"},
        {file("nul", "admin:" + good + std::string("\0x", 2) + "\n"), "nul:1: a NUL byte"},
    };
    PasswordFile pw;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_FALSE(pw.load(c.path, &why));
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

TEST_F(PasswordFileTest, ReloadReplacesTheLoginsOnlyWhenTheNewFileIsSound)
{
    std::string why;
    const std::string path = (dir_ / "passwd").string();
    ASSERT_TRUE(set_password(path, "admin", "first", &why)) << why;
    PasswordFile pw;
    ASSERT_TRUE(pw.load(path, &why)) << why;
    const uint64_t g1 = pw.generation();
    ASSERT_TRUE(set_password(path, "admin", "second", &why)) << why;
    // Checks go on while the file is read again: each sees the old file or the new one.
    std::atomic<bool> done{false};
    std::atomic<int> odd{0};
    std::thread reader([&] {
        while (!done)
            if (!pw.verify("admin", "first") && !pw.verify("admin", "second"))
                ++odd;
    });
    ASSERT_TRUE(pw.load(path, &why)) << why;
    done = true;
    reader.join();
    EXPECT_EQ(odd.load(), 0);
    EXPECT_NE(pw.generation(), g1);
    EXPECT_TRUE(pw.verify("admin", "second"));
    EXPECT_FALSE(pw.verify("admin", "first"));
    const uint64_t g2 = pw.generation();
    std::ofstream(path, std::ios::app) << "garbage\n";
    EXPECT_FALSE(pw.load(path, &why));
    EXPECT_EQ(pw.generation(), g2);
    EXPECT_TRUE(pw.verify("admin", "second"));
}

TEST_F(PasswordFileTest, AnUnknownUserCostsAsMuchAsAWrongPassword)
{
    std::string why;
    const std::string path = (dir_ / "passwd").string();
    ASSERT_TRUE(set_password(path, "admin", "right", &why)) << why;
    PasswordFile pw;
    ASSERT_TRUE(pw.load(path, &why)) << why;
    // The work done, as this thread's processor time: a loaded machine stretches the wall
    // clock of one check and not of another, never the work of a hash.
    auto thread_ms = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    auto median = [&](const std::string &user) {
        std::vector<double> ms;
        for (int i = 0; i < 5; ++i) {
            const double t0 = thread_ms();
            EXPECT_FALSE(pw.verify(user, "wrong"));
            ms.push_back(thread_ms() - t0);
        }
        std::sort(ms.begin(), ms.end());
        return ms[2];
    };
    const double known = median("admin"), unknown = median("nobody");
    // A hash costs milliseconds; a lookup alone, microseconds.
    EXPECT_GT(unknown, known * 0.5) << known << " ms vs " << unknown << " ms";
    EXPECT_FALSE(pw.verify("nobody", ""));
}

TEST(LoginCache, RemembersOnlyTheSameLoginOfTheSameFileForItsLifetime)
{
    LoginCache cache(30s);
    const auto t0 = LoginCache::Clock::now();
    cache.remember(7, "admin", "pw", t0);
    EXPECT_TRUE(cache.remembered(7, "admin", "pw", t0 + 29s));
    EXPECT_FALSE(cache.remembered(7, "admin", "pw2", t0));
    EXPECT_FALSE(cache.remembered(7, "admin2", "pw", t0));
    EXPECT_FALSE(cache.remembered(7, "adminp", "w", t0)); // the split between them counts
    EXPECT_FALSE(cache.remembered(8, "admin", "pw", t0)); // a reloaded file
    EXPECT_FALSE(cache.remembered(7, "admin", "pw", t0 + 30s));
    cache.remember(7, "admin", "pw", t0);
    cache.clear();
    EXPECT_FALSE(cache.remembered(7, "admin", "pw", t0));
    LoginCache off(0s);
    off.remember(7, "admin", "pw", t0);
    EXPECT_FALSE(off.remembered(7, "admin", "pw", t0));
}

// Every connection of one client finds its login ended at once and queues a check: the first
// hashes, the others find its success remembered; a wrong password is hashed every time.
TEST(LoginCache, ChecksQueuedForOneLoginHashItOnce)
{
    LoginCache cache(30s);
    LoginPolicy policy;
    policy.threads = 2;
    LoginQueue q(policy);
    std::atomic<int> hashed{0}, accepted{0}, done{0};
    constexpr int kConnections = 16;
    auto check = [&](const std::string &password) {
        ASSERT_TRUE(q.submit(
            "127.0.0.1",
            [&, password] {
                const bool ok = cache.verify_once(7, "admin", password, [&] {
                    ++hashed;
                    return password == "right";
                });
                accepted += ok;
                ++done;
                return ok;
            },
            [&] { ++done; }));
    };
    auto wait_done = [&](int n) {
        for (int i = 0; i < 2000 && done < n; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(done.load(), n);
    };
    for (int i = 0; i < kConnections; ++i)
        check("right");
    wait_done(kConnections);
    EXPECT_EQ(hashed.load(), 1);
    EXPECT_EQ(accepted.load(), kConnections);
    for (int i = 0; i < 3; ++i)
        check("wrong");
    wait_done(kConnections + 3);
    EXPECT_EQ(hashed.load(), 4);
    EXPECT_EQ(accepted.load(), kConnections);
}

TEST(LoginQueue, FailuresDelayTheirAddressOnlyAndASuccessEndsTheDelay)
{
    LoginPolicy policy;
    policy.threads = 2;
    policy.free_failures = 2;
    policy.first_delay = 100ms;
    policy.max_delay = 400ms;
    LoginQueue q(policy);
    std::mutex m;
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> ran;
    std::atomic<int> pending{0};
    auto job = [&](const std::string &who, bool ok) {
        ++pending;
        ASSERT_TRUE(q.submit(
            who.substr(0, 1),
            [&, who, ok] {
                std::lock_guard<std::mutex> l(m);
                ran.emplace_back(who, std::chrono::steady_clock::now());
                --pending;
                return ok;
            },
            [&] { --pending; }));
    };
    // Five failures from A: two free, then 100, 200, 400 ms apart.
    for (int i = 0; i < 5; ++i)
        job("A" + std::to_string(i), false);
    auto wait_for = [&](size_t n) {
        for (int i = 0; i < 400; ++i) {
            {
                std::lock_guard<std::mutex> l(m);
                if (ran.size() >= n)
                    return;
            }
            std::this_thread::sleep_for(5ms);
        }
    };
    wait_for(3);
    // B is served while A waits.
    job("B", true);
    wait_for(4);
    {
        std::lock_guard<std::mutex> l(m);
        ASSERT_GE(ran.size(), 4u);
        EXPECT_EQ(ran[3].first, "B");
    }
    wait_for(6);
    std::lock_guard<std::mutex> l(m);
    ASSERT_EQ(ran.size(), 6u);
    std::vector<std::chrono::steady_clock::time_point> a;
    for (auto &[who, t] : ran)
        if (who[0] == 'A')
            a.push_back(t);
    const std::chrono::milliseconds expect[] = {0ms, 100ms, 200ms, 400ms};
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_GE(a[i] - a[i - 1], expect[i - 1]) << i;
    EXPECT_GT(q.delay_of("A"), 300ms);
    EXPECT_EQ(q.delay_of("B"), 0ms);
}

TEST(LoginQueue, ASuccessEndsTheDelayAndStoppingDropsWhatWaits)
{
    LoginPolicy policy;
    policy.threads = 1;
    policy.free_failures = 0;
    policy.first_delay = 60000ms;
    policy.max_delay = 60000ms;
    LoginQueue q(policy);
    std::atomic<int> checks{0}, dropped{0};
    ASSERT_TRUE(q.submit(
        "A", [&] { return ++checks, false; }, [&] { ++dropped; }));
    for (int i = 0; i < 200 && q.delay_of("A") == 0ms; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_GT(q.delay_of("A"), 50000ms);
    ASSERT_TRUE(q.submit(
        "A", [&] { return ++checks, true; }, [&] { ++dropped; }));
    q.stop();
    EXPECT_EQ(checks.load(), 1);
    EXPECT_EQ(dropped.load(), 1);
    EXPECT_FALSE(q.submit(
        "A", [] { return true; }, [] {}));

    LoginPolicy quick = policy;
    quick.first_delay = quick.max_delay = 50ms;
    LoginQueue q2(quick);
    std::atomic<int> n{0};
    q2.submit(
        "A", [&] { return ++n, false; }, [] {});
    q2.submit(
        "A", [&] { return ++n, true; }, [] {});
    for (int i = 0; i < 400 && n < 2; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(n.load(), 2);
    EXPECT_EQ(q2.delay_of("A"), 0ms);
}

TEST(LogText, ClientTextCannotForgeALineAndFloodsAreCounted)
{
    EXPECT_EQ(escaped("admin"), "admin");
    EXPECT_EQ(escaped("x\n2027-01-01T00:00:00Z cimhost: ok for admin"),
              "x\\n2027-01-01T00:00:00Z cimhost: ok for admin");
    EXPECT_EQ(escaped(std::string("a\0b\x1b[2J\r\t'\\\xc3\xa9", 13)),
              "a\\x00b\\x1b[2J\\r\\t\\x27\\x5c\\xc3\\xa9");
    EXPECT_EQ(escaped(std::string(100, 'u'), 10), std::string(10, 'u') + "...");

    LineLimit limit(3, 1000ms);
    const auto t0 = LineLimit::Clock::now();
    unsigned long held = 99;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(limit.allow(&held, t0 + std::chrono::milliseconds(i)));
        EXPECT_EQ(held, 0u);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(limit.allow(&held, t0 + 10ms));
    EXPECT_EQ(limit.flush(t0 + 500ms), 0u); // the period is not over
    EXPECT_TRUE(limit.allow(&held, t0 + 1000ms));
    EXPECT_EQ(held, 5u);
    EXPECT_FALSE(limit.allow(&held, t0 + 1001ms) && limit.allow(&held, t0 + 1002ms) &&
                 limit.allow(&held, t0 + 1003ms));
    EXPECT_EQ(limit.flush(t0 + 2500ms), 1u);
    EXPECT_EQ(limit.flush(t0 + 4000ms), 0u);
}

} // namespace
