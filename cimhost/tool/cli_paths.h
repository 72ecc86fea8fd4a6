// Object paths and values as the command line writes them.
//
// Input: "[http[s]://[user[:password]@]host[:port]/]namespace:Class[.Key=value,...]"; a
// leading "host:port/" without scheme (as output lines start) is read as the location too.
// Key values are "quoted" (backslash escapes for '"' and '\') or bare; each is typed through
// the class repository by the key property's declared type, so Slot=3 of a uint16 key
// becomes a uint16. A reference key holds a quoted object path of the same form.
// The user and password of the URL are dropped on reading and never shown again, not even
// in error texts.
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/value.h>

#include <string>
#include <string_view>

namespace cimhost::cli {

// The "host:port" that output lines start with; the URL's, or localhost:5988.
struct Location {
    std::string host = "localhost";
    std::string port = "5988";
    std::string prefix() const { return host + ":" + port; }
};

struct Target {
    Location location;
    ObjectPath path;
};

// Reads a command-line object path with an optional URL in front.
bool parse_target(const ClassRepository &repo, std::string_view text, Target *out,
                  std::string *why);

// Reads "[URL/]namespace[:Class]" for the class enumerations (ec, ecn).
bool parse_namespace_target(const ClassRepository &repo, std::string_view text, Target *out,
                            std::string *why);

// Reads an object path without URL ("namespace:Class.keys"); a text wrapped in double quotes
// (as values print references) is unquoted first, and a leading URL or "//host/" is skipped.
bool parse_object_path(const ClassRepository &repo, std::string_view text, ObjectPath *out,
                       std::string *why);

// Makes a host value out of a typed value; references are read as object paths.
bool typed_to_value(const ClassRepository &repo, const TypedValue &typed, Value *out,
                    std::string *why);

// Splits "a,b,\"c,d\"" at the commas outside double quotes; quotes are kept.
std::vector<std::string> split_outside_quotes(std::string_view text);

} // namespace cimhost::cli
