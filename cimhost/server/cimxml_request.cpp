// CIM-XML request reading on libxml2's tree parser.
#include "cimxml_request.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <strings.h>

#include <cstring>
#include <memory>

namespace cimhost::cimxml {
namespace {

// References nested deeper than this are refused rather than followed.
constexpr int max_reference_depth = 8;

// Thrown by the helpers below when the element structure is wrong. parse_request catches it and
// reports ParseError::not_valid with this text.
struct Invalid {
    std::string why;
};

// Null is allowed and does not match. The comparison is case-sensitive, and libxml2 keeps a prefix
// apart from the name, so a prefix is not compared.
bool is(const xmlNode *n, const char *name)
{
    return n && n->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char *>(n->name), name) == 0;
}

std::string name_of(const xmlNode *n)
{
    return reinterpret_cast<const char *>(n->name);
}

// Element children only (text between elements is whitespace the client may add).
std::vector<const xmlNode *> children(const xmlNode *n)
{
    // Text and CDATA are passed over without an error, so a caller that must refuse stray text has
    // to look at the nodes itself, as param_value does.
    std::vector<const xmlNode *> out;
    for (const xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
        else if (c->type == XML_TEXT_NODE || c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE)
            continue;
        else if (c->type == XML_CDATA_SECTION_NODE)
            continue;
        else
            throw Invalid{"unexpected node in " + name_of(n)};
    }
    return out;
}

// With required false, a missing attribute and an empty one both give an empty string. With
// required true only the missing one throws.
std::string attr(const xmlNode *n, const char *name, bool required = true)
{
    // xmlGetProp returns an allocated copy that the caller must release with xmlFree.
    xmlChar *v = xmlGetProp(n, reinterpret_cast<const xmlChar *>(name));
    if (!v) {
        if (required)
            throw Invalid{name_of(n) + " without " + name};
        return {};
    }
    std::string s = reinterpret_cast<const char *>(v);
    xmlFree(v);
    return s;
}

// The text inside an element, exactly as sent (entities and character references decoded).
std::string text(const xmlNode *n)
{
    // Pieces are joined in document order and comments drop out, so "ab", a comment and "cd" give
    // "abcd". A nested element is refused, not flattened into text.
    std::string out;
    for (const xmlNode *c = n->children; c; c = c->next) {
        if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            if (c->content)
                out += reinterpret_cast<const char *>(c->content);
        } else if (c->type == XML_ELEMENT_NODE) {
            throw Invalid{name_of(n) + " holds an element"};
        }
    }
    return out;
}

// Throws when there is no element child, more than one, or one with the wrong name, so the result
// is never null.
const xmlNode *only_child(const xmlNode *n, const char *want = nullptr)
{
    auto c = children(n);
    if (c.size() != 1 || (want && !is(c[0], want)))
        throw Invalid{name_of(n) +
                      (want ? std::string(" needs one ") + want : " needs one element")};
    return c[0];
}

// Joins the parts with slashes: NAMESPACE elements named root and cimv2 give "root/cimv2".
std::string local_namespace(const xmlNode *lns)
{
    if (!is(lns, "LOCALNAMESPACEPATH"))
        throw Invalid{"expected LOCALNAMESPACEPATH"};
    std::string ns;
    auto parts = children(lns);
    if (parts.empty())
        throw Invalid{"LOCALNAMESPACEPATH without NAMESPACE"};
    for (const xmlNode *p : parts) {
        if (!is(p, "NAMESPACE"))
            throw Invalid{"LOCALNAMESPACEPATH holds " + name_of(p)};
        if (!ns.empty())
            ns += '/';
        ns += attr(p, "NAME");
    }
    return ns;
}

InstancePath instance_name(const xmlNode *n, int depth);

