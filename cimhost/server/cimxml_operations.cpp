#include "cimxml_operations.h"

#include "cimxml_writer.h"

#include <cimhost/class_repo.h>

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>

namespace cimhost::cimxml {

// What an Open operation found, rendered, and how far the pulls have taken it. Bounded in
// number (the oldest expired ones go first, then new ones are refused) and in time (a context
// not pulled within its OperationTimeout is dropped).
class EnumerationContexts {
public:
    using clock = std::chrono::steady_clock;
    struct Context {
        std::string name_space;
        bool paths = false; // pulled with PullInstancePaths, else PullInstancesWithPath
        std::vector<std::string> items;
        size_t next = 0;
        std::chrono::seconds timeout{0};
        clock::time_point expires;
    };
    enum class Pull { ok, unknown, wrong_kind };

    // Its name, or "" when the limit is reached.
    std::string add(Context c)
    {
        std::lock_guard<std::mutex> g(m_);
        purge(clock::now());
        if (open_.size() >= Dispatcher::max_open_enumerations)
            return {};
        std::string id;
        do {
            char buf[40];
            snprintf(buf, sizeof buf, "%016llx%08llx", static_cast<unsigned long long>(rng_()),
                     static_cast<unsigned long long>(++counter_ & 0xffffffffu));
            id = buf;
        } while (open_.count(id) != 0);
        c.expires = clock::now() + c.timeout;
        open_.emplace(id, std::move(c));
        return id;
    }

    // Up to max items of the context; `end` when none are left, and then the context is gone.
    Pull pull(const std::string &id, const std::string &ns, bool paths, size_t max,
              std::vector<std::string> *items, bool *end)
    {
        std::lock_guard<std::mutex> g(m_);
        purge(clock::now());
        auto it = open_.find(id);
        if (it == open_.end() || it->second.name_space != ns)
            return Pull::unknown;
        Context &c = it->second;
        if (c.paths != paths)
            return Pull::wrong_kind;
        while (items->size() < max && c.next < c.items.size())
            items->push_back(std::move(c.items[c.next++]));
        *end = c.next == c.items.size();
        if (*end)
            open_.erase(it);
        else
            c.expires = clock::now() + c.timeout;
        return Pull::ok;
    }

    bool close(const std::string &id, const std::string &ns)
    {
        std::lock_guard<std::mutex> g(m_);
        purge(clock::now());
        auto it = open_.find(id);
        if (it == open_.end() || it->second.name_space != ns)
            return false;
        open_.erase(it);
        return true;
    }

private:
    void purge(clock::time_point now)
    {
        for (auto it = open_.begin(); it != open_.end();)
            it = it->second.expires <= now ? open_.erase(it) : std::next(it);
    }

