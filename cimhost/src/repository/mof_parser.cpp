// MOF reader: a lexer and a recursive-descent parser for the part of the MOF language that
// class definitions use (pragmas, qualifier declarations, classes with properties, references
// and methods). Instance declarations are read and skipped. Every refusal names the line.
#include "mof_parser.h"

#include <cctype>
#include <cstdio>
#include <strings.h>
#include <utility>
#include <vector>

namespace cimhost::mof {
namespace {

enum class Tok { end, ident, string, chr, number, punct };

struct Token {
    Tok kind = Tok::end;
    std::string text; // identifier, resolved string, number as written, punctuation char
    int line = 1;
};

bool iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Resolves one backslash escape starting at text[i] (the character after '\').
bool read_escape(std::string_view text, size_t *i, std::string *out)
{
    if (*i >= text.size())
        return false;
    char c = text[(*i)++];
    switch (c) {
    case 'b': *out += '\b'; return true;
    case 't': *out += '\t'; return true;
    case 'n': *out += '\n'; return true;
    case 'f': *out += '\f'; return true;
    case 'r': *out += '\r'; return true;
    case '"':
    case '\'':
    case '\\': *out += c; return true;
    case 'x':
    case 'X': {
        unsigned v = 0;
        int digits = 0;
        while (*i < text.size() && digits < 4 &&
               std::isxdigit(static_cast<unsigned char>(text[*i]))) {
            char h = text[(*i)++];
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                   ? h - '0'
                                                   : (std::tolower(h) - 'a' + 10));
            ++digits;
        }
        if (digits == 0 || v == 0 || v > 0x7f)
            return false; // ASCII only: we keep narrow text
        *out += static_cast<char>(v);
        return true;
    }
    default: return false;
    }
}

class Lexer {
public:
    Lexer(std::string_view text, const std::string &file) : text_(text), file_(file) {}

    // Reads the next token into `t`; false with `err` filled on a lexical error.
    bool next(Token *t, MofError *err)
    {
        if (!skip_blanks(err))
            return false;
        t->line = line_;
        t->text.clear();
        if (pos_ >= text_.size()) {
            t->kind = Tok::end;
            return true;
        }
        char c = text_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$') {
            size_t start = pos_++;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                ++pos_;
            t->kind = Tok::ident;
            t->text.assign(text_.substr(start, pos_ - start));
            return true;
        }
        if (c == '"')
            return read_string(t, err);
        if (c == '\'')
            return read_char(t, err);
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            ((c == '-' || c == '+' || c == '.') && pos_ + 1 < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])) ||
              text_[pos_ + 1] == '.'))) {
            size_t start = pos_++;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
                    ((text_[pos_] == '-' || text_[pos_] == '+') &&
                     (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))))
                ++pos_;
            t->kind = Tok::number;
            t->text.assign(text_.substr(start, pos_ - start));
            return true;
        }
        static const std::string_view puncts = "[](){},;:=#";
        if (puncts.find(c) != std::string_view::npos) {
            ++pos_;
            t->kind = Tok::punct;
            t->text.assign(1, c);
            return true;
        }
        char shown[16];
        if (std::isprint(static_cast<unsigned char>(c)))
            snprintf(shown, sizeof shown, "'%c'", c);
        else
            snprintf(shown, sizeof shown, "0x%02x", static_cast<unsigned char>(c));
        return fail(err, line_, std::string("unexpected character ") + shown);
    }

    bool fail(MofError *err, int line, std::string reason) const
    {
        if (err)
            *err = MofError{file_, line, std::move(reason)};
        return false;
    }

