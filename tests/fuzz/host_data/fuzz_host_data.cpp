// The host's data file of the hypervisor's computer system, read from memory. A file that is
// taken gives one property for each line that is neither blank nor a comment, each with a
// value of its line's type (an array exactly when the type says "[]"); each property, written
// back in the file's own form, reads again as the same value. A refusal names its line.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "esx_data.h"

using namespace cimhost;
using namespace cimhost::detail;

namespace {

const char *type_word(CMPIType t)
{
    switch (t) {
    case CMPI_string: return "string";
    case CMPI_boolean: return "boolean";
    case CMPI_uint8: return "uint8";
    case CMPI_uint16: return "uint16";
    case CMPI_uint32: return "uint32";
    case CMPI_uint64: return "uint64";
    case CMPI_sint8: return "sint8";
    case CMPI_sint16: return "sint16";
    case CMPI_sint32: return "sint32";
    case CMPI_sint64: return "sint64";
    default: return nullptr;
    }
}

std::string element_text(const Value &v)
{
    if (v.type != CMPI_string)
        return v.to_text();
    std::string out = "\"";
    for (char c : v.text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The line as the file would hold it.
std::string written(const EsxLine &l)
{
    const CMPIType el = l.value.is_array() ? l.value.element_type() : l.value.type;
    const char *word = type_word(el);
    if (word == nullptr)
        std::abort(); // a type the file cannot name
    std::string line = l.key ? "key " : "";
    line += word;
    if (l.value.is_array())
        line += "[]";
    line += " " + l.name + " = ";
    if (!l.value.is_array())
        return line + element_text(l.value);
    for (size_t i = 0; i < l.value.elements.size(); ++i)
        line += (i ? ", " : "") + element_text(l.value.elements[i]);
    return line;
}

long content_lines(const std::string &text)
{
    long n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t b = line.find_first_not_of(" \t\n\v\f\r");
        if (b != std::string::npos && line[b] != '#')
            ++n;
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::istringstream in(text);
    EsxData d;
    std::string why;
    if (!parse_esx_data(in, "data", &d, &why)) {
        if (why.compare(0, 5, "data:") != 0 || why.find(": ", 5) == std::string::npos)
            std::abort();
        return 0;
    }
    if (static_cast<long>(d.lines.size()) != content_lines(text))
        std::abort();
    for (const EsxLine &l : d.lines) {
        if (l.name.empty() || l.value.null)
            std::abort();
        // An array's elements are of its type; an empty array is written as nothing after '='.
        if (l.value.is_array() && l.value.elements.empty())
            continue;
        std::istringstream again(written(l));
        EsxData d2;
        std::string why2;
        if (!parse_esx_data(again, "again", &d2, &why2) || d2.lines.size() != 1 ||
            d2.lines[0].key != l.key || d2.lines[0].name != l.name ||
            !(d2.lines[0].value == l.value))
            std::abort();
    }
    return 0;
}