    std::mutex m_;
    std::map<std::string, Context> open_;
    std::mt19937_64 rng_{std::random_device{}()};
    unsigned long long counter_ = 0;
};

namespace {

// Status codes of the pull operations (DSP0200).
constexpr CMPIrc ERR_INVALID_ENUMERATION_CONTEXT = static_cast<CMPIrc>(21);
constexpr CMPIrc ERR_INVALID_OPERATION_TIMEOUT = static_cast<CMPIrc>(22);
constexpr CMPIrc ERR_FILTERED_ENUMERATION_NOT_SUPPORTED = static_cast<CMPIrc>(25);
constexpr CMPIrc ERR_CONTINUATION_ON_ERROR_NOT_SUPPORTED = static_cast<CMPIrc>(26);
constexpr CMPIrc ERR_SERVER_LIMITS_EXCEEDED = static_cast<CMPIrc>(27);

// Ignores case, so "True" and "TRUE" match. The length test settles unequal strings before
// strcasecmp is called.
bool same(const std::string &a, const std::string &b)
{
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

// A request that cannot be carried out; becomes an ERROR in the answer.
struct Refusal {
    CMPIrc code;
    std::string why;
};

// Ends the operation by throwing to Call::run. Being noreturn, it can be the last statement of a
// function that has a result, as in flag.
[[noreturn]] void refuse(CMPIrc code, std::string why)
{
    throw Refusal{code, std::move(why)};
}

// CIM status codes a client knows; anything else a provider returns is a general failure.
CMPIrc cim_code(CMPIrc rc)
{
    // A provider code of 100, say, is answered as CMPI_RC_ERR_FAILED. So would zero be, which is
    // why check tests for success first.
    return rc >= CMPI_RC_ERR_FAILED && rc <= 28 ? rc : CMPI_RC_ERR_FAILED;
}

class Call {
public:
    Call(Host &host, EnumerationContexts &contexts, const Request &req, const CallContext &ctx)
        : host_(host), contexts_(contexts), repo_(host.classes()), req_(req),
          host_name_(ctx.host.empty() ? "localhost" : ctx.host),
          w_(host_name_, req.name_space, &host.classes())
    {}

    std::string run(bool namespace_known);

private:
    // Typing of what the client sent.
    ObjectPath path_of(const InstancePath &p, int depth = 0) const;
    Value key_value(const std::string &cls, const KeyBinding &k, int depth) const;
    Value argument(const ParameterDecl &decl, const ParamValue &pv) const;

    const ParamValue &required(const char *name) const;
    bool flag(const char *name, bool dflt) const;
    std::string class_param(const char *name, bool needed) const;
    std::string text_param(const char *name) const;
    PropertyList property_list() const;
    ObjectPath instance_param(const char *name) const;
    void check_class(const std::string &cls) const;

    void intrinsic();
    void extrinsic();
    void check(const Status &st) const
    {
        if (!st.ok())
            refuse(cim_code(st.code), st.message);
    }
    ObjectPath named(ObjectPath p, const Instance *inst) const;
    void instances_with_path(const Result &r, bool object_with_path, bool class_origin);
    void enumerate_classes(bool names_only);
    bool pull_operation();
    void class_associations(const std::string &cls);
    void open_enumeration();
    void pull_enumeration();
    void answer_items(const std::vector<std::string> &items, bool end, const std::string &id);
    std::optional<unsigned> uint_param(const char *name) const;

    Host &host_;
    EnumerationContexts &contexts_;
    ClassRepository &repo_;
    const Request &req_;
    std::string host_name_;
    Writer w_;
    // The key names of the class last named: the instances of one answer share them.
    mutable std::string keys_class_;
    mutable std::vector<std::string> keys_;
    mutable bool keys_known_ = false;
};

// Types one key. A reference recurses into path_of one level deeper, and a declared scalar is
// converted to its declared type. Otherwise the client's VALUETYPE decides; when it is neither
// boolean nor numeric, or is missing, the key becomes a string.
Value Call::key_value(const std::string &cls, const KeyBinding &k, int depth) const
{
    if (k.is_reference)
        return Value::reference(path_of(k.reference.front(), depth + 1));
    const PropertyDecl *decl = repo_.find_property(cls, k.name);
    std::string why;
    // The text is read as one scalar, so a key declared as a reference or an array goes on to the
    // VALUETYPE rules below.
    if (decl && decl->type.element() != CMPI_ref && !decl->type.is_array()) {
        if (auto v = value_from_text(k.text, decl->type.type, &why))
            return *v;
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "key " + k.name + ": " + why);
    }
    // A key the repository does not declare keeps the type the client gave it.
    if (same(k.value_type, "boolean")) {
        if (auto v = value_from_text(k.text, CMPI_boolean, &why))
            return *v;
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "key " + k.name + ": " + why);
    }
    if (same(k.value_type, "numeric")) {
        // The order decides the type: text that sint64 accepts stays sint64, so 5 ends up signed
        // although uint64 would take it too. real64 is the last resort.
        for (CMPIType t : {CMPI_sint64, CMPI_uint64, CMPI_real64})
            if (auto v = value_from_text(k.text, t))
                return *v;
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "key " + k.name + ": '" + k.text + "' is no number");
    }
    return Value::string(k.text);
}

// Builds the host's path, typing each key against the path's own class. An empty namespace, as a
// bare INSTANCENAME leaves it, becomes that of the request.
ObjectPath Call::path_of(const InstancePath &p, int depth) const
{
    // The outermost path is depth 0 and each reference key adds one, so depths 0 to 8 are followed
    // and 9 is refused. This bounds the recursion with key_value.
    if (depth > 8)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "references nested too deeply");
    ObjectPath out(p.name_space.empty() ? req_.name_space : p.name_space, p.class_name);
    for (const auto &k : p.keys) {
        if (out.key(k.name))
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, "key " + k.name + " given twice");
        out.keys.emplace_back(k.name, key_value(p.class_name, k, depth));
    }
    return out;
}

// A parameter sent without a value counts as missing. The caller still has to check the kind of
// what it gets.
const ParamValue &Call::required(const char *name) const
{
    const ParamValue *p = req_.param(name);
    if (!p || p->kind == ParamValue::Kind::none)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string("missing parameter ") + name);
    return *p;
}

// Only an absent or valueless parameter gives dflt. Text such as "yes" or "1" is refused, not
// taken as the default.
bool Call::flag(const char *name, bool dflt) const
{
    const ParamValue *p = req_.param(name);
    if (!p || p->kind == ParamValue::Kind::none)
        return dflt;
    if (p->kind != ParamValue::Kind::value)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + " is not a boolean");
    if (same(p->text, "true"))
        return true;
    if (same(p->text, "false"))
        return false;
    refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + " is not a boolean");
}