private:
    bool skip_blanks(MofError *err)
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '/') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '*') {
                int start_line = line_;
                pos_ += 2;
                for (;;) {
                    if (pos_ + 1 >= text_.size())
                        return fail(err, start_line, "unterminated comment");
                    if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
                        pos_ += 2;
                        break;
                    }
                    if (text_[pos_] == '\n')
                        ++line_;
                    ++pos_;
                }
            } else {
                break;
            }
        }
        return true;
    }

    bool read_string(Token *t, MofError *err)
    {
        ++pos_; // opening quote
        t->kind = Tok::string;
        while (true) {
            if (pos_ >= text_.size() || text_[pos_] == '\n')
                return fail(err, t->line, "unterminated string");
            char c = text_[pos_++];
            if (c == '"')
                return true;
            if (c == '\\') {
                if (!read_escape(text_, &pos_, &t->text))
                    return fail(err, line_, "bad escape in string");
            } else {
                t->text += c;
            }
        }
    }

    bool read_char(Token *t, MofError *err)
    {
        ++pos_;
        t->kind = Tok::chr;
        if (pos_ >= text_.size() || text_[pos_] == '\n')
            return fail(err, t->line, "unterminated character literal");
        char c = text_[pos_++];
        if (c == '\\') {
            if (!read_escape(text_, &pos_, &t->text))
                return fail(err, line_, "bad escape in character literal");
        } else {
            t->text += c;
        }
        if (pos_ >= text_.size() || text_[pos_] != '\'')
            return fail(err, t->line, "unterminated character literal");
        ++pos_;
        return true;
    }

    std::string_view text_;
    const std::string &file_;
    size_t pos_ = 0;
    int line_ = 1;
};

class Parser {
public:
    Parser(std::string_view text, const std::string &file, Sink &sink, MofError *err)
        : lex_(text, file), file_(file), sink_(sink), err_(err)
    {}

    bool run()
    {
        if (!advance())
            return false;
        while (cur_.kind != Tok::end) {
            if (!production())
                return false;
        }
        return true;
    }

private:
    bool advance() { return lex_.next(&cur_, err_); }
    bool fail(std::string reason) { return lex_.fail(err_, cur_.line, std::move(reason)); }
    bool is_punct(char c) const { return cur_.kind == Tok::punct && cur_.text[0] == c; }
    bool is_word(std::string_view w) const
    {
        return cur_.kind == Tok::ident && iequals(cur_.text, w);
    }

    std::string shown() const
    {
        switch (cur_.kind) {
        case Tok::end: return "end of file";
        case Tok::string: return "string \"" + cur_.text + "\"";
        default: return "'" + cur_.text + "'";
        }
    }

    bool expect(char c)
    {
        if (!is_punct(c))
            return fail(std::string("expected '") + c + "' but found " + shown());
        return advance();
    }

    bool expect_ident(std::string *out, const char *what)
    {
        if (cur_.kind != Tok::ident)
            return fail(std::string("expected ") + what + " but found " + shown());
        *out = cur_.text;
        return advance();
    }

    bool production()
    {
        if (is_punct('#'))
            return pragma();
        if (is_word("qualifier"))
            return qualifier_decl();
        QualifierSet quals;
        int line = cur_.line;
        if (is_punct('[')) {
            if (!qualifier_list(&quals))
                return false;
        }
        if (is_word("class"))
            return class_decl(std::move(quals), line);
        if (is_word("instance"))
            return skip_instance();
        return fail("expected a class, instance, qualifier or pragma but found " + shown());
    }

    bool pragma()
    {
        int line = cur_.line;
        if (!advance())
            return false;
        if (!is_word("pragma"))
            return fail("expected 'pragma' after '#'");
        if (!advance())
            return false;
        std::string name;
        if (!expect_ident(&name, "pragma name"))
            return false;
        if (!expect('('))
            return false;
        if (cur_.kind != Tok::string)
            return fail("expected a string argument to pragma " + name);
        std::string arg;
        while (cur_.kind == Tok::string) {
            arg += cur_.text;
            if (!advance())
                return false;
        }
        if (!expect(')'))
            return false;
        if (iequals(name, "include")) {
            if (arg.empty())
                return lex_.fail(err_, line, "empty include path");
            return sink_.on_include(arg, line, err_);
        }
        if (iequals(name, "namespace"))
            namespace_ = arg;
        // locale, instancelocale and others carry nothing the host uses.
        return true;
    }

