#include "cimhost_tool.h"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "owners.h"

namespace fwtest {

ToolRun run_cimhost(const std::string &root, const std::vector<std::string> &args)
{
    std::vector<std::string> argv_s = {std::string(FW_BUILD_DIR) + "/bin/cimhost", "--root", root,
                                       "--provider-dir", std::string(FW_BUILD_DIR) + "/lib"};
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
    // `cm` prints "Method: value", then one "Name=value" line per out-argument.
    std::istringstream lines(run.out);
    std::string line;
    const std::string prefix = method + ": ";
    if (!std::getline(lines, line) || line.rfind(prefix, 0) != 0)
        return std::nullopt;
    const char *digits = line.c_str() + prefix.size();
    char *end = nullptr;
    unsigned long v = std::strtoul(digits, &end, 10);
    if (end == digits || *end != '\0')
        return std::nullopt;
    MethodOutput out;
    out.return_value = static_cast<uint32_t>(v);
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return std::nullopt;
        out.out_args.emplace_back(line.substr(0, eq), line.substr(eq + 1));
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
