// The settings file of `cimhost serve`, read from memory. What it gives the command-line reader
// is checked against the file's own lines: each word names a known setting, a flag stands
// alone, a value is non-empty, has no NUL and no blank at either end, a path went through the
// root's mapping, and each word's place names a line of the file, in order. A refusal names
// its line.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "serve_settings.h"

using namespace cimhost::cli;

namespace {

const char kName[] = "cimhost.conf";
const char kRoot[] = "/R";

// The line number in "cimhost.conf:N", or 0.
long line_of(const std::string &where)
{
    const std::string prefix = std::string(kName) + ":";
    if (where.compare(0, prefix.size(), prefix) != 0 || where.size() == prefix.size())
        return 0;
    char *end = nullptr;
    long n = std::strtol(where.c_str() + prefix.size(), &end, 10);
    return *end == '\0' ? n : 0;
}

bool blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    std::vector<Arg> words;
    std::string why;
    const RootedPath rooted = [](const std::string &p) { return kRoot + p; };
    const bool ok = parse_settings(in, kName, rooted, &words, &why);

    long lines = 0;
    for (char c : text)
        lines += c == '\n';
    lines += !text.empty() && text.back() != '\n';

    if (!ok) {
        const long at = line_of(why.substr(0, why.find(": ")));
        if (at < 1 || at > lines || why.size() <= why.find(": ") + 2)
            std::abort();
        return 0;
    }
    long last = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        const Arg &a = words[i];
        const long at = line_of(a.where);
        if (at < last || at < 1 || at > lines || a.text.compare(0, 2, "--") != 0)
            std::abort();
        last = at;
        const std::string name = a.text.substr(2);
        if (is_flag_setting(name))
            continue;
        if (!is_value_setting(name) || i + 1 >= words.size())
            std::abort();
        const Arg &v = words[++i];
        if (v.where != a.where || v.text.empty() || v.text.find('\0') != std::string::npos ||
            blank(v.text.front()) || blank(v.text.back()))
            std::abort();
        if (is_path_setting(name) && v.text.compare(0, sizeof kRoot - 1, kRoot) != 0)
            std::abort();
        // One setting a line.
        if (i + 1 < words.size() && words[i + 1].where == a.where)
            std::abort();
    }
    return 0;
}
