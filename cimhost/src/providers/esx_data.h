// The host's own data file of the hypervisor's computer system: one property a line,
//
//   [key] TYPE[[]] Name = VALUE[, VALUE...]
//
// with '#' starting a comment line. Types: string, boolean, uint8/16/32/64, sint8/16/32/64, and
// arrays of these ("[]"); strings are double-quoted, '\\' escaping the next character.
#pragma once

#include <cimhost/value.h>

#include <istream>
#include <string>
#include <vector>

namespace cimhost::detail {

struct EsxLine {
    bool key = false;
    std::string name;
    Value value;
};

struct EsxData {
    std::vector<EsxLine> lines;
    bool has_instance() const
    {
        for (const auto &l : lines)
            if (l.key)
                return true;
        return false;
    }
};

// The lines of `in` (named `name` in messages) appended to *out. False at the first line that
// is not understood, with "name:line: reason" in *why.
bool parse_esx_data(std::istream &in, const std::string &name, EsxData *out, std::string *why);

} // namespace cimhost::detail
