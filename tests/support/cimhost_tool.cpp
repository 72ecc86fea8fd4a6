#include "cimhost_tool.h"

#include <cctype>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "owners.h"

namespace fwtest {

ToolRun run_cimhost(const std::string &root, const std::vector<std::string> &args)
{
    // The providers' output goes to a log of the test's own, not the user's shared one.
    std::vector<std::string> argv_s = {std::string(FW_BUILD_DIR) + "/bin/cimhost",
                                       "--root",
                                       root,
                                       "--provider-dir",
                                       std::string(FW_BUILD_DIR) + "/lib",
                                       "--provider-log",
                                       root + "/cimhost-provider.log"};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ToolRun run;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    fw::unique_fd read_end(out[0]), write_end(out[1]);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(write_end.get(), STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    write_end.reset();
    if (pid < 0)
        return run;
    char buf[512];
    ssize_t n;
    while ((n = read(read_end.get(), buf, sizeof buf)) > 0)
        run.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::optional<MethodOutput> method_output(const ToolRun &run, const std::string &method)
{
    // `cm` prints one line, as the standard client does: the target's path, "Method: value",
    // then ", Name (type): value" for each out-argument.
    if (run.out.empty() || run.out.back() != '\n')
        return std::nullopt;
    const std::string line = run.out.substr(0, run.out.size() - 1);
    if (line.find('\n') != std::string::npos)
        return std::nullopt;
    const std::string marker = " " + method + ": ";
    const size_t at = line.find(marker);
    // A marker at position 0 means there is no target path before it, so the line is refused.
    if (at == std::string::npos || at == 0)
        return std::nullopt;
    const char *digits = line.c_str() + at + marker.size();
    char *end = nullptr;
    unsigned long v = std::strtoul(digits, &end, 10);
    if (end == digits)
        return std::nullopt;
    MethodOutput out;
    out.return_value = static_cast<uint32_t>(v);

    // Each out-argument starts with ", Name (type): "; a value may itself hold ", ".
    const std::string rest(end);
    // Finds the next out-argument head at or after `from`, returning the position of its ", " and
    // filling in the name and where the value starts; npos if there is none. In ", Job (string):
    // x, y" the second ", " is no head, as no " (" follows "y", so the value is "x, y".
    auto head_at = [&rest](size_t from, size_t *value_from, std::string *name) {
        for (size_t at = rest.find(", ", from); at != std::string::npos;
             at = rest.find(", ", at + 1)) {
            size_t i = at + 2;
            size_t name_end = i;
            while (
                name_end < rest.size() &&
                (std::isalnum(static_cast<unsigned char>(rest[name_end])) || rest[name_end] == '_'))
                ++name_end;
            if (name_end == i || rest.compare(name_end, 2, " (") != 0)
                continue;
            // The type must be one word: a space or parenthesis before the closing "): " marks
            // ordinary value text.
            size_t close = rest.find("): ", name_end + 2);
            if (close == std::string::npos || rest.find_first_of(" ()", name_end + 2) < close)
                continue;
            *value_from = close + 3;
            *name = rest.substr(i, name_end - i);
            return at;
        }
        return std::string::npos;
    };
    size_t value_from = 0;
    std::string name;
    size_t head = head_at(0, &value_from, &name);
    if (rest.empty())
        return out;
    // Text between the number and the first head is refused, so "0x" fails: strtoul stops after
    // the 0 and leaves "x".
    if (head != 0)
        return std::nullopt;
    while (head != std::string::npos) {
        size_t next_value = 0;
        std::string next_name;
        size_t next = head_at(value_from, &next_value, &next_name);
        // A value runs up to the next head, or to the end of the line for the last one.
        const size_t value_to = next == std::string::npos ? rest.size() : next;
        out.out_args.emplace_back(name, rest.substr(value_from, value_to - value_from));
        head = next;
        value_from = next_value;
        name = next_name;
    }
    return out;
}

std::optional<uint32_t> method_return_value(const ToolRun &run, const std::string &method)
{
    auto out = method_output(run, method);
    if (!out || !out->out_args.empty())
        return std::nullopt;
    return out->return_value;
}

} // namespace fwtest