// Calls instance_name, which calls back with depth + 1 for each nested reference key. A
// parameter's own reference is depth 0, so 8 is the last level read. The limit bounds this
// recursion.
InstancePath reference_target(const xmlNode *vr, int depth)
{
    if (depth > max_reference_depth)
        throw Invalid{"references nested too deeply"};
    const xmlNode *t = only_child(vr);
    // A bare INSTANCENAME names no namespace; the field stays empty and Call::path_of puts in the
    // request's.
    if (is(t, "INSTANCENAME"))
        return instance_name(t, depth);
    auto c = children(t);
    if (is(t, "LOCALINSTANCEPATH")) {
        if (c.size() != 2)
            throw Invalid{"LOCALINSTANCEPATH needs LOCALNAMESPACEPATH and INSTANCENAME"};
        // Only the number of children was tested above. instance_name and local_namespace check
        // the element they are given, so children in the wrong order are refused as well.
        InstancePath p = instance_name(c[1], depth);
        p.name_space = local_namespace(c[0]);
        return p;
    }
    if (is(t, "INSTANCEPATH")) {
        if (c.size() != 2 || !is(c[0], "NAMESPACEPATH"))
            throw Invalid{"INSTANCEPATH needs NAMESPACEPATH and INSTANCENAME"};
        auto nsp = children(c[0]);
        if (nsp.size() != 2 || !is(nsp[0], "HOST"))
            throw Invalid{"NAMESPACEPATH needs HOST and LOCALNAMESPACEPATH"};
        InstancePath p = instance_name(c[1], depth);
        p.host = text(nsp[0]);
        p.name_space = local_namespace(nsp[1]);
        return p;
    }
    throw Invalid{"VALUE.REFERENCE holds " + name_of(t) + ", not an instance path"};
}

// Keeps the key as text with the client's optional type hints. The actual type is settled later,
// in Call::key_value, where the class repository is at hand.
KeyBinding key_value(const xmlNode *kv, std::string name)
{
    KeyBinding k;
    k.name = std::move(name);
    k.value_type = attr(kv, "VALUETYPE", false);
    k.type = attr(kv, "TYPE", false);
    k.text = text(kv);
    return k;
}

// Keys keep the order in which they were sent. Duplicates are not looked for here; Call::path_of
// refuses them.
InstancePath instance_name(const xmlNode *n, int depth)
{
    if (!is(n, "INSTANCENAME"))
        throw Invalid{"expected INSTANCENAME, got " + name_of(n)};
    InstancePath p;
    p.class_name = attr(n, "CLASSNAME");
    for (const xmlNode *kb : children(n)) {
        if (is(kb, "KEYVALUE")) { // a single unnamed key
            p.keys.push_back(key_value(kb, ""));
            continue;
        }
        if (!is(kb, "KEYBINDING"))
            throw Invalid{"INSTANCENAME holds " + name_of(kb)};
        std::string key = attr(kb, "NAME");
        const xmlNode *v = only_child(kb);
        if (is(v, "KEYVALUE")) {
            p.keys.push_back(key_value(v, key));
        } else if (is(v, "VALUE.REFERENCE")) {
            KeyBinding k;
            k.name = key;
            k.is_reference = true;
            k.reference.push_back(reference_target(v, depth + 1));
            p.keys.push_back(std::move(k));
        } else {
            throw Invalid{"KEYBINDING holds " + name_of(v)};
        }
    }
    return p;
}