std::string Call::class_param(const char *name, bool needed) const
{
    const ParamValue *p = req_.param(name);
    if (!p || p->kind == ParamValue::Kind::none) {
        if (needed)
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string("missing parameter ") + name);
        return {};
    }
    if (p->kind != ParamValue::Kind::class_name)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + " is not a CLASSNAME");
    return p->text;
}

// Absent and empty text look the same to the caller, so GetProperty reports both as a missing
// PropertyName.
std::string Call::text_param(const char *name) const
{
    const ParamValue *p = req_.param(name);
    if (!p || p->kind == ParamValue::Kind::none)
        return {};
    if (p->kind != ParamValue::Kind::value)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + " is not a VALUE");
    return p->text;
}

// No PropertyList gives nullopt, which means no filtering. An empty VALUE.ARRAY gives an empty
// list, and apply_property_list then removes all properties.
PropertyList Call::property_list() const
{
    const ParamValue *p = req_.param("PropertyList");
    if (!p || p->kind == ParamValue::Kind::none)
        return std::nullopt;
    if (p->kind != ParamValue::Kind::array)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "PropertyList is not a VALUE.ARRAY");
    return p->texts;
}

// front() relies on the reader, which adds exactly one path to a parameter of kind instance_name.
ObjectPath Call::instance_param(const char *name) const
{
    const ParamValue &p = required(name);
    if (p.kind != ParamValue::Kind::instance_name)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + " is not an INSTANCENAME");
    return path_of(p.paths.front());
}

void Call::check_class(const std::string &cls) const
{
    if (!class_in_namespace(host_, cls, req_.name_space))
        refuse(CMPI_RC_ERR_INVALID_CLASS, "class " + cls + " is not known");
}

// The path an instance is answered under: the provider's, with the request's namespace when
// it gave none, and the key properties when it gave no keys.
ObjectPath Call::named(ObjectPath p, const Instance *inst) const
{
    if (p.name_space.empty())
        p.name_space = req_.name_space;
    if (!p.keys.empty() || !inst)
        return p;
    if (!keys_known_ || keys_class_ != p.class_name) {
        keys_ = repo_.keys(p.class_name);
        keys_class_ = p.class_name;
        keys_known_ = true;
    }
    for (const auto &k : keys_)
        if (const Value *v = inst->property(k))
            p.keys.emplace_back(k, *v);
    return p;
}

void Call::instances_with_path(const Result &r, bool object_with_path, bool class_origin)
{
    const PropertyList props = property_list();
    w_.out += "<IRETURNVALUE>\n";
    for (const auto &i : r.instances) {
        const ObjectPath path = named(i.path, &i);
        if (object_with_path) {
            w_.out += "<VALUE.OBJECTWITHPATH>";
            w_.instance_path(path);
        } else {
            w_.out += "<VALUE.NAMEDINSTANCE>";
            w_.instance_name(path);
        }
        w_.out += "\n";
        // Copied only when a property list leaves some properties out.
        if (props) {
            Instance inst = i;
            apply_property_list(&inst, props);
            w_.instance(inst, class_origin);
        } else {
            w_.instance(i, class_origin);
        }
        w_.out += object_with_path ? "</VALUE.OBJECTWITHPATH>\n" : "</VALUE.NAMEDINSTANCE>\n";
    }
    w_.out += "</IRETURNVALUE>\n";
}

void Call::enumerate_classes(bool names_only)
{
    const std::string cls = class_param("ClassName", false);
    const bool deep = flag("DeepInheritance", false);
    const bool local_only = flag("LocalOnly", true);
    const bool qualifiers = flag("IncludeQualifiers", true);
    const bool origin = flag("IncludeClassOrigin", false);
    std::vector<std::string> names;
    if (!cls.empty()) {
        check_class(cls);
        names = repo_.subclasses(cls, deep);
    } else {
        for (const auto &n : repo_.class_names()) {
            const ClassDecl *d = repo_.find_class(n);
            if (deep || (d && d->superclass.empty()))
                names.push_back(n);
        }
    }
    std::erase_if(names, [&](const std::string &n) {
        return !class_in_namespace(host_, n, req_.name_space);
    });
    w_.out += "<IRETURNVALUE>\n";
    for (const auto &n : names) {
        const ClassDecl *d = repo_.find_class(n);
        if (!d)
            continue;
        if (names_only)
            w_.out += "<CLASSNAME NAME=\"" + escape(d->name) + "\"/>\n";
        else
            w_.class_decl(*d, local_only, qualifiers, origin);
    }
    w_.out += "</IRETURNVALUE>\n";
}

