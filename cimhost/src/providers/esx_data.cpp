#include "esx_data.h"

#include <cimhost/class_repo.h>

#include <cctype>
#include <optional>
#include <sstream>

namespace cimhost::detail {
namespace {

std::string trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// Splits "a", "b" or 1, 2 into element texts; strings unquoted.
bool split_elements(const std::string &text, bool quoted, std::vector<std::string> *out,
                    std::string *why)
{
    size_t i = 0;
    auto skip = [&] {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
    };
    skip();
    if (i == text.size())
        return true;
    while (true) {
        skip();
        std::string el;
        if (quoted) {
            if (i >= text.size() || text[i] != '"') {
                *why = "expected a quoted string";
                return false;
            }
            ++i;
            bool closed = false;
            while (i < text.size()) {
                char c = text[i++];
                if (c == '\\' && i < text.size())
                    el += text[i++];
                else if (c == '"') {
                    closed = true;
                    break;
                } else
                    el += c;
            }
            if (!closed) {
                *why = "unterminated string";
                return false;
            }
        } else {
            size_t end = text.find(',', i);
            el = trim(text.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end == std::string::npos ? text.size() : end;
        }
        out->push_back(el);
        skip();
        if (i >= text.size())
            return true;
        if (text[i] != ',') {
            *why = "expected ',' between values";
            return false;
        }
        ++i;
    }
}

bool parse_line(const std::string &line, EsxLine *out, std::string *why)
{
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "key") {
        out->key = true;
        in >> word;
    }
    bool array = word.size() > 2 && word.compare(word.size() - 2, 2, "[]") == 0;
    std::string type_word = array ? word.substr(0, word.size() - 2) : word;
    auto type = cim_type_from_name(type_word);
    if (!type || *type == CMPI_ref || *type == CMPI_dateTime || *type == CMPI_char16 ||
        *type == CMPI_real32 || *type == CMPI_real64) {
        *why = "unsupported type '" + word + "'";
        return false;
    }
    if (!(in >> out->name)) {
        *why = "property name missing";
        return false;
    }
    std::string rest;
    std::getline(in, rest);
    rest = trim(rest);
    if (rest.empty() || rest[0] != '=') {
        *why = "expected '=' after the property name";
        return false;
    }
    rest = trim(rest.substr(1));
    std::vector<std::string> texts;
    if (!split_elements(rest, *type == CMPI_string, &texts, why))
        return false;
    if (!array && texts.size() != 1) {
        *why = "a scalar takes exactly one value";
        return false;
    }
    std::vector<Value> elements;
    for (const auto &t : texts) {
        auto v = *type == CMPI_string ? std::optional<Value>(Value::string(t))
                                      : value_from_text(t, *type, why);
        if (!v)
            return false;
        elements.push_back(std::move(*v));
    }
    out->value = array ? Value::array(*type, std::move(elements)) : std::move(elements.front());
    return true;
}

} // namespace

bool parse_esx_data(std::istream &in, const std::string &name, EsxData *out, std::string *why)
{
    std::string raw;
    int no = 0;
    while (std::getline(in, raw)) {
        ++no;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        EsxLine l;
        std::string reason;
        if (!parse_line(line, &l, &reason)) {
            *why = name + ":" + std::to_string(no) + ": " + reason;
            return false;
        }
        out->lines.push_back(std::move(l));
    }
    return true;
}

} // namespace cimhost::detail
