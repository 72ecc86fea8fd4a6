/*
 * Starts the tool and the client as child processes with their standard streams tied to files,
 * then polls for their end without blocking. run() and Server both go through spawn() and turn a
 * wait status into one number with decode(), but run() reaps its child before it returns, while
 * Server keeps the pid until the process is seen to end. Output is read back from the files with
 * slurp(), so a child that prints a lot can't stall on a full pipe. The other helpers derive a
 * loopback address from the running test and shape text for comparison.
 */
#include "wbemcli_env.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace wbemtest {

const std::string tool_path = FW_BUILD_DIR "/bin/cimhost";
const std::string wbemcli_path = "/usr/bin/wbemcli";

// A file that can't be opened gives an empty string, just as an empty file does.
std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

namespace {

// Returns the child's pid, which the caller must reap, or -1 when posix_spawn reports an error.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const std::string &in, const std::string &out, const std::string &err)
{
    // The extra entries come first, so a getenv that takes the first match, as glibc's does, finds
    // them before an inherited entry of the same name.
    std::vector<std::string> env_texts = env;
    for (char **e = environ; *e; ++e)
        env_texts.emplace_back(*e);
    std::vector<char *> envp, cargv;
    // Pointers are taken only once env_texts is complete, since growing the vector could move the
    // strings and leave them dangling.
    for (auto &e : env_texts)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // Programs name themselves after argv[0]: the plain name, as a shell would give it.
    const std::string name = fs::path(argv[0]).filename().string();
    cargv.push_back(const_cast<char *>(name.c_str()));
    for (size_t i = 1; i < argv.size(); ++i)
        cargv.push_back(const_cast<char *>(argv[i].c_str()));
    cargv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// A child ended by SIGKILL (9) gives 137, as in a shell.
int decode(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string temp_dir()
{
    char tmpl[] = "/tmp/wbemtest-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "/tmp";
}

} // namespace

Outcome run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            std::chrono::seconds limit, const std::string &input)
{
    const fs::path dir = temp_dir();
    const std::string in = input.empty() ? "/dev/null" : (dir / "in").string();
    // The temporary stream is closed at the end of this statement, so the whole input is on disk
    // before the child opens it.
    if (!input.empty())
        std::ofstream(dir / "in") << input;
    Outcome r;
    pid_t pid = spawn(argv, env, in, (dir / "out").string(), (dir / "err").string());
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        fs::remove_all(dir);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.code = decode(status);
            break;
        }
        // On a timeout the code stays -1, but what the child wrote until then is still returned.
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << argv[0] << " did not end within " << limit.count() << " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    r.out = slurp(dir / "out");
    r.err = slurp(dir / "err");
    fs::remove_all(dir);
    return r;
}

// Must be called while a test is running, because current_test_info() is null otherwise.
std::string test_address(int salt)
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(FW_BUILD_DIR) + ":" + info->test_suite_name() + "." +
                       info->name() + ":" + std::to_string(salt);
    // FNV-1a gives the same address on each run of the same test. For h = 0x12345678 the octets
    // are 66 + 0, 0x56 = 86 and 0x1234 % 248 + 2 = 198, so 127.66.86.198.
    uint32_t h = 2166136261u;
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    // 127.66-127.69 are this suite's; 2..249 in the last octet.
    return "127." + std::to_string(66 + (h & 3)) + "." + std::to_string((h >> 8) & 0xFF) + "." +
           std::to_string(((h >> 16) % 248) + 2);
}

Server::Server(const fs::path &dir, const std::vector<std::string> &args,
               const std::vector<std::string> &env)
    : log_path_(dir / "server.log")
{
    std::vector<std::string> argv = {tool_path, "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, env, "/dev/null", (dir / "server.out").string(), log_path_.string());
    if (pid_ < 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // The log is read before the exit check, so a process that reports ready and then ends at
        // once still counts as ready.
        if (log().find("cimhost: ready") != std::string::npos) {
            ready_ = true;
            return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = decode(status);
            // Clearing the pid keeps stop() from signalling a process that is already reaped; it
            // returns the stored status instead.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Server::log() const
{
    return slurp(log_path_);
}

// Can be called again, as the destructor does after an explicit stop: once the child is reaped,
// only the stored status is returned. The loop allows 3000 waits of 10 ms, about 30 s, before
// SIGKILL.
int Server::stop()
{
    if (pid_ < 0)
        return status_;
    kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 3000; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = decode(status);
            pid_ = -1;
            return status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = -1;
    return status_;
}

Server::~Server()
{
    stop();
}

std::string as_tool_prints(std::string text, const std::string &prefix,
                           const std::vector<std::string> &namespaces)
{
    for (const auto &ns : namespaces) {
        const std::string at = prefix + "/" + ns;
        for (size_t pos = text.find(at); pos != std::string::npos; pos = text.find(at, pos + 1)) {
            size_t after = pos + at.size();
            // With prefix "//h" and namespace "root/x", "//h/root/xFoo" becomes "//h/root/x:Foo".
            // A ':' already there, a '/' leading further down, or the end of the text is left
            // alone.
            if (after < text.size() && text[after] != ':' && text[after] != '/')
                text.insert(after, ":");
        }
    }
    for (size_t pos = text.find("* wbemcli:"); pos != std::string::npos;
         pos = text.find("* wbemcli:", pos))
        text.replace(pos, 10, "* cimhost:");
    return text;
}

} // namespace wbemtest