std::optional<unsigned> Call::uint_param(const char *name) const
{
    const std::string t = text_param(name);
    if (t.empty())
        return std::nullopt;
    std::string why;
    auto v = value_from_text(t, CMPI_uint32, &why);
    if (!v)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, std::string(name) + ": " + why);
    return static_cast<unsigned>(v->u);
}

void Call::answer_items(const std::vector<std::string> &items, bool end, const std::string &id)
{
    w_.out += "<IRETURNVALUE>\n";
    for (const auto &i : items)
        w_.out += i;
    w_.out += "</IRETURNVALUE>\n";
    w_.out += "<PARAMVALUE NAME=\"EnumerationContext\"><VALUE>" + escape(end ? "" : id) +
              "</VALUE></PARAMVALUE>\n";
    w_.out += std::string("<PARAMVALUE NAME=\"EndOfSequence\" PARAMTYPE=\"boolean\"><VALUE>") +
              (end ? "TRUE" : "FALSE") + "</VALUE></PARAMVALUE>\n";
}

// Associations between classes, from the repository: the association classes of the
// namespace with a reference to the class (or to one of its superclasses) and, for the
// associators, the classes their other references name.
void Call::class_associations(const std::string &cls)
{
    check_class(cls);
    const std::string &op = req_.method;
    const bool refs = op[0] == 'R';
    const bool names = op.find("Names") != std::string::npos;
    const std::string assoc_filter = refs ? "" : class_param("AssocClass", false);
    const std::string result_class = class_param("ResultClass", false);
    const std::string role = text_param("Role");
    const std::string result_role = refs ? "" : text_param("ResultRole");
    const bool qualifiers = flag("IncludeQualifiers", false);
    const bool origin = flag("IncludeClassOrigin", false);
    auto is = [&](const std::string &c, const std::string &filter) {
        return filter.empty() || same(c, filter) || repo_.is_a(c, filter);
    };
    std::vector<std::string> found;
    for (const auto &a : repo_.class_names()) {
        const ClassDecl *d = repo_.find_class(a);
        if (!d || !d->association || !class_in_namespace(host_, a, req_.name_space) ||
            !is(a, assoc_filter))
            continue;
        const auto props = repo_.properties(a);
        for (const PropertyDecl *from : props) {
            if (from->type.element() != CMPI_ref || from->type.is_array() ||
                !(same(cls, from->type.ref_class) || repo_.is_a(cls, from->type.ref_class)) ||
                (!role.empty() && !same(role, from->name)))
                continue;
            if (refs) {
                if (is(a, result_class))
                    found.push_back(d->name);
                continue;
            }
            for (const PropertyDecl *to : props)
                if (to != from && to->type.element() == CMPI_ref && !to->type.is_array() &&
                    (result_role.empty() || same(result_role, to->name)) &&
                    is(to->type.ref_class, result_class) && repo_.find_class(to->type.ref_class))
                    found.push_back(repo_.find_class(to->type.ref_class)->name);
        }
    }
    std::vector<std::string> unique;
    for (const auto &f : found)
        if (std::none_of(unique.begin(), unique.end(),
                         [&](const std::string &u) { return same(u, f); }))
            unique.push_back(f);
    w_.out += "<IRETURNVALUE>\n";
    for (const auto &c : unique) {
        if (names) {
            w_.out += "<OBJECTPATH>";
            w_.class_path(c);
            w_.out += "</OBJECTPATH>\n";
        } else {
            w_.out += "<VALUE.OBJECTWITHPATH>";
            w_.class_path(c);
            w_.out += "\n";
            w_.class_decl(*repo_.find_class(c), false, qualifiers, origin);
            w_.out += "</VALUE.OBJECTWITHPATH>\n";
        }
    }
    w_.out += "</IRETURNVALUE>\n";
}

