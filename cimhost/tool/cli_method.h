// Method calls from the command line: "Method" or "Method.p1=v1,p2=v2a,v2b", each argument
// typed by the method's parameter in the class repository. An argument of array type takes
// the texts up to the next "name=" as its elements; a text in double quotes may hold commas.
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/value.h>

#include <string>
#include <vector>

namespace cimhost::cli {

struct MethodCall {
    std::string method;           // as written: providers compare it themselves
    std::vector<NamedValue> args; // in the order written, parameter names as declared
};

// `texts` are the command-line words after the object path, joined with ','. A reference
// argument written without namespace ("Class.Key=\"v\"", as the client takes it) is in
// `name_space`, the target's.
bool parse_method_call(const ClassRepository &repo, const std::string &name_space,
                       const std::string &cls, const std::vector<std::string> &texts,
                       MethodCall *out, std::string *why);

} // namespace cimhost::cli
