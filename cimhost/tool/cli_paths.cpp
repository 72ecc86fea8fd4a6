// Reading object paths and typed values from the command line.
#include "cli_paths.h"

#include <cctype>

namespace cimhost::cli {
namespace {

// References inside references deeper than this are refused rather than followed.
constexpr int max_reference_depth = 8;

// The cast keeps bytes above 127 from reaching isalnum as negative values, for which its behaviour
// is undefined.
bool is_name_char(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool valid_name(std::string_view s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!is_name_char(c))
            return false;
    return true;
}

// Names joined by single slashes: root/cimv2 passes, while /root, root/ and root//cimv2 are
// refused. Unlike a class name, a part may start with a digit.
bool valid_namespace(std::string_view s)
{
    if (s.empty() || s.front() == '/' || s.back() == '/')
        return false;
    for (char c : s)
        if (!is_name_char(c) && c != '/')
            return false;
    return s.find("//") == std::string_view::npos;
}

// Only s is lowered, so the prefix must be given in lower case or it can never match.
bool starts_with_ci(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i])
            return false;
    return true;
}

// Skips "http://", "https://" or "//" with the authority after it; fills the location.
// The authority's user information is dropped here.
bool strip_url(std::string_view *text, Location *loc, std::string *why)
{
    // Works on a copy of the view. *text and *loc are written at the very end, so both stay
    // unchanged when there is no URL part or when an error is reported.
    std::string_view s = *text;
    bool https = false;
    if (starts_with_ci(s, "http://")) {
        s.remove_prefix(7);
    } else if (starts_with_ci(s, "https://")) {
        s.remove_prefix(8);
        https = true;
    } else if (s.substr(0, 2) == "//") {
        s.remove_prefix(2);
    } else {
        // "host:port/..." as printed paths begin; a namespace never holds ':'.
        size_t colon = s.find(':'), slash = s.find('/');
        // For h:5988/root:C the colon is at 1 and the slash at 6, so the text may begin with a
        // host. In root/cimv2:C the slash comes first, so this is a plain path and is left alone.
        if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon ||
            colon == 0 || slash == colon + 1)
            return true;
        // Anything but digits between ':' and '/' means the ':' ended a namespace, as in
        // n:C.K="a/b", where the slash lies inside a key value.
        for (char c : s.substr(colon + 1, slash - colon - 1))
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return true;
        for (char c : s.substr(0, colon))
            if (!is_name_char(c) && c != '.' && c != '-')
                return true;
    }
    size_t slash = s.find('/');
    if (slash == std::string_view::npos) {
        *why = "URL without a namespace and class after the host";
        return false;
    }
    std::string_view authority = s.substr(0, slash);
    // The last '@' is taken, so a password that itself contains '@' is dropped whole and does not
    // leak into the host.
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority, port;
    size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) {
            *why = "URL with an empty port";
            return false;
        }
        for (char c : port)
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                *why = "URL port '" + std::string(port) + "' is not a number";
                return false;
            }
        // The length test comes first: with at most five digits, already checked to be digits,
        // stoul can neither overflow nor throw. 65535 passes, 65536 does not.
        if (port.size() > 5 || std::stoul(std::string(port)) < 1 ||
            std::stoul(std::string(port)) > 65535) {
            *why = "URL port '" + std::string(port) + "' is out of range";
            return false;
        }
    }
    if (host.empty()) {
        *why = "URL without a host";
        return false;
    }
    for (char c : host)
        if (!is_name_char(c) && c != '.' && c != '-') {
            *why = "URL host '" + std::string(host) + "' is malformed";
            return false;
        }
    loc->host.assign(host);
    // Without a port, https gets 5989 and the other forms 5988. The port is kept as text, exactly
    // as written.
    loc->port = port.empty() ? (https ? "5989" : "5988") : std::string(port);
    s.remove_prefix(slash + 1);
    *text = s;
    return true;
}

// A quoted text starting at s[0] == '"': its length including both quotes, 0 if unterminated.
size_t quoted_length(std::string_view s)
{
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') {
            // Skips the escaped character, so an escaped quote does not end the text: "a\"b" has
            // length 6. A backslash as the last character runs the loop out and gives 0.
            ++i;
        } else if (s[i] == '"') {
            return i + 1;
        }
    }
    return 0;
}

// Declared ahead because paths and values recurse into each other: a key may be a reference, whose
// text is again an object path.
bool parse_path_at_depth(const ClassRepository &repo, std::string_view text, ObjectPath *out,
                         std::string *why, int depth);

} // namespace

