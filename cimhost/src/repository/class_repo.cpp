// Class repository: the classes of every MOF file read, their inheritance, keys and types,
// and the typing of untyped value texts.
#include "cimhost/class_repo.h"

#include "mof_parser.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <strings.h>
#include <unordered_map>
#include <unordered_set>

namespace cimhost {
namespace {

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// CIM names are ASCII: folded inline, without the locale call per character that showed as
// a sixth of an enumeration's time.
inline unsigned char ascii_lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (auto &c : out)
        c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

// Case-blind hashing and comparison, so that names are looked up as sent, without a copy.
struct CaseBlindHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const
    {
        size_t h = 14695981039346656037ull;
        for (unsigned char c : s)
            h = (h ^ ascii_lower(c)) * 1099511628211ull;
        return h;
    }
};
struct CaseBlindEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return iequals(a, b); }
};

// Nested includes deeper than this are taken for a runaway chain.
constexpr int max_include_depth = 32;

} // namespace

const Qualifier *QualifierSet::find(std::string_view name) const
{
    for (const auto &q : all)
        if (iequals(q.name, name))
            return &q;
    return nullptr;
}

bool QualifierSet::flag(std::string_view name) const
{
    const Qualifier *q = find(name);
    if (!q)
        return false;
    return !(q->has_value && iequals(q->value, "false"));
}

const ParameterDecl *MethodDecl::find_parameter(std::string_view pname) const
{
    for (const auto &p : parameters)
        if (iequals(p.name, pname))
            return &p;
    return nullptr;
}

std::string MofError::message() const
{
    if (line <= 0)
        return file + ": " + reason;
    return file + ":" + std::to_string(line) + ": " + reason;
}

struct ClassRepository::Impl {
    // Owned declarations in reading order; the index maps lower-case names to positions.
    std::vector<std::unique_ptr<ClassDecl>> classes;
    std::unordered_map<std::string, size_t> index;
    std::unordered_set<std::string> files_read; // canonical paths, also while being read
    std::vector<QualifierDecl> qualifiers;      // declarations in reading order
    std::unordered_map<std::string, size_t> qualifier_index;

    const QualifierDecl *find_qualifier(std::string_view name) const
    {
        auto it = qualifier_index.find(lower(name));
        return it == qualifier_index.end() ? nullptr : &qualifiers[it->second];
    }

    // Each class and the classes it derives from (itself included), built once after every
    // load: type checks run on every request and must not walk the chain by name.
    std::unordered_map<std::string, std::vector<const ClassDecl *>, CaseBlindHash, CaseBlindEqual>
        ancestry;
    bool ancestry_ready = false;
    void build_ancestry()
    {
        ancestry.clear();
        for (const auto &c : classes) {
            std::vector<const ClassDecl *> chain;
            for (const ClassDecl *a = c.get(); a && chain.size() <= classes.size();
                 a = a->superclass.empty() ? nullptr : find(a->superclass))
                chain.push_back(a);
            ancestry.emplace(c->name, std::move(chain));
        }
        ancestry_ready = true;
    }

    const ClassDecl *find(std::string_view name) const
    {
        auto it = index.find(lower(name));
        return it == index.end() ? nullptr : classes[it->second].get();
    }

    // Calls `f` on the class and then each superclass up to the root, until it returns true:
    // from the ancestry when it is built (no name is copied or looked up again), else by name.
    template <typename F>
    void each_ancestor(std::string_view cls, F f) const
    {
        if (ancestry_ready) {
            auto it = ancestry.find(cls);
            if (it != ancestry.end())
                for (const ClassDecl *c : it->second)
                    if (f(c))
                        return;
            return;
        }
        for (const ClassDecl *c = find(cls); c;
             c = c->superclass.empty() ? nullptr : find(c->superclass))
            if (f(c))
                return;
    }