// The Open operations run the whole operation at once and keep its rendered answer in an
// enumeration context, from which this call and the pulls take MaxObjectCount items each.
void Call::open_enumeration()
{
    const std::string &op = req_.method;
    if (!text_param("FilterQueryLanguage").empty() || !text_param("FilterQuery").empty())
        refuse(ERR_FILTERED_ENUMERATION_NOT_SUPPORTED, "filtered enumerations are not served");
    if (flag("ContinueOnError", false))
        refuse(ERR_CONTINUATION_ON_ERROR_NOT_SUPPORTED, "ContinueOnError is not served");
    const auto timeout = uint_param("OperationTimeout");
    if (timeout && (*timeout == 0 || *timeout > Dispatcher::max_operation_timeout))
        refuse(ERR_INVALID_OPERATION_TIMEOUT,
               "OperationTimeout must lie within 1.." +
                   std::to_string(Dispatcher::max_operation_timeout) + " seconds");
    const size_t max = uint_param("MaxObjectCount").value_or(0);
    const bool origin = flag("IncludeClassOrigin", false);
    const PropertyList props = property_list();
    const bool paths = op.size() > 5 && op.compare(op.size() - 5, 5, "Paths") == 0;

    Result r;
    if (op == "OpenEnumerateInstances" || op == "OpenEnumerateInstancePaths") {
        const std::string cls = class_param("ClassName", true);
        check_class(cls);
        flag("DeepInheritance", true);
        r = paths ? host_.enumerate_instance_names(ObjectPath(req_.name_space, cls))
                  : host_.enumerate_instances(ObjectPath(req_.name_space, cls), props);
    } else {
        ObjectPath path = instance_param("InstanceName");
        check_class(path.class_name);
        AssocFilter f;
        const bool refs = op.rfind("OpenReference", 0) == 0;
        if (!refs) {
            f.assoc_class = class_param("AssocClass", false);
            f.result_role = text_param("ResultRole");
        }
        f.result_class = class_param("ResultClass", false);
        f.role = text_param("Role");
        r = refs ? (paths ? host_.reference_names(path, f) : host_.references(path, f, props))
                 : (paths ? host_.associator_names(path, f) : host_.associators(path, f, props));
    }
    check(r.status);

    EnumerationContexts::Context c;
    c.name_space = req_.name_space;
    c.paths = paths;
    c.timeout = std::chrono::seconds(timeout.value_or(Dispatcher::default_operation_timeout));
    if (paths) {
        for (const auto &p : r.paths) {
            Writer one(host_name_, req_.name_space, &repo_);
            one.instance_path(named(p, nullptr));
            c.items.push_back(one.out + "\n");
        }
    } else {
        for (const auto &i : r.instances) {
            Instance inst = i;
            inst.path = named(inst.path, &i);
            apply_property_list(&inst, props);
            Writer one(host_name_, req_.name_space, &repo_);
            one.out += "<VALUE.INSTANCEWITHPATH>";
            one.instance_path(inst.path);
            one.out += "\n";
            one.instance(inst, origin);
            one.out += "</VALUE.INSTANCEWITHPATH>\n";
            c.items.push_back(std::move(one.out));
        }
    }
    std::vector<std::string> first;
    size_t n = 0;
    for (; n < c.items.size() && n < max; ++n)
        first.push_back(std::move(c.items[n]));
    if (n == c.items.size()) {
        answer_items(first, true, "");
        return;
    }
    c.next = n;
    const std::string id = contexts_.add(std::move(c));
    if (id.empty())
        refuse(ERR_SERVER_LIMITS_EXCEEDED, "too many open enumerations (" +
                                               std::to_string(Dispatcher::max_open_enumerations) +
                                               ")");
    answer_items(first, false, id);
}

void Call::pull_enumeration()
{
    const std::string &op = req_.method;
    const std::string id = text_param("EnumerationContext");
    if (id.empty())
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "missing parameter EnumerationContext");
    if (op == "CloseEnumeration") {
        if (!contexts_.close(id, req_.name_space))
            refuse(ERR_INVALID_ENUMERATION_CONTEXT, "no open enumeration " + id);
        return;
    }
    const auto max = uint_param("MaxObjectCount");
    if (!max)
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "missing parameter MaxObjectCount");
    std::vector<std::string> items;
    bool end = false;
    switch (contexts_.pull(id, req_.name_space, op == "PullInstancePaths", *max, &items, &end)) {
    case EnumerationContexts::Pull::unknown:
        refuse(ERR_INVALID_ENUMERATION_CONTEXT, "no open enumeration " + id);
    case EnumerationContexts::Pull::wrong_kind:
        refuse(ERR_INVALID_ENUMERATION_CONTEXT, "enumeration " + id + " is not pulled with " + op);
    case EnumerationContexts::Pull::ok: break;
    }
    answer_items(items, end, id);
}

bool Call::pull_operation()
{
    const std::string &op = req_.method;
    if (op == "OpenEnumerateInstances" || op == "OpenEnumerateInstancePaths" ||
        op == "OpenAssociatorInstances" || op == "OpenAssociatorInstancePaths" ||
        op == "OpenReferenceInstances" || op == "OpenReferenceInstancePaths") {
        open_enumeration();
        return true;
    }
    if (op == "PullInstancesWithPath" || op == "PullInstancePaths" || op == "CloseEnumeration") {
        pull_enumeration();
        return true;
    }
    return false;
}

