// The settings file of `cimhost serve`: one "name = value" a line, read into the same option
// words the command line gives, so that one reader takes both.
#pragma once

#include <functional>
#include <istream>
#include <string>
#include <vector>

namespace cimhost::cli {

// One word of the settings, from the command line (`where` empty) or from a line of the
// configuration file ("file:line").
struct Arg {
    std::string text;
    std::string where;
};

// Maps a path named in the file to the one opened (the installation's root before it).
using RootedPath = std::function<std::string(const std::string &)>;

// The settings text `in`, named `path` in messages, as option words appended to *out. Lines:
// "name = value", or "name" alone (or "name = yes") for no-auth and no-defaults; '#' starts a
// comment line. False with the reason in *why ("path:line: ...").
bool parse_settings(std::istream &in, const std::string &path, const RootedPath &under_root,
                    std::vector<Arg> *out, std::string *why);

// The configuration file at `path`, as parse_settings reads it; also false when it cannot be
// read.
bool read_config(const std::string &path, const RootedPath &under_root, std::vector<Arg> *out,
                 std::string *why);

// The names the file may set: those that take a value, those that are flags, and of the first,
// those that name a path.
bool is_value_setting(const std::string &name);
bool is_flag_setting(const std::string &name);
bool is_path_setting(const std::string &name);

} // namespace cimhost::cli