    // State to return to when a load fails.
    struct Mark {
        size_t classes;
        std::unordered_set<std::string> files;
        std::vector<QualifierDecl> qualifiers;
    };
    Mark mark()
    {
        ancestry_ready = false;
        return Mark{classes.size(), files_read, qualifiers};
    }
    void rollback(const Mark &m)
    {
        qualifiers = m.qualifiers;
        qualifier_index.clear();
        for (size_t i = 0; i < qualifiers.size(); ++i)
            qualifier_index.emplace(lower(qualifiers[i].name), i);
        while (classes.size() > m.classes) {
            index.erase(lower(classes.back()->name));
            classes.pop_back();
        }
        files_read = m.files;
    }

    bool read_file(const std::string &path, const std::string &shown_as, int depth, MofError *err);
    bool read_text(std::string_view text, const std::string &file, const std::filesystem::path &dir,
                   int depth, MofError *err);
};

namespace {

class RepoSink : public mof::Sink {
public:
    RepoSink(ClassRepository::Impl &impl, std::string file, std::filesystem::path dir, int depth)
        : impl_(impl), file_(std::move(file)), dir_(std::move(dir)), depth_(depth)
    {}

    bool on_include(const std::string &path, int line, MofError *err) override
    {
        std::filesystem::path p(path);
        if (p.is_relative())
            p = dir_ / p;
        if (depth_ >= max_include_depth) {
            if (err)
                *err = MofError{file_, line, "includes nested too deeply"};
            return false;
        }
        std::error_code ec;
        if (!std::filesystem::is_regular_file(p, ec)) {
            if (err)
                *err = MofError{file_, line, "cannot read included file " + p.string()};
            return false;
        }
        return impl_.read_file(p.string(), p.string(), depth_ + 1, err);
    }

    bool on_qualifier(QualifierDecl &&q, MofError *err) override
    {
        const std::string key = lower(q.name);
        auto it = impl_.qualifier_index.find(key);
        if (it == impl_.qualifier_index.end()) {
            impl_.qualifier_index.emplace(key, impl_.qualifiers.size());
            impl_.qualifiers.push_back(std::move(q));
            return true;
        }
        const QualifierDecl &old = impl_.qualifiers[it->second];
        if (old.type.type != q.type.type) {
            if (err)
                *err =
                    MofError{file_, q.line,
                             "qualifier " + q.name + " is already declared with another type at " +
                                 old.file + ":" + std::to_string(old.line)};
            return false;
        }
        return true;
    }

    // Every qualifier a class uses must be declared, as a MOF compiler requires.
    bool qualifiers_declared(const ClassDecl &cls, MofError *err) const
    {
        auto check = [&](const QualifierSet &set, const std::string &where) {
            for (const auto &q : set.all) {
                if (impl_.find_qualifier(q.name) == nullptr) {
                    if (err)
                        *err =
                            MofError{file_, cls.line,
                                     "qualifier " + q.name + " of " + where + " is not declared"};
                    return false;
                }
            }
            return true;
        };
        if (!check(cls.qualifiers, "class " + cls.name))
            return false;
        for (const auto &p : cls.properties)
            if (!check(p.qualifiers, "property " + cls.name + "." + p.name))
                return false;
        for (const auto &m : cls.methods) {
            if (!check(m.qualifiers, "method " + cls.name + "." + m.name))
                return false;
            for (const auto &param : m.parameters)
                if (!check(param.qualifiers,
                           "parameter " + param.name + " of " + cls.name + "." + m.name))
                    return false;
        }
        return true;
    }