void Call::intrinsic()
{
    const std::string &op = req_.method;
    if (pull_operation()) {
        return;
    } else if (op == "EnumerateInstanceNames") {
        const std::string cls = class_param("ClassName", true);
        check_class(cls);
        Result r = host_.enumerate_instance_names(ObjectPath(req_.name_space, cls));
        check(r.status);
        w_.out += "<IRETURNVALUE>\n";
        for (const auto &p : r.paths) {
            w_.instance_name(named(p, nullptr));
            w_.out += "\n";
        }
        w_.out += "</IRETURNVALUE>\n";
    } else if (op == "EnumerateInstances") {
        const std::string cls = class_param("ClassName", true);
        check_class(cls);
        flag("DeepInheritance", true);
        flag("LocalOnly", false);
        flag("IncludeQualifiers", false);
        const bool origin = flag("IncludeClassOrigin", false);
        Result r = host_.enumerate_instances(ObjectPath(req_.name_space, cls), property_list());
        check(r.status);
        instances_with_path(r, false, origin);
    } else if (op == "GetInstance") {
        ObjectPath path = instance_param("InstanceName");
        check_class(path.class_name);
        const PropertyList props = property_list();
        const bool origin = flag("IncludeClassOrigin", false);
        flag("LocalOnly", false);
        flag("IncludeQualifiers", false);
        Result r = host_.get_instance(path, props);
        check(r.status);
        if (r.instances.empty())
            refuse(CMPI_RC_ERR_NOT_FOUND, "instance not found");
        Instance inst = r.instances.front();
        inst.path.class_name =
            inst.path.class_name.empty() ? path.class_name : inst.path.class_name;
        apply_property_list(&inst, props);
        w_.out += "<IRETURNVALUE>\n";
        w_.instance(inst, origin);
        w_.out += "</IRETURNVALUE>\n";
    } else if (op == "DeleteInstance") {
        ObjectPath path = instance_param("InstanceName");
        check_class(path.class_name);
        check(host_.delete_instance(path).status);
    } else if (op == "GetProperty") {
        ObjectPath path = instance_param("InstanceName");
        check_class(path.class_name);
        const std::string name = text_param("PropertyName");
        if (name.empty())
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, "missing parameter PropertyName");
        if (!repo_.find_property(path.class_name, name))
            refuse(CMPI_RC_ERR_NO_SUCH_PROPERTY,
                   "class " + path.class_name + " has no property " + name);
        Result r = host_.get_instance(path, std::vector<std::string>{name});
        check(r.status);
        if (r.instances.empty())
            refuse(CMPI_RC_ERR_NOT_FOUND, "instance not found");
        w_.out += "<IRETURNVALUE>";
        const Value *v = r.instances.front().property(name);
        if (v && !v->null && v->type != CMPI_null)
            w_.value(*v);
        w_.out += "</IRETURNVALUE>\n";
    } else if (op == "Associators" || op == "AssociatorNames" || op == "References" ||
               op == "ReferenceNames") {
        const ParamValue &on = required("ObjectName");
        if (on.kind == ParamValue::Kind::class_name) {
            class_associations(on.text);
            return;
        }
        if (on.kind != ParamValue::Kind::instance_name)
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, "ObjectName is not an INSTANCENAME");
        ObjectPath path = path_of(on.paths.front());
        check_class(path.class_name);
        const bool refs = op[0] == 'R';
        AssocFilter f;
        if (!refs) {
            f.assoc_class = class_param("AssocClass", false);
            f.result_role = text_param("ResultRole");
        }
        f.result_class = class_param("ResultClass", false);
        f.role = text_param("Role");
        const bool names = op.back() == 's' && op.find("Names") != std::string::npos;
        Result r = refs ? (names ? host_.reference_names(path, f)
                                 : host_.references(path, f, property_list()))
                        : (names ? host_.associator_names(path, f)
                                 : host_.associators(path, f, property_list()));
        check(r.status);
        if (names) {
            w_.out += "<IRETURNVALUE>\n";
            for (const auto &p : r.paths) {
                w_.out += "<OBJECTPATH>";
                w_.instance_path(named(p, nullptr));
                w_.out += "</OBJECTPATH>\n";
            }
            w_.out += "</IRETURNVALUE>\n";
        } else {
            instances_with_path(r, true, flag("IncludeClassOrigin", false));
        }
    } else if (op == "GetClass") {
        const std::string cls = class_param("ClassName", true);
        const ClassDecl *d = repo_.find_class(cls);
        if (!d || !class_in_namespace(host_, cls, req_.name_space))
            refuse(CMPI_RC_ERR_NOT_FOUND, "class " + cls + " is not known");
        w_.out += "<IRETURNVALUE>\n";
        w_.class_decl(*d, flag("LocalOnly", true), flag("IncludeQualifiers", true),
                      flag("IncludeClassOrigin", false));
        w_.out += "</IRETURNVALUE>\n";
    } else if (op == "EnumerateClasses") {
        enumerate_classes(false);
    } else if (op == "EnumerateClassNames") {
        enumerate_classes(true);
    } else if (op == "EnumerateQualifiers") {
        // One set of declarations serves every namespace, as one class space does.
        w_.out += "<IRETURNVALUE>\n";
        for (const auto &name : repo_.qualifier_names())
            w_.qualifier_decl(*repo_.find_qualifier(name));
        w_.out += "</IRETURNVALUE>\n";
    } else if (op == "GetQualifier") {
        const std::string name = text_param("QualifierName");
        if (name.empty())
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, "missing parameter QualifierName");
        const QualifierDecl *d = repo_.find_qualifier(name);
        if (!d)
            refuse(CMPI_RC_ERR_NOT_FOUND, "qualifier " + name + " is not declared");
        w_.out += "<IRETURNVALUE>\n";
        w_.qualifier_decl(*d);
        w_.out += "</IRETURNVALUE>\n";
    } else {
        refuse(CMPI_RC_ERR_NOT_SUPPORTED, "operation " + op + " is not supported");
    }
}

