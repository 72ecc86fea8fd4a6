/*
 * Helpers for running real servers in tests: file and folder handling, commands run to their end,
 * random text, and finding an address on which a server comes up. The last part works as a pair:
 * loopback_address turns a key and an attempt number into an address, and wait_for_greeting polls
 * it while watching the server process. It reports an address already taken apart from other
 * failures, so a caller can go on to the next attempt. The functions keep no state between calls.
 */
#include "server_util.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"

extern char **environ;

namespace realsrv {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Writes a temporary file in the same folder and renames it over the target, so a reader finds the
// old content or the new, never a part.
bool write_file_atomic(const fs::path &p, std::string_view data, mode_t mode)
{
    fs::path tmp = p;
    tmp += ".tmp" + std::to_string(::getpid());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    // The umask cuts the mode given to open, and a leftover temporary file keeps its old one;
    // fchmod settles both.
    bool ok = ::fchmod(fd, mode) == 0;
    size_t done = 0;
    while (ok && done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A short write is normal and the loop continues from done; a write of nothing counts as
        // failure.
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // close stands first so that it also runs after a failed write.
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), p.c_str()) == 0)
        return true;
    ::unlink(tmp.c_str());
    return false;
}

bool make_dir(const fs::path &dir, mode_t mode, uid_t uid, gid_t gid, std::string &error)
{
    if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        error = "cannot create " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // EEXIST may also mean a file or a link. lstat does not follow links, so a link to a folder is
    // refused.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir.string() + " is not a folder";
        return false;
    }
    // The mode is set after the owner because chown can clear the set-ID bits; chmod also undoes
    // the umask for a new folder.
    if (::chown(dir.c_str(), uid, gid) != 0 || ::chmod(dir.c_str(), mode) != 0) {
        error = "cannot set owner and mode of " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Returns the first folder above dir that is not owned by root, is writable by group or others, or
// cannot be examined; empty when there is none. For /a/b/c it checks /, /a and /a/b, but not
// /a/b/c itself.
std::string unsafe_component(const fs::path &dir)
{
    fs::path p;
    for (const auto &part : fs::absolute(dir).parent_path()) {
        p /= part;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
            return p.string();
    }
    return {};
}

// Returns the exit code, or -1 when the command could not be started or was ended by a signal.
// args[0] must be a path, as posix_spawn does not search PATH.
int run_command(const std::vector<std::string> &args, std::string &output)
{
    output.clear();
    int pipefd[2];
    // Both ends close on exec, while the copies made by dup2 on 1 and 2 stay open in the command.
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return -1;
    std::vector<char *> argv;
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&fa, pipefd[1], 2);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(pipefd[1]);
    // posix_spawn returns the error number itself, so rc is used here and not errno.
    if (rc != 0) {
        ::close(pipefd[0]);
        output = std::string("cannot run ") + args[0] + ": " + std::strerror(rc);
        return -1;
    }
    char buf[4096];
    // Drained before waitpid: a command that fills the pipe would otherwise block while this
    // process waits for it to end.
    for (;;) {
        ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string random_text(size_t n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < n) {
        unsigned char b[64];
        ssize_t got = ::getrandom(b, sizeof b, 0);
        // A failed getrandom gives -1, so this loop is skipped and the outer one tries again. A
        // byte of 247 gives index 61, the last character; 248 to 255 are dropped.
        for (ssize_t i = 0; i < got && out.size() < n; ++i)
            if (b[i] < 248) // 248 = 4 * 62: no letter more likely than another
                out.push_back(alphabet[b[i] % 62]);
    }
    return out;
}

// The same key and attempt give the same address on every run.
std::string loopback_address(std::string_view key, unsigned attempt, int second)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : key)
        h = (h ^ c) * 16777619u;
    for (unsigned char c : std::to_string(attempt))
        h = (h ^ c) * 16777619u;
    // A final mix: FNV-1a alone leaves keys that differ only near their end close together.
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    unsigned third = (h >> 8) & 0xFF;
    // A low byte of 252 gives 253 and 253 wraps to 1, so the last part is never 0, 254 or 255.
    unsigned fourth = (h & 0xFF) % 253 + 1; // 1..253
    return "127." + std::to_string(second) + "." + std::to_string(third) + "." +
           std::to_string(fourth);
}

namespace {

// One connection attempt; the first line the server sends, or "" on any failure.
std::string first_line(const std::string &address, int port, std::chrono::milliseconds wait)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
    std::string line;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) == 0) {
        // One deadline for the whole line, not for each read. Text that came before a time-out or
        // a close is still returned without its newline.
        auto deadline = std::chrono::steady_clock::now() + wait;
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            // The check for time left must come first, as poll takes a negative time-out as no
            // limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[256];
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            line.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return line;
}

} // namespace

// Sets error only when it returns Ready::failed. The token keeps a greeting from some other
// program on that port from counting as ready.
Ready wait_for_greeting(const std::string &address, int port, std::string_view token,
                        ChildProcess &server, const fs::path &log,
                        std::chrono::milliseconds timeout, std::string &error)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Checked before each connection, so a server that has ended is reported at once from its
        // log.
        if (!server.running()) {
            std::string out = read_file(log);
            // The first letter is left out so that both "Address" and "address" match.
            if (out.find("ddress already in use") != std::string::npos ||
                out.find("could not bind listening") != std::string::npos)
                return Ready::address_in_use;
            error = "server ended before it listened:\n" + out;
            return Ready::failed;
        }
        std::string line = first_line(address, port, std::chrono::milliseconds(2000));
        if (line.find(token) != std::string::npos)
            return Ready::yes;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "server did not greet on " + address + ":" + std::to_string(port) + " in time:\n" +
            read_file(log);
    return Ready::failed;
}

} // namespace realsrv
