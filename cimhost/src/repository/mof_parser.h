// MOF reader: turns the text of one MOF file into class declarations. It knows nothing of
// other files; includes and the checks that need the whole repository (superclass known,
// name not taken) are the sink's business, so that a class can derive from one read earlier.
#pragma once

#include "cimhost/class_repo.h"

#include <string>
#include <string_view>

namespace cimhost::mof {

class Sink {
public:
    virtual ~Sink() = default;
    // '#pragma include("path")' at `line`: `path` as written.
    virtual bool on_include(const std::string &path, int line, MofError *err) = 0;
    // A complete class declaration; name_space is already set from the last namespace pragma.
    virtual bool on_class(ClassDecl &&cls, MofError *err) = 0;
    // A qualifier declaration; `file` and `line` are set.
    virtual bool on_qualifier(QualifierDecl &&q, MofError *err) = 0;
};

// Parses `text` (named `file` in errors). Stops at the first error, which goes to `err`.
bool parse(std::string_view text, const std::string &file, Sink &sink, MofError *err);

// Removes the double quotes around a text and resolves its backslash escapes; a text that
// is not quoted comes back unchanged. False when the quotes or an escape are malformed.
bool unquote(std::string_view text, std::string *out);

} // namespace cimhost::mof