    // "Qualifier Name : type[[]] [= value] , Scope(...) [, Flavor(...)] ;"
    bool qualifier_decl()
    {
        QualifierDecl q;
        q.file = file_;
        q.line = cur_.line;
        if (!advance() || !expect_ident(&q.name, "qualifier name") || !expect(':'))
            return false;
        std::string type;
        if (!expect_ident(&type, "qualifier type"))
            return false;
        auto t = cim_type_from_name(type);
        if (!t || *t == CMPI_ref)
            return fail("qualifier " + q.name + " has no valid type '" + type + "'");
        q.type.type = *t;
        if (is_punct('[')) {
            if (!advance())
                return false;
            if (cur_.kind == Tok::number && !advance())
                return false;
            if (!expect(']'))
                return false;
            q.type.type = static_cast<CMPIType>(q.type.type | CMPI_ARRAY);
        }
        if (is_punct('=')) {
            std::vector<std::string> elements;
            bool is_null = false, is_array = false;
            if (!advance() || !value(&q.default_value, &is_null, &elements, &is_array))
                return false;
            q.has_default = !is_null;
            if (is_null)
                q.default_value.clear();
            else if (q.type.is_array())
                q.default_elements = std::move(elements);
        }
        while (is_punct(',')) {
            std::string part;
            if (!advance() || !expect_ident(&part, "Scope or Flavor"))
                return false;
            std::vector<std::string> *list = iequals(part, "scope")    ? &q.scopes
                                             : iequals(part, "flavor") ? &q.flavors
                                                                       : nullptr;
            if (list == nullptr)
                return fail("expected Scope or Flavor in qualifier " + q.name + " but found '" +
                            part + "'");
            if (!expect('('))
                return false;
            while (cur_.kind == Tok::ident) {
                list->push_back(cur_.text);
                if (!advance())
                    return false;
                if (!is_punct(','))
                    break;
                if (!advance())
                    return false;
            }
            if (!expect(')'))
                return false;
        }
        if (q.scopes.empty())
            return fail("qualifier " + q.name + " declares no scope");
        if (!expect(';'))
            return false;
        return sink_.on_qualifier(std::move(q), err_);
    }

    bool skip_instance()
    {
        if (!advance())
            return false;
        if (!is_word("of"))
            return fail("expected 'of' after 'instance'");
        if (!advance())
            return false;
        std::string cls;
        if (!expect_ident(&cls, "class name"))
            return false;
        if (is_word("as")) {
            std::string alias;
            if (!advance() || !expect_ident(&alias, "alias"))
                return false;
        }
        if (!is_punct('{'))
            return fail("expected '{' but found " + shown());
        int depth = 0;
        do {
            if (cur_.kind == Tok::end)
                return fail("unexpected end of file in instance of " + cls);
            if (is_punct('{'))
                ++depth;
            if (is_punct('}'))
                --depth;
            if (!advance())
                return false;
        } while (depth > 0);
        return expect(';');
    }

    // One constant value as text: strings (adjacent ones joined), numbers, characters,
    // true/false/null and identifiers (aliases and the like). Sets *is_null for null.
    bool constant(std::string *out, bool *is_null)
    {
        *is_null = false;
        switch (cur_.kind) {
        case Tok::string:
            out->clear();
            while (cur_.kind == Tok::string) {
                *out += cur_.text;
                if (!advance())
                    return false;
            }
            return true;
        case Tok::number:
        case Tok::chr: *out = cur_.text; return advance();
        case Tok::ident:
            if (iequals(cur_.text, "null"))
                *is_null = true;
            *out = cur_.text;
            return advance();
        default: return fail("expected a value but found " + shown());
        }
    }

    // A scalar constant or '{' constant, ... '}'. Array elements are joined with ",".
    bool value(std::string *out, bool *is_null, std::vector<std::string> *elements, bool *is_array)
    {
        *is_array = false;
        elements->clear();
        if (is_punct('{')) {
            *is_array = true;
            *is_null = false;
            if (!advance())
                return false;
            out->clear();
            if (!is_punct('}')) {
                while (true) {
                    std::string one;
                    bool null_elem = false;
                    if (!constant(&one, &null_elem))
                        return false;
                    if (!out->empty() || !elements->empty())
                        *out += ",";
                    *out += one;
                    elements->push_back(one);
                    if (is_punct(',')) {
                        if (!advance())
                            return false;
                        continue;
                    }
                    break;
                }
            }
            return expect('}');
        }
        if (!constant(out, is_null))
            return false;
        elements->push_back(*out);
        return true;
    }