// Converts one method parameter to its declared type. No value becomes a typed null. A single
// VALUE or reference sent for an array parameter becomes an array of one element.
Value Call::argument(const ParameterDecl &decl, const ParamValue &pv) const
{
    const CMPIType el = decl.type.element();
    std::string why;
    // Leaves by exception each time, so the dereferences after a failed conversion are not
    // reached.
    auto fail = [&](const std::string &reason) {
        refuse(CMPI_RC_ERR_INVALID_PARAMETER, "parameter " + decl.name + ": " + reason);
    };
    if (pv.kind == ParamValue::Kind::none)
        return Value::null_of(decl.type.type);
    if (el == CMPI_ref) {
        std::vector<Value> refs;
        if (pv.kind == ParamValue::Kind::reference || pv.kind == ParamValue::Kind::ref_array ||
            pv.kind == ParamValue::Kind::instance_name) {
            for (const auto &p : pv.paths)
                refs.push_back(Value::reference(path_of(p)));
        } else if (pv.kind == ParamValue::Kind::value) {
            auto p = object_path_from_text(pv.text, &why);
            if (!p)
                fail(why);
            refs.push_back(Value::reference(*p));
        } else {
            fail("not a reference");
        }
        if (decl.type.is_array())
            return Value::array(CMPI_ref, std::move(refs));
        // A VALUE.REFARRAY sent for a single reference passes only if it holds exactly one path;
        // none or two are refused.
        if (refs.size() != 1)
            fail("one reference expected");
        return refs.front();
    }
    std::vector<std::string> texts;
    std::vector<bool> nulls;
    if (pv.kind == ParamValue::Kind::value) {
        texts.push_back(pv.text);
        nulls.push_back(false);
    } else if (pv.kind == ParamValue::Kind::array) {
        texts = pv.texts;
        nulls = pv.element_null;
    } else {
        fail("not a value of type " + cim_type_name(decl.type.type));
    }
    if (!decl.type.is_array()) {
        if (texts.size() != 1)
            fail("an array where one value of type " + cim_type_name(el) + " was expected");
        auto v = value_from_text(texts.front(), el, &why);
        if (!v)
            fail(why);
        return *v;
    }
    std::vector<Value> elements;
    for (size_t i = 0; i < texts.size(); ++i) {
        // nulls runs parallel to texts, and the reader fills both for each element. A null keeps
        // its place, so 1, null, 3 stays an array of three.
        if (nulls[i]) {
            elements.push_back(Value::null_of(el));
            continue;
        }
        auto v = value_from_text(texts[i], el, &why);
        if (!v)
            fail(why);
        elements.push_back(*v);
    }
    return Value::array(el, std::move(elements));
}