// Sorts a parameter by the element it holds and sets kind with the matching fields: text for VALUE
// and CLASSNAME, texts and element_null for VALUE.ARRAY, paths for instance names and references.
// Nothing is converted to a CIM type yet.
ParamValue param_value(const xmlNode *pv)
{
    ParamValue out;
    out.name = attr(pv, "NAME");
    out.param_type = attr(pv, "PARAMTYPE", false);
    auto c = children(pv);
    // A parameter without a value is allowed and leaves kind at its initial value. Whitespace is
    // ignored, but other text is refused here because children does not report it.
    if (c.empty()) {
        // Text directly inside the parameter is not a value element.
        for (const xmlNode *t = pv->children; t; t = t->next)
            if (t->type == XML_TEXT_NODE && t->content &&
                std::strspn(reinterpret_cast<const char *>(t->content), " \t\r\n") !=
                    std::strlen(reinterpret_cast<const char *>(t->content)))
                throw Invalid{"text outside a value element in " + out.name};
        return out;
    }
    if (c.size() != 1)
        throw Invalid{"parameter " + out.name + " holds more than one value"};
    const xmlNode *v = c[0];
    if (is(v, "VALUE")) {
        out.kind = ParamValue::Kind::value;
        out.text = text(v);
    } else if (is(v, "VALUE.ARRAY")) {
        out.kind = ParamValue::Kind::array;
        for (const xmlNode *e : children(v)) {
            if (is(e, "VALUE")) {
                out.texts.push_back(text(e));
                out.element_null.push_back(false);
            } else if (is(e, "VALUE.NULL")) {
                // A null also takes a slot in texts, so both vectors keep the same length and
                // Call::argument can index them together.
                out.texts.emplace_back();
                out.element_null.push_back(true);
            } else {
                throw Invalid{"VALUE.ARRAY holds " + name_of(e)};
            }
        }
    } else if (is(v, "VALUE.REFERENCE")) {
        out.kind = ParamValue::Kind::reference;
        out.paths.push_back(reference_target(v, 0));
    } else if (is(v, "VALUE.REFARRAY")) {
        out.kind = ParamValue::Kind::ref_array;
        for (const xmlNode *e : children(v)) {
            if (!is(e, "VALUE.REFERENCE"))
                throw Invalid{"VALUE.REFARRAY holds " + name_of(e)};
            out.paths.push_back(reference_target(e, 0));
        }
    } else if (is(v, "CLASSNAME")) {
        out.kind = ParamValue::Kind::class_name;
        out.text = attr(v, "NAME");
    } else if (is(v, "INSTANCENAME")) {
        out.kind = ParamValue::Kind::instance_name;
        out.paths.push_back(instance_name(v, 0));
    } else if (is(v, "INSTANCE") || is(v, "CLASS") || is(v, "VALUE.NAMEDINSTANCE") ||
               is(v, "QUALIFIER.DECLARATION") || is(v, "VALUE.OBJECT") ||
               is(v, "VALUE.NAMEDOBJECT")) {
        // These elements are accepted but their content is not read. The dispatcher's helpers
        // refuse this kind when they look at the parameter.
        out.kind = ParamValue::Kind::other;
    } else {
        throw Invalid{"parameter " + out.name + " holds " + name_of(v)};
    }
    return out;
}

// Tests the major number only. For "2", both "2" and "2.0" pass, while "20" fails because the
// prefix is not followed by a dot.
bool version_ok(const std::string &v, const char *major)
{
    size_t n = std::strlen(major);
    return v.compare(0, n, major) == 0 && (v.size() == n || v[n] == '.');
}

// r->intrinsic must be set beforehand: it decides whether the first child is a namespace or a
// target path, and whether IPARAMVALUE or PARAMVALUE elements may follow.
void read_call(const xmlNode *call, Request *r)
{
    auto c = children(call);
    r->method = attr(call, "NAME");
    size_t i = 0;
    if (r->intrinsic) {
        if (c.empty())
            throw Invalid{"IMETHODCALL without LOCALNAMESPACEPATH"};
        r->name_space = local_namespace(c[0]);
        i = 1;
    } else {
        if (c.empty())
            throw Invalid{"METHODCALL without a target path"};
        auto t = children(c[0]);
        if (is(c[0], "LOCALINSTANCEPATH")) {
            if (t.size() != 2)
                throw Invalid{"LOCALINSTANCEPATH needs LOCALNAMESPACEPATH and INSTANCENAME"};
            r->target = instance_name(t[1], 0);
        } else if (is(c[0], "LOCALCLASSPATH")) {
            if (t.size() != 2 || !is(t[1], "CLASSNAME"))
                throw Invalid{"LOCALCLASSPATH needs LOCALNAMESPACEPATH and CLASSNAME"};
            r->target.class_name = attr(t[1], "NAME");
            r->target_is_class = true;
        } else {
            throw Invalid{"METHODCALL target is " + name_of(c[0])};
        }
        // Both accepted target forms have passed a size test, so t[0] exists. The target gets the
        // request's namespace, so the one that is checked as served is also the one invoked.
        r->name_space = local_namespace(t[0]);
        r->target.name_space = r->name_space;
        i = 1;
    }
    const char *param_element = r->intrinsic ? "IPARAMVALUE" : "PARAMVALUE";
    for (; i < c.size(); ++i) {
        if (is(c[i], "RESPONSEDESTINATION"))
            throw Invalid{"RESPONSEDESTINATION is not taken"};
        if (!is(c[i], param_element))
            throw Invalid{name_of(call) + " holds " + name_of(c[i])};
        r->params.push_back(param_value(c[i]));
    }
}

// Lets unique_ptr free the tree on all ways out of parse_request. The Request keeps strings copied
// from the nodes, so it can outlive the tree.
struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};

struct CtxtFree {
    void operator()(xmlParserCtxt *c) const { xmlFreeParserCtxt(c); }
};