    bool on_class(ClassDecl &&cls, MofError *err) override
    {
        if (!qualifiers_declared(cls, err))
            return false;
        if (const ClassDecl *old = impl_.find(cls.name)) {
            if (err)
                *err = MofError{file_, cls.line,
                                "class " + cls.name + " is already defined at " + old->file + ":" +
                                    std::to_string(old->line)};
            return false;
        }
        if (!cls.superclass.empty()) {
            const ClassDecl *super = impl_.find(cls.superclass);
            if (!super) {
                if (err)
                    *err = MofError{file_, cls.line,
                                    "superclass " + cls.superclass + " of class " + cls.name +
                                        " is not defined"};
                return false;
            }
            cls.superclass = super->name; // the declared spelling
            // A property redeclared with another type would change what its instances hold.
            for (const auto &prop : cls.properties) {
                for (const ClassDecl *c = super; c;
                     c = c->superclass.empty() ? nullptr : impl_.find(c->superclass)) {
                    bool found = false;
                    for (const auto &inherited : c->properties) {
                        if (!iequals(inherited.name, prop.name))
                            continue;
                        found = true;
                        if (inherited.type.type != prop.type.type) {
                            if (err)
                                *err = MofError{file_, cls.line,
                                                "property " + prop.name + " of class " + cls.name +
                                                    " changes the type it has in class " + c->name};
                            return false;
                        }
                        break;
                    }
                    if (found)
                        break;
                }
            }
        }
        impl_.index.emplace(lower(cls.name), impl_.classes.size());
        impl_.classes.push_back(std::make_unique<ClassDecl>(std::move(cls)));
        return true;
    }

private:
    ClassRepository::Impl &impl_;
    std::string file_;
    std::filesystem::path dir_;
    int depth_;
};

} // namespace

bool ClassRepository::Impl::read_file(const std::string &path, const std::string &shown_as,
                                      int depth, MofError *err)
{
    std::error_code ec;
    std::filesystem::path canon = std::filesystem::weakly_canonical(path, ec);
    std::string key = ec ? path : canon.string();
    if (files_read.count(key))
        return true; // read already, or being read (include cycle)
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (err)
            *err = MofError{shown_as, 0, "cannot open file"};
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        if (err)
            *err = MofError{shown_as, 0, "cannot read file"};
        return false;
    }
    files_read.insert(key);
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    return read_text(text.str(), shown_as, dir, depth, err);
}

bool ClassRepository::Impl::read_text(std::string_view text, const std::string &file,
                                      const std::filesystem::path &dir, int depth, MofError *err)
{
    RepoSink sink(*this, file, dir, depth);
    return mof::parse(text, file, sink, err);
}

ClassRepository::ClassRepository() : impl_(std::make_unique<Impl>()) {}
ClassRepository::~ClassRepository() = default;

bool ClassRepository::load_file(const std::string &path, MofError *err)
{
    auto m = impl_->mark();
    bool ok = impl_->read_file(path, path, 0, err);
    if (!ok)
        impl_->rollback(m);
    impl_->build_ancestry();
    return ok;
}

bool ClassRepository::load_text(std::string_view text, const std::string &name, MofError *err)
{
    auto m = impl_->mark();
    bool ok = impl_->read_text(text, name, std::filesystem::current_path(), 0, err);
    if (!ok)
        impl_->rollback(m);
    impl_->build_ancestry();
    return ok;
}

const ClassDecl *ClassRepository::find_class(std::string_view name) const
{
    return impl_->find(name);
}

const QualifierDecl *ClassRepository::find_qualifier(std::string_view name) const
{
    return impl_->find_qualifier(name);
}

std::vector<std::string> ClassRepository::qualifier_names() const
{
    std::vector<std::string> out;
    for (const auto &q : impl_->qualifiers)
        out.push_back(q.name);
    return out;
}

std::vector<std::string> ClassRepository::class_names() const
{
    std::vector<std::string> out;
    out.reserve(impl_->classes.size());
    for (const auto &c : impl_->classes)
        out.push_back(c->name);
    return out;
}

std::vector<std::string> ClassRepository::superclass_chain(std::string_view cls) const
{
    std::vector<std::string> out;
    impl_->each_ancestor(cls, [&](const ClassDecl *c) {
        out.push_back(c->name);
        return false;
    });
    return out;
}

bool ClassRepository::is_a(std::string_view cls, std::string_view parent) const
{
    if (iequals(cls, parent))
        return true;
    if (impl_->ancestry_ready) {
        auto it = impl_->ancestry.find(cls);
        if (it == impl_->ancestry.end())
            return false;
        for (const ClassDecl *a : it->second)
            if (iequals(a->name, parent))
                return true;
        return false;
    }
    for (const auto &name : superclass_chain(cls))
        if (iequals(name, parent))
            return true;
    return false;
}

