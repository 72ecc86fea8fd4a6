// Reading a method call and typing its arguments.
#include "cli_method.h"

#include "cli_paths.h"

#include <cctype>

namespace cimhost::cli {
namespace {

// Accepts letters, digits and underscore, not starting with a digit; an empty text is refused. The
// casts matter because the ctype functions are undefined for negative values, which a plain char
// may hold for bytes above 127.
bool valid_name(const std::string &s)
{
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    return true;
}

// "name=value" with the '=' before any quote: the name, else empty.
std::string argument_name(const std::string &token)
{
    size_t eq = token.find('=');
    size_t quote = token.find('"');
    // A quote ahead of the '=' means that '=' is part of a quoted text: k="a=b" yields k, while
    // "a=b" in quotes yields no name.
    if (eq == std::string::npos || (quote != std::string::npos && quote < eq))
        return {};
    std::string name = token.substr(0, eq);
    return valid_name(name) ? name : std::string();
}

} // namespace

bool parse_method_call(const ClassRepository &repo, const std::string &name_space,
                       const std::string &cls, const std::vector<std::string> &texts,
                       MethodCall *out, std::string *why)
{
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i)
        joined += (i ? "," : "") + texts[i];
    // Only the first dot separates method and arguments, so M.p=1.5 leaves p=1.5 as the argument
    // text. With no dot, substr takes the whole text as the method name.
    size_t dot = joined.find('.');
    MethodCall call;
    call.method = joined.substr(0, dot);
    if (!valid_name(call.method)) {
        *why = "malformed method name '" + call.method + "'";
        return false;
    }
    // May be null at this point. That matters only once there are arguments to type, so the test
    // comes after the return for a call without arguments.
    const MethodDecl *decl = repo.find_method(cls, call.method);
    if (dot == std::string::npos) {
        // Without arguments the call goes to the provider as written, known or not: it is
        // the provider's business to refuse a method it does not have.
        *out = std::move(call);
        return true;
    }
    std::string arg_text = joined.substr(dot + 1);
    if (arg_text.empty()) {
        *why = "no arguments after '" + call.method + ".'";
        return false;
    }
    if (!decl) {
        *why =
            "class " + cls + " has no method " + call.method + " (its arguments cannot be typed)";
        return false;
    }

    // Texts are gathered per parameter before any typing, because the elements of an array arrive
    // as separate tokens and its end shows only at the next parameter.
    struct Pending {
        const ParameterDecl *param;
        std::vector<std::string> texts;
    };
    std::vector<Pending> pending;
    for (const auto &token : split_outside_quotes(arg_text)) {
        std::string name = argument_name(token);
        // A token opens a new argument only if its name is a declared parameter. With an array
        // parameter p and no parameter x, p=a,x=b gives p the two elements a and x=b.
        const ParameterDecl *p = name.empty() ? nullptr : decl->find_parameter(name);
        if (p) {
            for (const auto &seen : pending)
                if (seen.param == p) {
                    *why = "argument " + p->name + " given twice";
                    return false;
                }
            std::string value = token.substr(name.size() + 1);
            Pending next{p, {}};
            // "p=" gives an empty array, or an empty text for a scalar.
            if (!(value.empty() && p->type.is_array()))
                next.texts.push_back(value);
            pending.push_back(std::move(next));
            continue;
        }
        if (!pending.empty() && pending.back().param->type.is_array()) {
            pending.back().texts.push_back(token);
            continue;
        }
        if (!name.empty()) {
            *why = "method " + decl->name + " has no parameter " + name;
        } else {
            *why = "malformed argument '" + token + "' (expected name=value)";
        }
        return false;
    }
    for (const auto &a : pending) {
        if (!a.param->in) {
            *why = "parameter " + a.param->name + " is an output of " + decl->name;
            return false;
        }
        std::vector<std::string> texts = a.texts;
        if (a.param->type.element() == CMPI_ref)
            for (auto &t : texts) {
                // A ':' marks a namespace only ahead of the first '.' or '='. In C.K="a:b" it
                // belongs to the key value, so with name_space n the text becomes n:C.K="a:b",
                // while m:C stays as it is. A quoted text is passed on unchanged, since the path
                // parser removes the quotes itself.
                size_t colon = t.find(':'), stop = t.find_first_of(".=");
                if (!t.empty() && t[0] != '"' && (colon == std::string::npos || colon > stop))
                    t = name_space + ":" + t;
            }
        TypedValue typed;
        if (!type_value_texts(a.param->type, texts, &typed, why)) {
            *why = "argument " + a.param->name + ": " + *why;
            return false;
        }
        Value v;
        if (!typed_to_value(repo, typed, &v, why)) {
            *why = "argument " + a.param->name + ": " + *why;
            return false;
        }
        // Arguments reach the call only after typing and conversion both succeed, and `out` is
        // assigned after the last one, so a failure leaves the caller's MethodCall untouched.
        call.args.emplace_back(a.param->name, std::move(v));
    }
    *out = std::move(call);
    return true;
}

} // namespace cimhost::cli
