// HTTPS and Basic authentication through the real wbemcli: a certificate made for the test's
// address, the password file written by `cimhost passwd`, wrong and missing logins, and the
// refusal of --no-auth off loopback.
#include "wbemcli_env.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace wbemtest;

namespace {

const std::string kFixture = FW_SOURCE_DIR "/tests/fixtures/cimhost_fixture";

// Each test works in its own temporary directory against its own server. A test first makes the
// files it needs with make_certificate() and add_login(), then passes their paths to serve(), and
// then sends requests with wbemcli(). StartRefusals leaves server_ null and runs the tool
// directly, since there the server is expected to end by itself.
class WbemcliSecurity : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the six X's, so the template has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/wbemcli-security-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "root");
        addr_ = test_address();
        files_ = {"--no-defaults",
                  "--mof",
                  kFixture + "/cimhost_fixture.mof",
                  "--reg",
                  kFixture + "/cimhost_fixture.reg",
                  "--provider-dir",
                  FW_BUILD_DIR "/lib",
                  "--root",
                  (dir_ / "root").string()};
    }
    void TearDown() override
    {
        // server_ is null when a test did not call serve(). The log has to be read before the
        // reset below destroys the server object.
        if (server_ && HasFailure())
            std::fprintf(stderr, "server log:\n%s\n", server_->log().c_str());
        server_.reset();
        // With the error_code overload a failed removal does not throw out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The password goes to run() with a newline at its end and apart from the argument list. A
    // failed ASSERT here leaves just this helper, so the calling test continues with the failure
    // recorded.
    void add_login(const std::string &user, const std::string &password)
    {
        Outcome p = run({tool_path, "passwd", (dir_ / "passwd").string(), user}, {},
                        std::chrono::seconds(30), password + "\n");
        ASSERT_EQ(p.code, 0) << p.err;
    }
    // Writes a self-signed certificate, valid for one day, and a key without a passphrase
    // (-nodes), which can be loaded unattended. The address stands both as CN and as an IP
    // subjectAltName, so a client that trusts cert.pem can match it against the host in an https
    // URL.
    void make_certificate()
    {
        Outcome c =
            run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(), "-days", "1",
                 "-subj", "/CN=" + addr_, "-addext", "subjectAltName=IP:" + addr_});
        ASSERT_EQ(c.code, 0) << c.err;
    }
    void serve(std::vector<std::string> more)
    {
        // The common arguments are copied, so files_ stays unchanged and the test's own options
        // follow them.
        std::vector<std::string> args = files_;
        args.insert(args.end(), more.begin(), more.end());
        server_ = std::make_unique<Server>(dir_, args);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }
    Outcome wbemcli(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {wbemcli_path};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv);
    }

    fs::path dir_;
    std::string addr_;
    std::vector<std::string> files_;
    std::unique_ptr<Server> server_;
};