std::vector<std::string> ClassRepository::subclasses(std::string_view cls, bool deep) const
{
    std::vector<std::string> out;
    const ClassDecl *base = impl_->find(cls);
    if (!base)
        return out;
    for (const auto &c : impl_->classes) {
        if (c.get() == base || c->superclass.empty())
            continue;
        if (deep ? is_a(c->name, base->name) : iequals(c->superclass, base->name))
            out.push_back(c->name);
    }
    return out;
}

std::vector<const PropertyDecl *> ClassRepository::properties(std::string_view cls) const
{
    std::vector<const PropertyDecl *> out;
    std::vector<const ClassDecl *> chain;
    impl_->each_ancestor(cls, [&](const ClassDecl *c) {
        chain.push_back(c);
        return false;
    });
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const ClassDecl *c = *it;
        for (const auto &p : c->properties) {
            bool replaced = false;
            for (auto &slot : out) {
                if (iequals(slot->name, p.name)) {
                    slot = &p;
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out.push_back(&p);
        }
    }
    return out;
}

std::vector<std::string> ClassRepository::keys(std::string_view cls) const
{
    // Key-ness cannot be overridden away: a property that was a key anywhere up the chain
    // stays one.
    std::vector<std::string> out;
    for (const PropertyDecl *p : properties(cls)) {
        bool key = p->key;
        if (!key)
            impl_->each_ancestor(cls, [&](const ClassDecl *c) {
                for (const auto &q : c->properties)
                    if (iequals(q.name, p->name) && q.key)
                        key = true;
                return key;
            });
        if (key)
            out.push_back(p->name);
    }
    return out;
}

const PropertyDecl *ClassRepository::find_property(std::string_view cls,
                                                   std::string_view prop) const
{
    const PropertyDecl *found = nullptr;
    impl_->each_ancestor(cls, [&](const ClassDecl *c) {
        for (const auto &p : c->properties)
            if (iequals(p.name, prop))
                return found = &p, true;
        return false;
    });
    return found;
}

const MethodDecl *ClassRepository::find_method(std::string_view cls, std::string_view method) const
{
    const MethodDecl *found = nullptr;
    impl_->each_ancestor(cls, [&](const ClassDecl *c) {
        for (const auto &m : c->methods)
            if (iequals(m.name, method))
                return found = &m, true;
        return false;
    });
    return found;
}

// ---- types and typing of texts ----

namespace {

struct TypeName {
    const char *name;
    CMPIType type;
};

constexpr TypeName type_names[] = {
    {"boolean", CMPI_boolean}, {"char16", CMPI_char16},     {"real32", CMPI_real32},
    {"real64", CMPI_real64},   {"uint8", CMPI_uint8},       {"uint16", CMPI_uint16},
    {"uint32", CMPI_uint32},   {"uint64", CMPI_uint64},     {"sint8", CMPI_sint8},
    {"sint16", CMPI_sint16},   {"sint32", CMPI_sint32},     {"sint64", CMPI_sint64},
    {"string", CMPI_string},   {"datetime", CMPI_dateTime},
};

bool parse_unsigned(std::string_view text, std::uint64_t max, std::uint64_t *out, std::string *why,
                    const char *tname)
{
    std::string s(text);
    if (s.empty() || s[0] == '-' || s[0] == '+' || std::isspace(static_cast<unsigned char>(s[0]))) {
        if (!s.empty() && s[0] == '-')
            *why = "'" + s + "' is negative, but " + tname + " is unsigned";
        else
            *why = "'" + s + "' is not a " + tname + " value";
        return false;
    }
    int base = (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? 16 : 10;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(s.c_str(), &end, base);
    if (end == s.c_str() || *end != '\0') {
        *why = "'" + s + "' is not a " + tname + " value";
        return false;
    }
    if (errno == ERANGE || v > max) {
        *why = "'" + s + "' is out of range for " + tname;
        return false;
    }
    *out = v;
    return true;
}

bool parse_signed(std::string_view text, std::int64_t min, std::int64_t max, std::int64_t *out,
                  std::string *why, const char *tname)
{
    std::string s(text);
    if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) {
        *why = "'" + s + "' is not a " + tname + " value";
        return false;
    }
    bool neg = s[0] == '-';
    size_t digits = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    int base = (s.size() > digits + 2 && s[digits] == '0' &&
                (s[digits + 1] == 'x' || s[digits + 1] == 'X'))
                   ? 16
                   : 10;
    errno = 0;
    char *end = nullptr;
    unsigned long long mag = std::strtoull(s.c_str() + digits, &end, base);
    if (end == s.c_str() + digits || *end != '\0' || s[digits] == '-' || s[digits] == '+') {
        *why = "'" + s + "' is not a " + tname + " value";
        return false;
    }
    const unsigned long long limit = neg ? static_cast<unsigned long long>(-(min + 1)) + 1
                                         : static_cast<unsigned long long>(max);
    if (errno == ERANGE || mag > limit) {
        *why = "'" + s + "' is out of range for " + tname;
        return false;
    }
    *out = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    return true;
}

// The 25-character CIM datetime: yyyymmddhhmmss.mmmmmmsutc (timestamp, s = '+' or '-')
// or ddddddddhhmmss.mmmmmm:000 (interval); '*' stands for a digit left open.
bool valid_datetime(std::string_view s)
{
    if (s.size() != 25 || s[14] != '.')
        return false;
    auto digitish = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '*'; };
    for (size_t i = 0; i < 21; ++i)
        if (i != 14 && !digitish(s[i]))
            return false;
    char sign = s[21];
    if (sign == ':')
        return s.substr(22) == "000";
    if (sign != '+' && sign != '-')
        return false;
    for (size_t i = 22; i < 25; ++i)
        if (!digitish(s[i]))
            return false;
    return true;
}

} // namespace

