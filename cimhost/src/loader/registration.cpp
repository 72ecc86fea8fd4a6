// Provider registration files: stanzas of
//   [ClassName]
//      provider: <MI name>
//      location: <library name without lib/.so>
//      type: instance method association   (any of them, space separated)
//      namespace: ns1 ns2 ...
//      group: <name>                        (optional)
// '#' starts a comment line. "unload:" lines are accepted and ignored.
#include <cimhost/host.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace cimhost {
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

std::vector<std::string> words(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

bool valid_name(const std::string &s)
{
    if (s.empty())
        return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_'))
            return false;
    return true;
}

struct Parser {
    const std::string &file;
    std::vector<Registration> done;
    Registration cur;
    bool in_stanza = false;
    std::set<std::string> seen;

    Status fail(int line, const std::string &why) const
    {
        return Status::error(CMPI_RC_ERR_FAILED, file + ":" + std::to_string(line) + ": " + why);
    }

    Status finish()
    {
        if (!in_stanza)
            return {};
        const char *missing = nullptr;
        if (!seen.count("provider"))
            missing = "provider";
        else if (!seen.count("location"))
            missing = "location";
        else if (!seen.count("type"))
            missing = "type";
        else if (!seen.count("namespace"))
            missing = "namespace";
        if (missing)
            return fail(cur.line,
                        "stanza [" + cur.class_name + "] lacks a '" + missing + ":' line");
        done.push_back(cur);
        in_stanza = false;
        return {};
    }

    Status line(int no, const std::string &raw)
    {
        std::string text = trim(raw);
        if (text.empty() || text[0] == '#')
            return {};
        if (text[0] == '[') {
            if (text.back() != ']')
                return fail(no, "class header without closing ']'");
            Status st = finish();
            if (!st.ok())
                return st;
            cur = Registration{};
            cur.class_name = trim(text.substr(1, text.size() - 2));
            if (!valid_name(cur.class_name))
                return fail(no, "invalid class name '" + cur.class_name + "'");
            cur.file = file;
            cur.line = no;
            in_stanza = true;
            seen.clear();
            return {};
        }
        size_t colon = text.find(':');
        if (colon == std::string::npos)
            return fail(no, "expected 'key: value', got '" + text + "'");
        std::string key = trim(text.substr(0, colon));
        std::string value = trim(text.substr(colon + 1));
        for (auto &c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!in_stanza)
            return fail(no, "'" + key + ":' outside a [ClassName] stanza");
        if (key == "unload")
            return {};
        if (key != "provider" && key != "location" && key != "type" && key != "namespace" &&
            key != "group")
            return fail(no, "unknown key '" + key + "'");
        if (!seen.insert(key).second)
            return fail(no, "repeated '" + key + ":' line");
        if (value.empty())
            return fail(no, "empty value for '" + key + ":'");
        if (key == "provider" || key == "location" || key == "group") {
            if (!valid_name(value))
                return fail(no, "invalid " + key + " name '" + value + "'");
            (key == "provider"   ? cur.provider
             : key == "location" ? cur.location
                                 : cur.group) = value;
        } else if (key == "type") {
            for (const auto &w : words(value)) {
                if (w == "instance")
                    cur.instance = true;
                else if (w == "method")
                    cur.method = true;
                else if (w == "association")
                    cur.association = true;
                else
                    return fail(no, "unsupported provider type '" + w + "'");
            }
        } else {
            cur.namespaces = words(value);
        }
        return {};
    }
};

} // namespace

Status parse_registration_text(const std::string &text, const std::string &file_name,
                               std::vector<Registration> *out)
{
    Parser p{file_name, {}, {}, false, {}};
    std::istringstream in(text);
    std::string raw;
    int no = 0;
    while (std::getline(in, raw)) {
        Status st = p.line(++no, raw);
        if (!st.ok())
            return st;
    }
    Status st = p.finish();
    if (!st.ok())
        return st;
    if (p.done.empty())
        return p.fail(no, "no [ClassName] stanza");
    out->insert(out->end(), p.done.begin(), p.done.end());
    return {};
}

Status parse_registration_file(const std::string &path, std::vector<Registration> *out)
{
    std::ifstream in(path);
    if (!in)
        return Status::error(CMPI_RC_ERR_FAILED, path + ": cannot open registration file");
    std::stringstream ss;
    ss << in.rdbuf();
    return parse_registration_text(ss.str(), path, out);
}

} // namespace cimhost
