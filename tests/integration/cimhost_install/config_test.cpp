// The settings file of `cimhost serve`: the installed server reads it from its installation,
// paths in it name the installation's files, the command line wins over it, and a line it
// cannot take stops the server with the file and line.
#include "install_root.h"

#include "wbemcli_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

namespace fs = std::filesystem;
using installtest::InstallRoot;
using installtest::write_file;
using wbemtest::Outcome;
using wbemtest::run;

// POSIX leaves the declaration of environ to the program that uses it.
extern char **environ;

namespace {

// The path as the installation sees it; root / kConfig gives the real file in the staging folder.
const std::string kConfig = "/etc/cimhost/cimhost.conf";

class InstalledServeConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.ok());
        // The server needs a class repository and a password file before it can serve. The
        // password goes in on standard input, and it is the one in the default login of ein().
        ASSERT_EQ(run({root.cimhost(), "repository"}).code, 0);
        Outcome p = run({root.cimhost(), "passwd", root / "/etc/cimhost/passwd", "admin"}, {},
                        std::chrono::seconds(60), "secret\n");
        ASSERT_EQ(p.code, 0) << p.err;
        for (const char *d : {"/tmp", "/var/tmp/filestore", "/etc/cim/zyl"})
            fs::create_directories(root / d);
    }
    void TearDown() override { stop(); }

    // The installed server with the providers' root at the installation; waits for "ready"
    // or for its end.
    bool start(const std::vector<std::string> &args)
    {
        // argv owns the strings and cargv only points into them, so argv must not change between
        // here and posix_spawn. Both pointer arrays end with a null pointer, as exec requires.
        std::vector<std::string> argv = {root.cimhost(), "serve"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> cargv;
        for (auto &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The test's own root stands ahead of the inherited environment, so a lookup that takes
        // the first match finds it even if the variable was already set outside.
        std::vector<std::string> env = {"FWUPDATE_ROOT=" + root.path().string()};
        for (char **e = environ; *e; ++e)
            env.emplace_back(*e);
        std::vector<char *> cenv;
        for (auto &e : env)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        log_ = root / "/server.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        // Standard error is the only output kept. O_TRUNC empties the log on each start, so a
        // "ready" from an earlier server in the same test can't be taken for this one's.
        posix_spawn_file_actions_addopen(&fa, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int rc = posix_spawn(&pid_, argv[0].c_str(), &fa, nullptr, cargv.data(), cenv.data());
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0)
            return false;
        // Polls every 10 ms up to 3000 times, about 30 seconds, for the ready line or the end of
        // the process.
        for (int i = 0; i < 3000; ++i) {
            if (log().find("cimhost: ready") != std::string::npos)
                return true;
            int status = 0;
            // waitpid has reaped the process here, so pid_ is cleared and stop() won't signal a
            // number that may belong to another process by then. An end by a signal gives -1 as
            // the exit code.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On a timeout the process still runs and pid_ is kept, so that stop() in TearDown can end
        // it.
        return false;
    }
    void stop()
    {
        // This guard matters beyond saving work: kill() with -1 would signal every process the
        // user may signal.
        if (pid_ <= 0)
            return;
        // SIGTERM gets about 30 seconds to work. A reaped process no longer answers kill(pid_, 0),
        // so success there means it is still running and needs SIGKILL.
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 3000 && waitpid(pid_, &status, WNOHANG) != pid_; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (kill(pid_, 0) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    std::string log() const { return wbemtest::slurp(log_); }
    // The login stands in the URL as "user:password@"; an empty string sends the request without
    // credentials.
    Outcome ein(const std::string &address, const std::string &login = "admin:secret@") const
    {
        return run({wbemtest::wbemcli_path, "ein",
                    "http://" + login + address + ":5988/vmware/esxv2:VMWARE_ESXComputerSystem"});
    }

    InstallRoot root;
    std::string log_;
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

TEST_F(InstalledServeConfig, TheInstalledFileSetsListenersAndLoginsAndTheCommandLineWins)
{
    // The port is the same for every server, so the listeners are told apart by their addresses.
    const std::string a = wbemtest::test_address(0), b = wbemtest::test_address(1);
    // The shipped file names /etc/cimhost/passwd: the installation's own.
    std::string text = wbemtest::slurp(root / kConfig);
    ASSERT_NE(text.find("\npasswd = /etc/cimhost/passwd\n"), std::string::npos) << text;
    // The new line is appended, so the listener of the shipped file stays and the server has to
    // open both.
    write_file(root / kConfig, text + "listen = " + a + ":5988\n");
    ASSERT_TRUE(start({})) << log();
    EXPECT_NE(log().find("listening on " + a + ":5988 (http)"), std::string::npos) << log();
    EXPECT_NE(log().find("listening on 127.0.0.1:5988"), std::string::npos)
        << "the file's two listen lines";
    Outcome ok = ein(a);
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(ok.out, a + ":5988/vmware/esxv2:VMWARE_ESXComputerSystem.CreationClassName="
                          "\"VMWARE_ESXComputerSystem\",Name=\"esx-host-01.lab.local\"\n");
    EXPECT_EQ(ein(a, "admin:wrong@").code, 16);
    // The first server has to end before the next start, which overwrites pid_ and the log.
    stop();

    // --listen on the command line replaces the file's listeners, --no-auth its logins.
    write_file(root / kConfig, "listen = " + a + ":5988\npasswd = /etc/cimhost/passwd\n");
    ASSERT_TRUE(start({"--listen", b + ":5988", "--no-auth"})) << log();
    // The address from the file must not appear in the log at all, which shows that the option
    // replaces the file's listeners and doesn't add to them.
    EXPECT_EQ(log().find(a + ":5988"), std::string::npos) << log();
    EXPECT_EQ(ein(b, "").code, 0);
}

TEST_F(InstalledServeConfig, ALineItCannotTakeStopsTheServerWithFileAndLine)
{
    struct Case {
        std::string text, message;
    };
    const std::string f = root / kConfig;
    const Case cases[] = {
        {"listen = 127.0.0.1:1\nlisen = 127.0.0.1:2\n", f + ":2: unknown setting 'lisen'"},
        {"# logins\npasswd\n", f + ":2: passwd needs a value ('passwd = ...')"},
        {"no-auth = maybe\n", f + ":1: no-auth takes yes or no, not 'maybe'"},
        {"\n\nworkers = 0\n", f + ":3: workers needs a number from 1 to 256"},
        {"root = /tmp\n", f + ":1: unknown setting 'root'"},
        {std::string("listen = 127.0.0.1:5988\npasswd = /etc/cimhost/passwd\0.old\n", 58),
         f + ":2: a NUL byte in the line"},
        {"passwd = /etc\n", "password file " + (root / "/etc") + " is not a regular file"},
        {"passwd = /etc/cimhost/missing\n",
         "cannot read password file " + (root / "/etc/cimhost/missing")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        write_file(f, c.text);
        EXPECT_FALSE(start({}));
        EXPECT_NE(exit_code_, 0);
        EXPECT_NE(log().find("cimhost serve: " + c.message), std::string::npos) << log();
    }
    // A file named on the command line must be there.
    EXPECT_FALSE(start({"--config", root / "/etc/none.conf"}));
    EXPECT_EQ(exit_code_, 2);
    EXPECT_NE(log().find("cimhost serve: cannot read " + (root / "/etc/none.conf")),
              std::string::npos)
        << log();
}

} // namespace