std::optional<CMPIType> cim_type_from_name(std::string_view name)
{
    for (const auto &t : type_names)
        if (iequals(t.name, name))
            return t.type;
    return std::nullopt;
}

std::string cim_type_name(CMPIType type)
{
    std::string base = "unknown";
    CMPIType elem = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    if (elem == CMPI_ref) {
        base = "ref";
    } else if (elem == CMPI_chars) {
        base = "string";
    } else {
        for (const auto &t : type_names)
            if (t.type == elem)
                base = t.name;
    }
    if (type & CMPI_ARRAY)
        base += "[]";
    return base;
}

bool type_scalar_text(CMPIType type, std::string_view raw, TypedScalar *out, std::string *why)
{
    std::string local_why;
    if (!why)
        why = &local_why;
    std::string text;
    if (!mof::unquote(raw, &text)) {
        *why = "malformed quoted text " + std::string(raw);
        return false;
    }
    TypedScalar v;
    const CMPIType elem = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    const std::string tname = cim_type_name(elem);
    switch (elem) {
    case CMPI_uint8:
        if (!parse_unsigned(text, UINT8_MAX, &v.u, why, "uint8"))
            return false;
        break;
    case CMPI_uint16:
        if (!parse_unsigned(text, UINT16_MAX, &v.u, why, "uint16"))
            return false;
        break;
    case CMPI_uint32:
        if (!parse_unsigned(text, UINT32_MAX, &v.u, why, "uint32"))
            return false;
        break;
    case CMPI_uint64:
        if (!parse_unsigned(text, UINT64_MAX, &v.u, why, "uint64"))
            return false;
        break;
    case CMPI_sint8:
        if (!parse_signed(text, INT8_MIN, INT8_MAX, &v.s, why, "sint8"))
            return false;
        break;
    case CMPI_sint16:
        if (!parse_signed(text, INT16_MIN, INT16_MAX, &v.s, why, "sint16"))
            return false;
        break;
    case CMPI_sint32:
        if (!parse_signed(text, INT32_MIN, INT32_MAX, &v.s, why, "sint32"))
            return false;
        break;
    case CMPI_sint64:
        if (!parse_signed(text, INT64_MIN, INT64_MAX, &v.s, why, "sint64"))
            return false;
        break;
    case CMPI_boolean:
        if (iequals(text, "true"))
            v.b = true;
        else if (iequals(text, "false"))
            v.b = false;
        else {
            *why = "'" + text + "' is not a boolean value (true or false)";
            return false;
        }
        break;
    case CMPI_real32:
    case CMPI_real64: {
        char *end = nullptr;
        errno = 0;
        v.r = std::strtod(text.c_str(), &end);
        bool hex = text.find_first_of("xX") != std::string::npos;
        if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) ||
            end == text.c_str() || *end != '\0' || hex || !std::isfinite(v.r) || errno == ERANGE ||
            (elem == CMPI_real32 && std::fabs(v.r) > 3.4028234663852886e38)) {
            *why = "'" + text + "' is not a " + tname + " value";
            return false;
        }
        break;
    }
    case CMPI_char16:
        if (text.size() != 1) {
            *why = "'" + text + "' is not one character (char16)";
            return false;
        }
        v.text = text;
        v.u = static_cast<unsigned char>(text[0]);
        break;
    case CMPI_dateTime:
        if (!valid_datetime(text)) {
            *why =
                "'" + text +
                "' is not a CIM datetime (yyyymmddhhmmss.mmmmmm+utc or ddddddddhhmmss.mmmmmm:000)";
            return false;
        }
        v.text = text;
        break;
    case CMPI_string:
    case CMPI_chars: v.text = text; break;
    case CMPI_ref:
        if (text.empty()) {
            *why = "an empty text is not an object path";
            return false;
        }
        v.text = text;
        break;
    default: *why = "values of type " + tname + " cannot be given as text"; return false;
    }
    *out = std::move(v);
    return true;
}

