/*
 * Runs the simulator as a child process and talks to it through files and a Unix socket under
 * <root>/qbxsim. The constructor clears the old ready file, writes the scenario, forks, and polls
 * until the ready file lists devices or the child exits. After that control() sends commands over
 * the socket, while events() and wait_for_events() reread the event log. pid_ is positive only
 * while there is a child to reap; stop() relies on this, and both the destructor and a start that
 * timed out end there.
 */
#include "sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace fwtest {
namespace {

// The pause between two looks while waiting for readiness, for events or for the child's exit.
constexpr auto kPollStep = std::chrono::milliseconds(20);
// How long the child has to end after SIGTERM before stop() sends SIGKILL.
constexpr auto kStopGrace = std::chrono::seconds(5);

// Closes its descriptor on every return path, which the many early returns below depend on. It
// cannot be copied, since two owners would close the same number twice; a negative value means
// there is nothing to close.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// The quoted strings inside the "devices" array of the ready file.
std::vector<std::string> ready_devices(const std::string &ready)
{
    std::vector<std::string> out;
    auto at = ready.find("\"devices\"");
    if (at == std::string::npos)
        return out;
    // A file caught half written has no ']' yet and gives an empty list, which makes the
    // constructor look again.
    auto open = ready.find('[', at);
    auto close = ready.find(']', at);
    if (open == std::string::npos || close == std::string::npos)
        return out;
    // Takes quotes in pairs up to the ']': ["/r/dev/ipmi0", "/r/dev/ipmi1"] gives two paths. The
    // names must hold no ']' and no escaped quote.
    size_t pos = open;
    while (true) {
        auto q1 = ready.find('"', pos + 1);
        if (q1 == std::string::npos || q1 > close)
            break;
        auto q2 = ready.find('"', q1 + 1);
        if (q2 == std::string::npos || q2 > close)
            break;
        out.push_back(ready.substr(q1 + 1, q2 - q1 - 1));
        pos = q2;
    }
    return out;
}

// Finds the raw value text of a top-level key of a flat JSON object.
std::optional<std::string> raw_field(const std::string &line, const std::string &key)
{
    // Only keys at depth 1 match, so in {"a": {"ok": 1}, "ok": true} the inner "ok" is passed over
    // and the result is true.
    int depth = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            size_t end = i + 1;
            // A backslash is skipped together with the character after it, so \" does not end the
            // string. The step of two can pass the end of the line, hence the >= in the check
            // below.
            while (end < line.size() && line[end] != '"')
                end += (line[end] == '\\') ? 2 : 1;
            if (end >= line.size())
                return std::nullopt;
            std::string name = line.substr(i + 1, end - i - 1);
            size_t after = end + 1;
            while (after < line.size() && line[after] == ' ')
                ++after;
            // The colon tells a key from a value: in {"kind": "ok", "ok": true} the first "ok" is
            // followed by a comma and is not taken.
            if (depth == 1 && after < line.size() && line[after] == ':' && name == key) {
                size_t v = after + 1;
                while (v < line.size() && line[v] == ' ')
                    ++v;
                size_t e = v;
                if (e < line.size() && line[e] == '"') {
                    ++e;
                    while (e < line.size() && line[e] != '"')
                        e += (line[e] == '\\') ? 2 : 1;
                    // The quotes stay on, so that callers can tell the string "12" from the number
                    // 12.
                    return line.substr(v, e + 1 - v);
                }
                // Ends at the first comma or closing brace, which fits numbers, true, false and
                // null but not nested arrays or objects.
                while (e < line.size() && line[e] != ',' && line[e] != '}')
                    ++e;
                return line.substr(v, e - v);
            }
            // Jumps past the whole string, so braces and brackets inside it do not change the
            // depth.
            i = end;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> json_string_field(const std::string &line, const std::string &key)
{
    auto raw = raw_field(line, key);
    if (!raw || raw->size() < 2 || (*raw)[0] != '"')
        return std::nullopt;
    std::string out;
    // Walks between the outer quotes. An escape loses its backslash and keeps the next character
    // as it stands: a\"b gives a"b, and \n gives the letter n.
    for (size_t i = 1; i + 1 < raw->size(); ++i) {
        if ((*raw)[i] == '\\' && i + 2 < raw->size())
            ++i;
        out += (*raw)[i];
    }
    return out;
}

std::optional<long long> json_int_field(const std::string &line, const std::string &key)
{
    auto raw = raw_field(line, key);
    if (!raw || raw->empty())
        return std::nullopt;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like one of its own.
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(raw->c_str(), &end, 10);
    // The whole text must be a number: "true", "1.5" and a quoted "12" give no value, and neither
    // does one too large for long long.
    if (errno != 0 || end == raw->c_str() || *end != '\0')
        return std::nullopt;
    return v;
}

SimProcess::SimProcess(std::string root, const std::string &scenario_json,
                       std::chrono::milliseconds ready_timeout)
    : root_(std::move(root)), own_dir_(root_ + "/qbxsim")
{
    ::mkdir(root_.c_str(), 0755);
    // An existing folder is accepted, so a second simulator can be started under the same root
    // after the first has stopped.
    if (::mkdir(own_dir_.c_str(), 0755) != 0 && errno != EEXIST) {
        error_ = "cannot create " + own_dir_ + ": " + std::strerror(errno);
        return;
    }
    const std::string scenario_path = own_dir_ + "/scenario.json";
    const std::string output_path = own_dir_ + "/output.log";
    // Removed before the start; otherwise the file of an earlier run would pass for this child's
    // and the constructor would return too soon.
    const std::string ready_path = own_dir_ + "/ready";
    ::unlink(ready_path.c_str());
    if (!scenario_json.empty() && !write_file(scenario_path, scenario_json)) {
        error_ = "cannot write " + scenario_path;
        return;
    }

    // Everything the child needs is prepared before fork: after it only exec-safe calls.
    std::vector<std::string> args = {"/usr/bin/python3", FWTEST_SIM_SCRIPT, "--root", root_};
    if (!scenario_json.empty()) {
        args.push_back("--scenario");
        args.push_back(scenario_path);
    }
    // These pointers lead into the strings of args, so args must not change from here until execv.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // O_CLOEXEC closes these two at exec, while the copies dup2 makes on 0, 1 and 2 stay open.
    // Appending keeps the output of an earlier run in the same root.
    Fd out(::open(output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    Fd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (out.get() < 0 || devnull.get() < 0) {
        error_ = "cannot open the simulator's output file";
        return;
    }
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, its death signal will not come; a changed
        // parent id shows this, and the child leaves by itself.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(devnull.get(), 0);
        ::dup2(out.get(), 1);
        ::dup2(out.get(), 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }

    const auto deadline = std::chrono::steady_clock::now() + ready_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Notices a child that failed at once, for example because execv found no interpreter
        // (status 127), instead of waiting out the time-out. The child is reaped here, so pid_ is
        // cleared to keep stop() from signalling a number that may be in use again.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            error_ = "simulator exited (" + std::to_string(exit_status_) + "): " + output();
            return;
        }
        struct stat st {};
        if (::stat(ready_path.c_str(), &st) == 0) {
            devices_ = ready_devices(read_file(ready_path));
            // The file may exist before its content is complete, so only a list with devices
            // counts as ready.
            if (!devices_.empty()) {
                ready_ = true;
                return;
            }
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // The child is still running at this point: its output goes into the message first, then
    // stop() ends it.
    error_ = "simulator not ready in time: " + output();
    stop();
}

SimProcess::~SimProcess()
{
    stop();
}

std::string SimProcess::device(int n) const
{
    // A node the simulator did not list still gets the default path, so a test can name a device
    // that is not there.
    if (n >= 0 && static_cast<size_t>(n) < devices_.size())
        return devices_[n];
    return root_ + "/dev/ipmi" + std::to_string(n);
}

std::string SimProcess::event_log_path() const
{
    return own_dir_ + "/events.jsonl";
}
std::string SimProcess::control_path() const
{
    return own_dir_ + "/control.sock";
}
std::string SimProcess::output() const
{
    return read_file(own_dir_ + "/output.log");
}

std::string SimProcess::control(const std::string &json_command,
                                std::chrono::milliseconds timeout) const
{
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (s.get() < 0)
        return {};
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = control_path();
    // sun_path is a fixed array, 108 bytes on Linux, and needs room for the terminating zero: 107
    // characters fit, 108 do not.
    if (path.size() >= sizeof(addr.sun_path))
        return {};
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(s.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0)
        return {};
    std::string line = json_command;
    if (line.empty() || line.back() != '\n')
        line += '\n';
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a connection closed by the simulator into an error return; a SIGPIPE
        // would end the test process. send may take only part of the line, so the loop goes on
        // from sent.
        ssize_t n = ::send(s.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        sent += static_cast<size_t>(n);
    }
    std::string reply;
    // One deadline covers the whole reply, and each poll gets only what is left of it, so a reply
    // that trickles in cannot stretch the wait. The time starts after the command is sent.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (reply.empty() || reply.back() != '\n') {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd pfd{s.get(), POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return {};
        char buf[4096];
        ssize_t n = ::recv(s.get(), buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR)
            continue;
        // When the simulator closes the connection, what has arrived so far is returned even
        // without a newline.
        if (n <= 0)
            break;
        reply.append(buf, static_cast<size_t>(n));
    }
    while (!reply.empty() && (reply.back() == '\n' || reply.back() == '\r'))
        reply.pop_back();
    return reply;
}

bool SimProcess::control_ok(const std::string &json_command) const
{
    auto reply = control(json_command);
    auto ok = raw_field(reply, "ok");
    // An empty reply has no "ok" field, so a control socket that cannot be reached gives false as
    // well.
    return ok && *ok == "true";
}

std::vector<std::string> SimProcess::events(const std::string &kind) const
{
    std::vector<std::string> out;
    std::string text = read_file(event_log_path());
    // A last line without its newline is still being written.
    auto complete = text.rfind('\n');
    // "a\nb" is cut to "a\n", and a text without any newline to nothing; the rest is picked up by
    // a later call.
    text.resize(complete == std::string::npos ? 0 : complete + 1);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // A line without a "kind" field has no value to compare, counts as different and is left
        // out when a kind is asked for.
        if (!kind.empty() && json_string_field(line, "kind") != kind)
            continue;
        out.push_back(line);
    }
    return out;
}

bool SimProcess::wait_for_events(const std::string &kind, size_t count, const std::string &needle,
                                 std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Starts from zero in each round because events() returns the whole log again. The log is
        // read before the deadline is checked, so even a zero time-out gets one look.
        size_t seen = 0;
        for (const auto &line : events(kind)) {
            if (needle.empty() || line.find(needle) != std::string::npos)
                ++seen;
        }
        if (seen >= count)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollStep);
    }
}

int SimProcess::stop()
{
    // Makes a second call harmless: it returns the stored status. It also keeps -1 away from
    // kill(), which would signal every process the user may signal.
    if (pid_ <= 0)
        return exit_status_;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    while (true) {
        pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal has no exit status and gives -1.
            exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // An error other than an interruption, such as no such child, would repeat forever, so the
        // wait ends here.
        if (r < 0 && errno != EINTR) {
            exit_status_ = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait may block; it is only repeated
            // when a signal interrupts it.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            exit_status_ = -1;
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
    // The child is gone and its number may be given to another process, so it must not be kept for
    // a later stop().
    pid_ = -1;
    ready_ = false;
    return exit_status_;
}

} // namespace fwtest
