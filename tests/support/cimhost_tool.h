// The cimhost tool run as a separate process over the built providers, and the reading of its
// output. Every provider test that drives the tool reads it through here, so a change of the
// tool's options or output is met in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fwtest {

struct ToolRun {
    int exit_code = -1; // -1 when the tool did not run or did not exit normally
    std::string out;    // its standard output
};

// `cimhost --root <root> --provider-dir <build>/lib <args...>`.
ToolRun run_cimhost(const std::string &root, const std::vector<std::string> &args);

// What a `cm` run printed: the return value of `method` and its out-arguments (name, value
// text, as printed); nullopt when the output is not that one line, or holds anything else.
struct MethodOutput {
    uint32_t return_value = 0;
    std::vector<std::pair<std::string, std::string>> out_args;
};
std::optional<MethodOutput> method_output(const ToolRun &run, const std::string &method);

// The return value alone, for a method without out-arguments; nullopt otherwise.
std::optional<uint32_t> method_return_value(const ToolRun &run, const std::string &method);

} // namespace fwtest