// One parser context per thread, reused from request to request: making one per request
// takes libxml2's process-wide dictionary lock, which every worker would queue on.
xmlParserCtxt *thread_parser()
{
    thread_local std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt;
    if (!ctxt)
        ctxt.reset(xmlNewParserCtxt());
    return ctxt.get();
}

// libxml2 asks its input for more each time fewer than 250 bytes lie ahead, which for a
// document in memory is a call that finds nothing, dozens of times in a short request. A body
// in an encoding that is ASCII-compatible is parsed with that much whitespace after it: XML
// allows it after the root element, and the tree is the same. Only short bodies are copied
// for it (into a buffer each thread keeps, so bounded): in a long one the calls are few.
constexpr size_t lookahead_pad = 256;
constexpr size_t padded_up_to = 64 * 1024;

std::string_view padded(std::string_view body)
{
    const bool ascii = (body.size() >= 2 && body[0] == '<' && body[1] != '\0') ||
                       body.substr(0, 3) == "\xEF\xBB\xBF";
    if (!ascii || body.size() > padded_up_to)
        return body;
    thread_local std::string copy;
    copy.assign(body);
    copy.append(lookahead_pad, ' ');
    return copy;
}

// The shape of a body, counted in one pass before libxml2 sees it: libxml2 compares each new
// attribute with all the earlier ones of its element, so a body of the largest size made of
// attributes would hold a worker for minutes. Anything this scan cannot make sense of is left
// for libxml2 to refuse as not well-formed.
std::string shape_refusal(std::string_view b)
{
    size_t elements = 0, nodes = 0;
    int depth = 0;
    const size_t n = b.size();
    auto skip_past = [&](size_t from, std::string_view end) {
        size_t at = b.find(end, from);
        return at == std::string_view::npos ? n : at + end.size();
    };
    size_t i = 0;
    while (i < n) {
        if (b[i] != '<') {
            size_t next = b.find('<', i);
            i = next == std::string_view::npos ? n : next;
            if (++nodes > limits::max_nodes)
                break;
            continue;
        }
        std::string_view rest = b.substr(i);
        if (rest.starts_with("<!--")) {
            i = skip_past(i + 4, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skip_past(i + 9, "]]>");
        } else if (rest.starts_with("<?")) {
            i = skip_past(i + 2, "?>");
        } else if (rest.starts_with("</")) {
            --depth;
            i = skip_past(i + 2, ">");
            continue;
        } else if (rest.starts_with("<!")) {
            i = skip_past(i + 2, ">");
        } else {
            if (++elements > limits::max_elements)
                return "more than " + std::to_string(limits::max_elements) + " elements";
            size_t attributes = 0;
            bool empty = false;
            for (++i; i < n && b[i] != '>'; ++i) {
                char c = b[i];
                if (c == '"' || c == '\'') {
                    size_t close = b.find(c, i + 1);
                    i = close == std::string_view::npos ? n - 1 : close;
                } else if (c == '=') {
                    if (++attributes > limits::max_attributes)
                        return "an element with more than " +
                               std::to_string(limits::max_attributes) + " attributes";
                    ++nodes;
                }
                empty = c == '/';
            }
            ++i;
            if (!empty && ++depth > limits::max_depth)
                return "elements nested more than " + std::to_string(limits::max_depth) + " deep";
        }
        if (++nodes > limits::max_nodes)
            break;
    }
    if (nodes > limits::max_nodes)
        return "more than " + std::to_string(limits::max_nodes) + " nodes";
    return {};
}

} // namespace

// Ignores case; the first match wins if a name was sent twice, and null means not sent. The
// pointer leads into params, so it lasts only while that vector is unchanged. The length is passed
// along because a string_view need not be null-terminated.
const ParamValue *Request::param(std::string_view name) const
{
    for (const auto &p : params)
        if (p.name.size() == name.size() &&
            strncasecmp(p.name.c_str(), name.data(), name.size()) == 0)
            return &p;
    return nullptr;
}

