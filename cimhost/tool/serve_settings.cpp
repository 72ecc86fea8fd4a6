#include "serve_settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>

namespace cimhost::cli {
namespace {

// Settings that take a path: in the configuration file they name the installation's files,
// read under its root like the installation's own paths.
const std::set<std::string> path_settings = {"cert", "key",          "passwd",   "schema",    "mof",
                                             "reg",  "provider-dir", "esx-data", "repository"};
const std::set<std::string> flag_settings = {"no-auth", "no-defaults"};
const std::set<std::string> value_settings = {"listen",
                                              "https",
                                              "cert",
                                              "key",
                                              "tls-priorities",
                                              "passwd",
                                              "workers",
                                              "workers-per-class",
                                              "max-body",
                                              "max-connections",
                                              "max-connections-per-ip",
                                              "idle-timeout",
                                              "request-timeout",
                                              "stop-timeout",
                                              "schema",
                                              "mof",
                                              "reg",
                                              "provider-dir",
                                              "esx-data",
                                              "repository"};

std::string trimmed(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

} // namespace

bool is_value_setting(const std::string &name)
{
    return value_settings.count(name) != 0;
}

bool is_flag_setting(const std::string &name)
{
    return flag_settings.count(name) != 0;
}

bool is_path_setting(const std::string &name)
{
    return path_settings.count(name) != 0;
}

bool parse_settings(std::istream &in, const std::string &path, const RootedPath &under_root,
                    std::vector<Arg> *out, std::string *why)
{
    std::string line;
    for (int no = 1; std::getline(in, line); ++no) {
        const std::string where = path + ":" + std::to_string(no);
        // A NUL would cut the value short where it is used as a C string.
        if (line.find('\0') != std::string::npos) {
            *why = where + ": a NUL byte in the line";
            return false;
        }
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        size_t eq = line.find('=');
        std::string name = trimmed(line.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
        if (flag_settings.count(name)) {
            if (eq != std::string::npos && value != "yes" && value != "no") {
                *why = where + ": " + name + " takes yes or no, not '" + value + "'";
                return false;
            }
            if (value != "no")
                out->push_back({"--" + name, where});
            continue;
        }
        if (!value_settings.count(name)) {
            *why = where + ": unknown setting '" + name + "'";
            return false;
        }
        if (eq == std::string::npos || value.empty()) {
            *why = where + ": " + name + " needs a value ('" + name + " = ...')";
            return false;
        }
        if (path_settings.count(name))
            value = under_root(value);
        out->push_back({"--" + name, where});
        out->push_back({value, where});
    }
    return true;
}

bool read_config(const std::string &path, const RootedPath &under_root, std::vector<Arg> *out,
                 std::string *why)
{
    std::ifstream in(path);
    if (!in) {
        *why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return parse_settings(in, path, under_root, out, why);
}

} // namespace cimhost::cli