bool parse_namespace_target(const ClassRepository &repo, std::string_view text, Target *out,
                            std::string *why)
{
    Target t;
    std::string_view s = text;
    if (!strip_url(&s, &t.location, why))
        return false;
    size_t colon = s.find(':');
    std::string_view ns = s.substr(0, colon);
    if (!valid_namespace(ns)) {
        *why = "malformed namespace '" + std::string(ns) + "'";
        return false;
    }
    t.path.name_space.assign(ns);
    if (colon != std::string_view::npos) {
        std::string_view cls = s.substr(colon + 1);
        if (!valid_name(cls)) {
            *why = "malformed class name '" + std::string(cls) + "'";
            return false;
        }
        if (!repo.find_class(cls)) {
            *why = "unknown class " + std::string(cls);
            return false;
        }
        // As written: a class name in another letter case is for the provider to refuse.
        t.path.class_name.assign(cls);
    }
    *out = std::move(t);
    return true;
}

namespace {

// Turns typed scalars into a Value. `depth` is that of the path holding the value, 0 at the top,
// and is raised only when a reference is opened.
bool typed_to_value_at_depth(const ClassRepository &repo, const TypedValue &typed, Value *out,
                             std::string *why, int depth)
{
    const CMPIType elem = typed.type.element();
    // Shared by the scalar and the array case. The element type decides which field of TypedScalar
    // is read, so the scalars must have been typed for this same type.
    auto scalar = [&](const TypedScalar &s, Value *v) -> bool {
        switch (elem) {
        case CMPI_boolean: *v = Value::boolean_value(s.b); return true;
        case CMPI_uint8:
        case CMPI_uint16:
        case CMPI_uint32:
        case CMPI_uint64:
        case CMPI_char16: *v = Value::uint_value(elem, s.u); return true;
        case CMPI_sint8:
        case CMPI_sint16:
        case CMPI_sint32:
        case CMPI_sint64: *v = Value::sint_value(elem, s.s); return true;
        case CMPI_real32:
        case CMPI_real64: *v = Value::real_value(elem, s.r); return true;
        case CMPI_string:
        case CMPI_chars: *v = Value::string(s.text); return true;
        case CMPI_dateTime: *v = Value::datetime(s.text); return true;
        case CMPI_ref: {
            // Bounds the recursion for input that nests references. A path at depth 0 may hold a
            // reference parsed at depth 1, and so on down to depth 8; a reference inside that last
            // path is refused.
            if (depth >= max_reference_depth) {
                *why = "references nested too deeply";
                return false;
            }
            ObjectPath p;
            if (!parse_path_at_depth(repo, s.text, &p, why, depth + 1))
                return false;
            *v = Value::reference(p);
            return true;
        }
        default:
            *why = "values of type " + cim_type_name(elem) + " cannot be given on the command line";
            return false;
        }
    };
    // An empty element list is valid here and gives an empty array that still carries its element
    // type. A scalar, in contrast, must have exactly one element.
    if (typed.type.is_array()) {
        std::vector<Value> elements;
        for (const auto &s : typed.elements) {
            Value v;
            if (!scalar(s, &v))
                return false;
            elements.push_back(std::move(v));
        }
        *out = Value::array(elem, std::move(elements));
        return true;
    }
    if (typed.elements.size() != 1) {
        *why = "a scalar needs exactly one value";
        return false;
    }
    return scalar(typed.elements[0], out);
}

bool parse_path_at_depth(const ClassRepository &repo, std::string_view text, ObjectPath *out,
                         std::string *why, int depth)
{
    std::string unquoted;
    if (!text.empty() && text.front() == '"') {
        TypedScalar s;
        if (!type_scalar_text(CMPI_string, text, &s, why))
            return false;
        unquoted = std::move(s.text);
        text = unquoted;
    }
    Location ignored;
    if (!strip_url(&text, &ignored, why))
        return false;

    // namespace ':' Class: the namespace ends at the first ':' (a namespace holds none).
    size_t colon = text.find(':');
    size_t stop = text.find_first_of(".=\"");
    if (colon == std::string_view::npos || (stop != std::string_view::npos && stop < colon)) {
        *why = "object path '" + std::string(text) + "' does not start with namespace:Class";
        return false;
    }
    ObjectPath path;
    path.name_space.assign(text.substr(0, colon));
    if (!valid_namespace(path.name_space)) {
        *why = "malformed namespace '" + path.name_space + "'";
        return false;
    }
    std::string_view rest = text.substr(colon + 1);
    size_t dot = rest.find('.');
    std::string_view cls = rest.substr(0, dot);
    if (!valid_name(cls)) {
        *why = "malformed class name '" + std::string(cls) + "'";
        return false;
    }
    const ClassDecl *decl = repo.find_class(cls);
    if (!decl) {
        *why = "unknown class " + std::string(cls);
        return false;
    }
    path.class_name.assign(cls);
    if (dot == std::string_view::npos) {
        *out = std::move(path);
        return true;
    }
    std::string_view keys = rest.substr(dot + 1);
    if (keys.empty()) {
        *why = "no keys after '.' in object path of " + path.class_name;
        return false;
    }
    const auto key_names = repo.keys(path.class_name);
    while (!keys.empty()) {
        size_t eq = keys.find('=');
        if (eq == std::string_view::npos) {
            *why = "key '" + std::string(keys.substr(0, keys.find(','))) +
                   "' without '=' in object path";
            return false;
        }
        std::string_view name = keys.substr(0, eq);
        if (!valid_name(name)) {
            *why = "malformed key name '" + std::string(name) + "'";
            return false;
        }
        keys.remove_prefix(eq + 1);
        std::string_view value_text;
        if (!keys.empty() && keys.front() == '"') {
            size_t len = quoted_length(keys);
            if (len == 0) {
                *why = "unterminated quoted value of key " + std::string(name);
                return false;
            }
            value_text = keys.substr(0, len);
            keys.remove_prefix(len);
        } else {
            size_t comma = keys.find(',');
            value_text = keys.substr(0, comma);
            keys.remove_prefix(comma == std::string_view::npos ? keys.size() : comma);
        }
        if (!keys.empty()) {
            if (keys.front() != ',' || keys.size() == 1) {
                *why = "expected ',' and another key after the value of key " + std::string(name);
                return false;
            }
            keys.remove_prefix(1);
        }
        const PropertyDecl *prop = repo.find_property(path.class_name, name);
        bool is_key = false;
        for (const auto &k : key_names)
            if (prop && k == prop->name)
                is_key = true;
        if (!prop || !is_key) {
            *why = std::string(name) + " is not a key of class " + path.class_name;
            return false;
        }
        if (path.key(prop->name)) {
            *why = "key " + prop->name + " given twice";
            return false;
        }
        TypedValue typed;
        if (!type_value_texts(prop->type, {std::string(value_text)}, &typed, why)) {
            *why = "key " + prop->name + ": " + *why;
            return false;
        }
        Value v;
        if (!typed_to_value_at_depth(repo, typed, &v, why, depth)) {
            *why = "key " + prop->name + ": " + *why;
            return false;
        }
        path.set_key(prop->name, std::move(v));
    }
    *out = std::move(path);
    return true;
}

} // namespace