    bool qualifier_list(QualifierSet *quals)
    {
        if (!expect('['))
            return false;
        while (true) {
            Qualifier q;
            if (!expect_ident(&q.name, "qualifier name"))
                return false;
            if (quals->find(q.name))
                return fail("qualifier '" + q.name + "' given twice");
            std::vector<std::string> elements;
            bool is_null = false, is_array = false;
            if (is_punct('(')) {
                if (!advance())
                    return false;
                if (!value(&q.value, &is_null, &elements, &is_array))
                    return false;
                q.has_value = !is_null;
                if (!expect(')'))
                    return false;
            } else if (is_punct('{')) {
                if (!value(&q.value, &is_null, &elements, &is_array))
                    return false;
                q.has_value = true;
            }
            q.is_array = is_array;
            if (is_array)
                q.elements = std::move(elements);
            if (is_punct(':')) { // flavors: ": ToSubclass DisableOverride"
                if (!advance())
                    return false;
                if (cur_.kind != Tok::ident)
                    return fail("expected a flavor after ':'");
                while (cur_.kind == Tok::ident) {
                    if (!advance())
                        return false;
                }
            }
            quals->all.push_back(std::move(q));
            if (is_punct(',')) {
                if (!advance())
                    return false;
                continue;
            }
            break;
        }
        return expect(']');
    }

    bool class_decl(QualifierSet quals, int line)
    {
        if (!advance())
            return false;
        ClassDecl cls;
        cls.line = line;
        cls.file = file_;
        cls.name_space = namespace_;
        if (!expect_ident(&cls.name, "class name"))
            return false;
        if (is_word("as")) {
            std::string alias;
            if (!advance() || !expect_ident(&alias, "alias"))
                return false;
        }
        if (is_punct(':')) {
            if (!advance())
                return false;
            if (!expect_ident(&cls.superclass, "superclass name"))
                return false;
        }
        cls.qualifiers = std::move(quals);
        cls.association = cls.qualifiers.flag("Association");
        if (!expect('{'))
            return false;
        while (!is_punct('}')) {
            if (cur_.kind == Tok::end)
                return fail("unexpected end of file in class " + cls.name);
            if (!feature(&cls))
                return false;
        }
        if (!advance())
            return false;
        if (!expect(';'))
            return false;
        return sink_.on_class(std::move(cls), err_);
    }

    // "type" or "Class REF": the declared type of a property, parameter or method.
    bool data_type(CimType *type, bool allow_ref)
    {
        std::string first;
        int line = cur_.line;
        if (!expect_ident(&first, "a type"))
            return false;
        if (is_word("REF")) {
            if (!allow_ref)
                return lex_.fail(err_, line, "a method cannot return a reference");
            type->type = CMPI_ref;
            type->ref_class = first;
            return advance();
        }
        auto t = cim_type_from_name(first);
        if (!t)
            return lex_.fail(err_, line, "unknown type '" + first + "'");
        type->type = *t;
        return true;
    }

    // "[]" or "[n]" after a name: an array.
    bool array_suffix(CimType *type)
    {
        if (!is_punct('['))
            return true;
        if (!advance())
            return false;
        if (cur_.kind == Tok::number) {
            if (!advance())
                return false;
        }
        if (!expect(']'))
            return false;
        type->type = static_cast<CMPIType>(type->type | CMPI_ARRAY);
        return true;
    }