ParseResult parse_request(std::string_view body)
{
    ParseResult res;
    // A document type declaration is never part of a CIM request; refusing it before
    // parsing keeps entity declarations (and their expansion) out altogether.
    if (body.find("<!DOCTYPE") != std::string_view::npos ||
        body.find("<!ENTITY") != std::string_view::npos) {
        res.error = ParseError::not_valid;
        res.detail = "document type declarations are not accepted";
        return res;
    }
    if (body.size() > static_cast<size_t>(INT32_MAX) - lookahead_pad) {
        res.error = ParseError::not_well_formed;
        res.detail = "body too large";
        return res;
    }
    if (std::string why = shape_refusal(body); !why.empty()) {
        res.error = ParseError::not_valid;
        res.detail = "the request holds " + why;
        return res;
    }
    xmlInitParser();
    xmlParserCtxt *ctxt = thread_parser();
    if (!ctxt) {
        res.error = ParseError::not_well_formed;
        res.detail = "no memory for the XML parser";
        return res;
    }
    // No dictionary: names are copied into the tree instead of being shared through a table
    // that outlives the document.
    const int options =
        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NODICT;
    const std::string_view text = padded(body);
    std::unique_ptr<xmlDoc, DocFree> doc(xmlCtxtReadMemory(
        ctxt, text.data(), static_cast<int>(text.size()), nullptr, nullptr, options));
    if ((!doc || !ctxt->wellFormed) && text.size() != body.size()) {
        // Whitespace after the end changes no verdict, but it can change which fault libxml2
        // names first: the body is read again as sent, for the message it has always had.
        xmlCtxtResetLastError(ctxt);
        doc.reset(xmlCtxtReadMemory(ctxt, body.data(), static_cast<int>(body.size()), nullptr,
                                    nullptr, options));
    }
    if (!doc || !ctxt->wellFormed) {
        const xmlError *e = xmlCtxtGetLastError(ctxt);
        res.error = ParseError::not_well_formed;
        res.detail = e && e->message ? e->message : "not well-formed";
        while (!res.detail.empty() && res.detail.back() == '\n')
            res.detail.pop_back();
        xmlCtxtResetLastError(ctxt);
        xmlResetLastError();
        return res;
    }
    if (doc->intSubset || doc->extSubset) {
        res.error = ParseError::not_valid;
        res.detail = "document type declarations are not accepted";
        return res;
    }
    try {
        const xmlNode *cim = xmlDocGetRootElement(doc.get());
        if (!is(cim, "CIM"))
            throw Invalid{"the root element is not CIM"};
        if (!version_ok(attr(cim, "CIMVERSION"), "2")) {
            res.error = ParseError::unsupported_cim_version;
            return res;
        }
        if (!version_ok(attr(cim, "DTDVERSION"), "2")) {
            res.error = ParseError::unsupported_dtd_version;
            return res;
        }
        const xmlNode *msg = only_child(cim, "MESSAGE");
        res.request.message_id = attr(msg, "ID");
        if (!version_ok(attr(msg, "PROTOCOLVERSION"), "1")) {
            res.error = ParseError::unsupported_protocol_version;
            return res;
        }
        const xmlNode *req = only_child(msg);
        if (is(req, "MULTIREQ")) {
            res.error = ParseError::multiple_requests;
            return res;
        }
        if (!is(req, "SIMPLEREQ"))
            throw Invalid{"MESSAGE holds " + name_of(req) + ", not SIMPLEREQ"};
        const xmlNode *call = only_child(req);
        if (is(call, "IMETHODCALL"))
            res.request.intrinsic = true;
        else if (is(call, "METHODCALL"))
            res.request.intrinsic = false;
        else
            throw Invalid{"SIMPLEREQ holds " + name_of(call)};
        read_call(call, &res.request);
    } catch (const Invalid &e) {
        res.error = ParseError::not_valid;
        res.detail = e.why;
    }
    return res;
}

const char *cim_error_header(ParseError e)
{
    switch (e) {
    case ParseError::not_well_formed: return "request-not-well-formed";
    case ParseError::not_valid: return "request-not-valid";
    case ParseError::unsupported_cim_version: return "unsupported-cim-version";
    case ParseError::unsupported_dtd_version: return "unsupported-dtd-version";
    case ParseError::unsupported_protocol_version: return "unsupported-protocol-version";
    case ParseError::multiple_requests: return "multiple-requests-unsupported";
    case ParseError::none: break;
    }
    return "";
}

// Unreadable or invalid requests give 400 and the unsupported kinds 501. A kind added to
// ParseError without a case here would also become 501.
int http_status_of(ParseError e)
{
    switch (e) {
    case ParseError::not_well_formed:
    case ParseError::not_valid: return 400;
    case ParseError::none: return 200;
    default: return 501;
    }
}

} // namespace cimhost::cimxml