bool parse_object_path(const ClassRepository &repo, std::string_view text, ObjectPath *out,
                       std::string *why)
{
    return parse_path_at_depth(repo, text, out, why, 0);
}

namespace {

// The user information of a URL-like text ("user:password" before '@'), empty if none.
std::string user_info(std::string_view text)
{
    size_t start = text.find("://");
    start = start == std::string_view::npos ? 0 : start + 3;
    size_t slash = text.find('/', start);
    std::string_view authority =
        text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    size_t at = authority.rfind('@');
    return at == std::string_view::npos ? std::string() : std::string(authority.substr(0, at));
}

void replace_all(std::string *s, const std::string &what, const std::string &with)
{
    // An empty search text would match at every position, and the loop below would go on inserting
    // without end.
    if (what.empty())
        return;
    // The search resumes behind the inserted text, so a replacement that contains `what` is not
    // replaced again: masking "*" by "***" still ends.
    for (size_t pos = s->find(what); pos != std::string::npos;
         pos = s->find(what, pos + with.size()))
        s->replace(pos, what.size(), with);
}

} // namespace

bool parse_target(const ClassRepository &repo, std::string_view text, Target *out, std::string *why)
{
    Target t;
    // Copied before strip_url moves the view past the authority, because the user information must
    // be found again if parsing fails.
    const std::string original(text);
    bool ok =
        strip_url(&text, &t.location, why) && parse_path_at_depth(repo, text, &t.path, why, 0);
    if (!ok) {
        // An error text may quote the input; the credentials in it are not shown.
        std::string info = user_info(original);
        // The whole "user:password" goes first; masking the password before it would break that
        // match and leave the user name standing.
        replace_all(why, info, "***");
        size_t colon = info.find(':');
        // The reason may quote the part behind the first ':' alone. u:pw@h/n:C is not taken as a
        // URL, so pw@h/n:C is reported as a malformed class name without the u: in front.
        if (colon != std::string::npos)
            replace_all(why, info.substr(colon + 1), "***");
        return false;
    }
    *out = std::move(t);
    return true;
}

bool typed_to_value(const ClassRepository &repo, const TypedValue &typed, Value *out,
                    std::string *why)
{
    return typed_to_value_at_depth(repo, typed, out, why, 0);
}

// Splits at commas outside double quotes and keeps quotes and backslashes in the pieces for the
// later typing. a,"b,c" gives a and "b,c".
std::vector<std::string> split_outside_quotes(std::string_view text)
{
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Inside quotes, a backslash and the character after it are copied together, so an escaped
        // quote does not toggle `quoted`. Outside quotes a backslash is an ordinary character.
        if (quoted && c == '\\' && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            out.push_back(std::move(cur));
            // A moved-from string has an unspecified value; clearing it makes the next piece start
            // empty.
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last piece is added even when empty: "a," gives a and an empty piece, and an empty text
    // gives one empty piece, so the result is never an empty list.
    out.push_back(std::move(cur));
    return out;
}

} // namespace cimhost::cli