TEST_F(WbemcliSecurity, HttpsWithPasswordFile)
{
    make_certificate();
    add_login("operator", "S3cret pass:word");
    add_login("reader", "other");
    const std::string hash_file = slurp(dir_ / "passwd");
    EXPECT_EQ(hash_file.find("S3cret"), std::string::npos) << "the file holds hashes only";
    // The mask keeps the read, write and execute bits of others, and one of them set fails the
    // check. The group's bits are not looked at.
    EXPECT_EQ(fs::status(dir_ / "passwd").permissions() & fs::perms::others_all, fs::perms::none);
    // One server listens on both ports with the same password file, so the rows below can try
    // logins with and without TLS.
    serve({"--https", addr_ + ":5989", "--listen", addr_ + ":5988", "--cert",
           (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string(), "--passwd",
           (dir_ / "passwd").string()});

    const std::string cls = "/test/fixture:Fix_Widget";
    // The client takes the password as written, blanks and ':' included.
    const std::string login = "operator:S3cret pass:word@";
    // The client prints paths without the scheme and the login: host, port and object path, one
    // instance to a line.
    const std::string expect = addr_ + ":5989" + cls + ".InstanceID=\"W1\"\n" + addr_ + ":5989" +
                               cls + ".InstanceID=\"W2\"\n";
    // An empty err means that the error output is not compared. The row with the unknown
    // certificate relies on this: it fixes the exit code 16 and the empty output, but not the
    // message.
    struct {
        std::vector<std::string> args;
        int code;
        std::string out, err;
    } const cases[] = {
        {{"-noverify", "ein", "https://" + login + addr_ + ":5989" + cls}, 0, expect, ""},
        {{"-cacert", (dir_ / "cert.pem").string(), "ein",
          "https://" + login + addr_ + ":5989" + cls},
         0,
         expect,
         ""},
        // An unknown certificate is not accepted by the client without -noverify.
        {{"ein", "https://" + login + addr_ + ":5989" + cls}, 16, "", ""},
        {{"-noverify", "ein", "https://operator:wrong@" + addr_ + ":5989" + cls},
         16,
         "",
         "*\n* wbemcli: Http Exception: Invalid username/password.\n*\n"},
        {{"-noverify", "ein", "https://nobody:other@" + addr_ + ":5989" + cls},
         16,
         "",
         "*\n* wbemcli: Http Exception: Invalid username/password.\n*\n"},
        {{"ein", "http://reader:other@" + addr_ + ":5988" + cls},
         0,
         addr_ + ":5988" + cls + ".InstanceID=\"W1\"\n" + addr_ + ":5988" + cls +
             ".InstanceID=\"W2\"\n",
         ""},
        {{"ein", "http://" + addr_ + ":5988" + cls},
         16,
         "",
         "*\n* wbemcli: Http Exception: Username/password required.\n*\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        Outcome w = wbemcli(c.args);
        EXPECT_EQ(w.code, c.code) << w.out << w.err;
        EXPECT_EQ(w.out, c.out);
        if (!c.err.empty()) {
            EXPECT_EQ(w.err, c.err);
        }
    }
    const std::string log = server_->log();
    EXPECT_NE(log.find("authentication failed for user 'operator'"), std::string::npos) << log;
    // The words cover accepted and refused logins: "S3cret" begins the operator's password,
    // "wrong" was refused, and "other" was accepted for reader but refused for nobody.
    for (const char *secret : {"S3cret", "wrong", "other"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
    EXPECT_EQ(server_->stop(), 0);
}

TEST_F(WbemcliSecurity, StartRefusals)
{
    struct {
        std::vector<std::string> args;
        std::string reason;
    } const cases[] = {
        {{"--listen", "0.0.0.0:5988", "--no-auth"}, "--no-auth is refused: 0.0.0.0"},
        {{"--listen", addr_ + ":5988"}, "authentication is required"},
        {{"--listen", addr_ + ":99999", "--no-auth"}, "is not 1..65535"},
        {{"--listen", "example.org:5988", "--no-auth"}, "not a numeric IP address"},
        {{"--https", addr_ + ":5989", "--no-auth"}, "--https needs --cert FILE and --key FILE"},
        {{"--listen", addr_ + ":5988", "--passwd", (dir_ / "missing").string()},
         "cannot read password file"},
        {{"--listen", addr_ + ":5988", "--passwd", dir_.string()}, "is not a regular file"},
        {{"--listen", addr_ + ":5988", "--no-auth", "--workers", "0"},
         "--workers needs a number from 1 to 256"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {tool_path, "serve"};
        argv.insert(argv.end(), files_.begin(), files_.end());
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        Outcome o = run(argv, {}, std::chrono::seconds(30));
        EXPECT_NE(o.code, 0) << c.reason;
        EXPECT_NE(o.err.find(c.reason), std::string::npos) << o.err;
    }
    // Connection limits beyond the open-file limit are lowered to what it allows, or the start
    // is refused when too little is left.
    {
        std::vector<std::string> argv = {
            "/usr/bin/timeout", "-s",      "TERM", "2", "/usr/bin/prlimit",
            "--nofile=400:400", tool_path, "serve"};
        argv.insert(argv.end(), files_.begin(), files_.end());
        for (const std::string &a :
             {std::string("--listen"), addr_ + ":5988", std::string("--no-auth")})
            argv.push_back(a);
        Outcome lowered = run(argv, {}, std::chrono::seconds(30));
        EXPECT_EQ(lowered.code, 124) << lowered.err; // ended by timeout's SIGTERM
        EXPECT_NE(lowered.err.find("warning: the open-file limit (400) is below the 641 that 1 "
                                   "listeners of 512 connections need: at most 271 connections "
                                   "per listener"),
                  std::string::npos)
            << lowered.err;
        EXPECT_NE(lowered.err.find("cimhost: ready"), std::string::npos) << lowered.err;
        argv[5] = "--nofile=140:140";
        Outcome refused = run(argv, {}, std::chrono::seconds(30));
        EXPECT_EQ(refused.code, 1) << refused.err;
        EXPECT_NE(refused.err.find("the open-file limit (140) leaves room for 11 connections per "
                                   "listener: raise it (LimitNOFILE, ulimit -n) to at least 641"),
                  std::string::npos)
            << refused.err;
    }
    // A malformed password file names its line.
    fs::path bad = dir_ / "bad";
    std::ofstream(bad) << "# logins\nuser:plaintext\n";
    Outcome o = run({tool_path, "serve", "--listen", addr_ + ":5988", "--passwd", bad.string()});
    EXPECT_NE(o.err.find(bad.string() + ":2:"), std::string::npos) << o.err;
}

// The TLS a real client can get (openssl s_client): 1.2 and 1.3 with forward-secret key
// exchanges; older versions and static-RSA suites fail the handshake. A key file others
// can read is refused before anything listens.
TEST_F(WbemcliSecurity, OnlyCurrentForwardSecretTlsAndAnOwnerOnlyKey)
{
    make_certificate();
    serve({"--https", addr_ + ":5989", "--cert", (dir_ / "cert.pem").string(), "--key",
           (dir_ / "key.pem").string(), "--no-auth"});
    struct {
        std::vector<std::string> args;
        bool connects;
    } const cases[] = {
        {{"-tls1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
        {{"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"}, false},
        {{"-tls1_2", "-cipher", "AES128-SHA:@SECLEVEL=0"}, false},
        {{"-tls1_2", "-cipher", "AES256-SHA:@SECLEVEL=0"}, false},
        {{"-tls1_2", "-cipher", "AES128-GCM-SHA256"}, false},
        {{"-tls1_2", "-cipher", "ECDHE-RSA-AES128-GCM-SHA256"}, true},
        {{"-tls1_3"}, true},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"/usr/bin/openssl", "s_client", "-connect",
                                         addr_ + ":5989"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        Outcome o = run(argv, {}, std::chrono::seconds(30), "Q\n");
        const bool connected = o.out.find("Cipher is ") != std::string::npos &&
                               o.out.find("Cipher is (NONE)") == std::string::npos;
        EXPECT_EQ(connected, c.connects) << o.out << o.err;
    }
    EXPECT_EQ(server_->stop(), 0);

    fs::permissions(dir_ / "key.pem", fs::perms::owner_read | fs::perms::owner_write |
                                          fs::perms::group_read | fs::perms::others_read);
    std::vector<std::string> argv = {tool_path, "serve"};
    argv.insert(argv.end(), files_.begin(), files_.end());
    for (const char *a : {"--https", "", "--cert", "", "--key", "", "--no-auth"})
        argv.push_back(a);
    argv[argv.size() - 6] = addr_ + ":5989";
    argv[argv.size() - 4] = (dir_ / "cert.pem").string();
    argv[argv.size() - 2] = (dir_ / "key.pem").string();
    Outcome o = run(argv, {}, std::chrono::seconds(30));
    EXPECT_EQ(o.code, 1);
    EXPECT_NE(o.err.find("private key file " + (dir_ / "key.pem").string() +
                         " has mode 0644: it is readable by group or others and is refused"),
              std::string::npos)
        << o.err;
}

} // namespace