bool type_value_texts(const CimType &type, const std::vector<std::string> &texts, TypedValue *out,
                      std::string *why)
{
    std::string local_why;
    if (!why)
        why = &local_why;
    TypedValue v;
    v.type = type;
    if (!type.is_array() && texts.size() != 1) {
        *why = "a " + cim_type_name(type.type) + " value takes one text, not " +
               std::to_string(texts.size());
        return false;
    }
    for (const auto &t : texts) {
        TypedScalar s;
        if (!type_scalar_text(type.element(), t, &s, why))
            return false;
        v.elements.push_back(std::move(s));
    }
    *out = std::move(v);
    return true;
}

bool type_method_argument(const ClassRepository &repo, std::string_view cls,
                          std::string_view method, std::string_view param,
                          const std::vector<std::string> &texts, TypedValue *out, std::string *why)
{
    std::string local_why;
    if (!why)
        why = &local_why;
    if (!repo.find_class(cls)) {
        *why = "unknown class " + std::string(cls);
        return false;
    }
    const MethodDecl *m = repo.find_method(cls, method);
    if (!m) {
        *why = "class " + std::string(cls) + " has no method " + std::string(method);
        return false;
    }
    const ParameterDecl *p = m->find_parameter(param);
    if (!p) {
        *why = "method " + m->name + " has no parameter " + std::string(param);
        return false;
    }
    if (!type_value_texts(p->type, texts, out, why)) {
        *why = "parameter " + p->name + ": " + *why;
        return false;
    }
    return true;
}

bool type_property_value(const ClassRepository &repo, std::string_view cls, std::string_view prop,
                         const std::vector<std::string> &texts, TypedValue *out, std::string *why)
{
    std::string local_why;
    if (!why)
        why = &local_why;
    if (!repo.find_class(cls)) {
        *why = "unknown class " + std::string(cls);
        return false;
    }
    const PropertyDecl *p = repo.find_property(cls, prop);
    if (!p) {
        *why = "class " + std::string(cls) + " has no property " + std::string(prop);
        return false;
    }
    if (!type_value_texts(p->type, texts, out, why)) {
        *why = "property " + p->name + ": " + *why;
        return false;
    }
    return true;
}

} // namespace cimhost