// Types and checks all arguments before calling the host, so a refusal in the loop means the
// provider method has not run.
void Call::extrinsic()
{
    const std::string &cls = req_.target.class_name;
    check_class(cls);
    const MethodDecl *m = repo_.find_method(cls, req_.method);
    if (!m)
        refuse(CMPI_RC_ERR_METHOD_NOT_FOUND, "class " + cls + " has no method " + req_.method);
    std::vector<NamedValue> args;
    std::set<std::string> seen;
    for (const auto &pv : req_.params) {
        const ParameterDecl *p = m->find_parameter(pv.name);
        if (!p)
            refuse(CMPI_RC_ERR_INVALID_PARAMETER,
                   "method " + m->name + " has no parameter " + pv.name);
        if (!p->in)
            refuse(CMPI_RC_ERR_INVALID_PARAMETER,
                   "parameter " + p->name + " is an output of " + m->name);
        // The declared name identifies a parameter here, not the spelling the client used.
        if (!seen.insert(p->name).second)
            refuse(CMPI_RC_ERR_INVALID_PARAMETER, "parameter " + p->name + " given twice");
        args.emplace_back(p->name, argument(*p, pv));
    }
    // A call on a class has no keys in its target, so the path is then just namespace and class.
    ObjectPath target = path_of(req_.target);
    MethodResult r = host_.invoke_method(target, req_.method, args);
    check(r.status);
    if (!r.return_value.null && r.return_value.type != CMPI_null) {
        CMPIType t = r.return_value.type;
        w_.out += "<RETURNVALUE PARAMTYPE=\"" + Writer::param_type(t) + "\">";
        w_.value(r.return_value);
        w_.out += "</RETURNVALUE>\n";
    }
    // A NULL output is left out: some clients cannot read a PARAMVALUE without a value.
    for (const auto &[name, v] : r.out_args) {
        if (v.null || v.type == CMPI_null)
            continue;
        w_.out += "<PARAMVALUE NAME=\"" + escape(name) + "\" PARAMTYPE=\"" +
                  Writer::param_type(v.type) + "\">";
        w_.value(v);
        w_.out += "</PARAMVALUE>\n";
    }
}

// The begin and end calls choose by the same intrinsic flag and stay outside the try block, so an
// error is still answered inside a complete envelope.
std::string Call::run(bool namespace_known)
{
    w_.begin_envelope(req_.message_id);
    if (req_.intrinsic)
        w_.begin_imethod(req_.method);
    else
        w_.begin_method(req_.method);
    const size_t body_start = w_.out.size();
    try {
        // Tested inside the try block so that an unserved namespace is answered as a CIM ERROR,
        // before any class or provider is consulted.
        if (!namespace_known)
            refuse(CMPI_RC_ERR_INVALID_NAMESPACE,
                   "namespace " + req_.name_space + " is not served");
        if (req_.intrinsic)
            intrinsic();
        else
            extrinsic();
    } catch (const Refusal &r) {
        // Drops what the operation wrote but keeps the envelope and the method's start tag, which
        // lie before body_start.
        w_.out.resize(body_start);
        w_.error(r.code, r.why);
    }
    if (req_.intrinsic)
        w_.end_imethod();
    else
        w_.end_method();
    w_.end_envelope();
    return std::move(w_.out);
}

} // namespace

bool class_in_namespace(Host &host, const std::string &cls, const std::string &ns)
{
    const ClassRepository &repo = host.classes();
    const ClassDecl *d = repo.find_class(cls);
    if (!d)
        return false;
    if (d->name_space.empty() || d->name_space == ns)
        return true;
    for (const auto &r : host.registrations())
        if (std::find(r.namespaces.begin(), r.namespaces.end(), ns) != r.namespaces.end() &&
            (same(r.class_name, cls) || repo.is_a(r.class_name, cls)))
            return true;
    for (const auto &n : repo.class_names())
        if (const ClassDecl *c = repo.find_class(n);
            c && c->name_space == ns && repo.is_a(c->name, cls))
            return true;
    return false;
}

// Kept properties stay in the instance's order, not the list's. Without a list the instance is
// left untouched.
void apply_property_list(Instance *inst, const PropertyList &props)
{
    if (!props)
        return;
    std::vector<NamedValue> kept;
    for (auto &p : inst->properties)
        for (const auto &name : *props)
            if (same(p.first, name)) {
                // The break matters because p has now been moved from: a list holding both Name
                // and name would otherwise add it a second time as a moved-from entry.
                kept.push_back(std::move(p));
                break;
            }
    inst->properties = std::move(kept);
}

Dispatcher::Dispatcher(Host &host) : host_(host), contexts_(std::make_unique<EnumerationContexts>())
{}

Dispatcher::~Dispatcher() = default;

// Registrations are searched first, then the classes, so a namespace counts as served when a class
// is declared in it even if no provider is registered there.
bool Dispatcher::namespace_known(const std::string &ns) const
{
    for (const auto &r : host_.registrations())
        for (const auto &n : r.namespaces)
            if (n == ns)
                return true;
    for (const auto &c : host_.classes().class_names())
        if (const ClassDecl *d = host_.classes().find_class(c); d && d->name_space == ns)
            return true;
    return false;
}

std::string Dispatcher::handle(const Request &req, const CallContext &ctx)
{
    Call call(host_, *contexts_, req, ctx);
    return call.run(namespace_known(req.name_space));
}

} // namespace cimhost::cimxml