    bool feature(ClassDecl *cls)
    {
        QualifierSet quals;
        if (is_punct('[')) {
            if (!qualifier_list(&quals))
                return false;
        }
        CimType type;
        int line = cur_.line;
        if (!data_type(&type, true))
            return false;
        std::string name;
        if (!expect_ident(&name, "a property or method name"))
            return false;
        if (is_punct('(')) {
            if (type.type == CMPI_ref)
                return lex_.fail(err_, line, "a method cannot return a reference");
            return method(cls, std::move(quals), type, std::move(name));
        }
        PropertyDecl prop;
        prop.name = std::move(name);
        prop.qualifiers = std::move(quals);
        prop.key = prop.qualifiers.flag("Key");
        prop.class_origin = cls->name;
        if (!array_suffix(&type))
            return false;
        prop.type = type;
        if (is_punct('=')) {
            if (!advance())
                return false;
            std::string text;
            std::vector<std::string> elements;
            bool is_null = false, is_array = false;
            int vline = cur_.line;
            if (!value(&text, &is_null, &elements, &is_array))
                return false;
            if (!is_null) {
                if (is_array != prop.type.is_array())
                    return lex_.fail(err_, vline,
                                     "default of '" + prop.name + "' must be " +
                                         (prop.type.is_array() ? "an array" : "a scalar"));
                TypedValue typed;
                std::string why;
                if (!type_value_texts(prop.type, elements, &typed, &why))
                    return lex_.fail(err_, vline, "default of '" + prop.name + "': " + why);
                prop.default_text = text;
            }
        }
        for (const auto &p : cls->properties)
            if (iequals(p.name, prop.name))
                return lex_.fail(err_, line,
                                 "property '" + prop.name + "' declared twice in class " +
                                     cls->name);
        for (const auto &m : cls->methods)
            if (iequals(m.name, prop.name))
                return lex_.fail(err_, line,
                                 "'" + prop.name + "' declared as method and property in class " +
                                     cls->name);
        cls->properties.push_back(std::move(prop));
        return expect(';');
    }

    bool method(ClassDecl *cls, QualifierSet quals, CimType ret, std::string name)
    {
        int line = cur_.line;
        MethodDecl m;
        m.name = std::move(name);
        m.return_type = ret;
        m.qualifiers = std::move(quals);
        m.class_origin = cls->name;
        if (!advance())
            return false; // '('
        if (!is_punct(')')) {
            while (true) {
                ParameterDecl p;
                if (is_punct('[')) {
                    if (!qualifier_list(&p.qualifiers))
                        return false;
                }
                int pline = cur_.line;
                if (!data_type(&p.type, true))
                    return false;
                if (!expect_ident(&p.name, "a parameter name"))
                    return false;
                if (!array_suffix(&p.type))
                    return false;
                if (is_punct('=')) { // parameter defaults are allowed by the grammar; unused
                    if (!advance())
                        return false;
                    std::string text;
                    std::vector<std::string> elements;
                    bool is_null = false, is_array = false;
                    if (!value(&text, &is_null, &elements, &is_array))
                        return false;
                }
                const Qualifier *in = p.qualifiers.find("IN");
                p.out = p.qualifiers.flag("OUT");
                p.in = in ? p.qualifiers.flag("IN") : !p.out;
                if (m.find_parameter(p.name))
                    return lex_.fail(err_, pline,
                                     "parameter '" + p.name + "' declared twice in method " +
                                         m.name);
                m.parameters.push_back(std::move(p));
                if (is_punct(',')) {
                    if (!advance())
                        return false;
                    continue;
                }
                break;
            }
        }
        if (!expect(')'))
            return false;
        for (const auto &other : cls->methods)
            if (iequals(other.name, m.name))
                return lex_.fail(err_, line,
                                 "method '" + m.name + "' declared twice in class " + cls->name);
        for (const auto &p : cls->properties)
            if (iequals(p.name, m.name))
                return lex_.fail(err_, line,
                                 "'" + m.name + "' declared as method and property in class " +
                                     cls->name);
        cls->methods.push_back(std::move(m));
        return expect(';');
    }

    Lexer lex_;
    const std::string &file_;
    Sink &sink_;
    MofError *err_;
    Token cur_;
    std::string namespace_;
};

} // namespace

bool parse(std::string_view text, const std::string &file, Sink &sink, MofError *err)
{
    Parser p(text, file, sink, err);
    return p.run();
}

bool unquote(std::string_view text, std::string *out)
{
    if (text.empty() || text.front() != '"') {
        out->assign(text);
        return true;
    }
    if (text.size() < 2 || text.back() != '"')
        return false;
    std::string result;
    size_t i = 1;
    const size_t end = text.size() - 1;
    while (i < end) {
        char c = text[i++];
        if (c == '\\') {
            if (i >= end)
                return false;
            if (!read_escape(text.substr(0, end), &i, &result))
                return false;
        } else if (c == '"') {
            return false; // an unescaped quote inside: not one quoted text
        } else {
            result += c;
        }
    }
    *out = std::move(result);
    return true;
}

} // namespace cimhost::mof
