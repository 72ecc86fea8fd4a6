// The broker's function tables: up-calls (routed back through the host on the caller's
// thread), object factories and helpers, OS services and memory management.
#include "call_frame.h"
#include "host_core.h"

#include <malloc.h>
#include <pthread.h>
#include <strings.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

namespace cimhost::detail {

namespace {

// Context entries of the caller, carried into the nested call.
std::vector<NamedValue> entries_of(Host::Impl& host, const CMPIContext* ctx) {
    // The copy is made under the context's own mutex, so a change by another thread cannot be read
    // halfway, and it is complete before the lock is released. A context that as_context does not
    // accept falls through to the host's default entries.
    if (ContextObj* c = as_context(ctx)) {
        std::lock_guard<std::mutex> lock(c->mutex);
        return c->entries;
    }
    return host.default_context();
}

// Writes a nested call's outcome into the caller's status. A null rc means the caller does not
// want it. An empty message becomes a null msg, not an empty CMPIString, so msg has to be tested
// before it is read.
void report(CMPIStatus* rc, const Status& st) {
    if (!rc) return;
    rc->rc = st.code;
    rc->msg = st.message.empty() ? nullptr : new_string(st.message);
}

// Common part of every up-call: checks, request, execution.
bool prepare(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op, CMPIStatus* rc,
             Host::Impl** host, Request* req) {
    *host = host_of(mb);
    // On false, rc already holds CMPI_RC_ERR_INVALID_HANDLE and *host may be null, so the up-call
    // has to return at once. On true, rc is still untouched, and the up-call has to set req->op
    // before it executes the request.
    PathObj* p = as_path(op);
    if (!*host || !p) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return false;
    }
    req->path = p->path;
    req->context = entries_of(**host, ctx);
    return true;
}

// Keeps two cases apart: a null pointer gives nullopt, meaning no list was passed, while an array
// holding just the terminator gives an empty list. {"Name", "Id", nullptr} gives a list of two.
// The closing null is required, because nothing else ends the loop.
PropertyList props_of(const char** properties) {
    if (!properties) return std::nullopt;
    std::vector<std::string> v;
    for (const char** p = properties; *p; ++p) v.emplace_back(*p);
    return v;
}

// A std::string must not be built from a null pointer. After this step an omitted filter and an
// empty one look the same to the host.
std::string text_or_empty(const char* s) { return s ? s : ""; }

// Shared ending of the enumerating up-calls: paths chooses whether the result's object paths or
// its instances are wrapped. A failed call gives nullptr even if some items had already been
// returned, while a successful call without items gives an empty enumeration.
CMPIEnumeration* enumeration_of(const Outcome& out, bool paths, CMPIStatus* rc) {
    report(rc, out.result.status);
    if (!out.result.status.ok()) return nullptr;
    std::vector<Value> items;
    if (paths)
        for (const auto& p : out.result.paths) items.push_back(Value::reference(p));
    else
        for (const auto& i : out.result.instances) items.push_back(Value::instance(i));
    return new_enumeration(std::move(items));
}

// ---- CMPIBrokerFT

CMPIContext* b_prepare_attach(const CMPIBroker* mb, const CMPIContext* ctx) {
    Host::Impl* host = host_of(mb);
    if (!host) return nullptr;
    // The context gets a plain pointer while the unique_ptr keeps ownership. Moving the unique_ptr
    // into attach_arenas later does not move the Arena itself, so the pointer stays valid.
    auto arena = std::make_unique<Arena>();
    Arena* a = arena.get();
    CMPIContext* copy = new_context(entries_of(*host, ctx), true);
    // Owned by the host, not the provider: a release() of it must not free it.
    as_context(copy)->cloned = false;
    // This pointer makes a context attachable: b_attach and b_detach refuse one whose attach_arena
    // is null.
    as_context(copy)->attach_arena = a;
    // The context and its arena stay with the host until it ends: a thread may still hold
    // the context after detaching.
    std::lock_guard<std::mutex> lock(host->attach_mutex);
    host->attach_arenas.push_back(std::move(arena));
    host->attach_contexts.push_back(copy);
    return copy;
}

// The arena this thread had before b_attach, kept for b_detach to put back. There is one slot per
// thread, so attach and detach have to come in pairs on the same thread, with no second attach in
// between.
thread_local Arena* t_before_attach = nullptr;

CMPIStatus b_attach(const CMPIBroker* mb, const CMPIContext* ctx) {
    ContextObj* c = as_context(ctx);
    if (!host_of(mb) || !c || !c->attach_arena) return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    // From here on the thread's objects go to the context's arena, until b_detach swaps the
    // earlier one back.
    t_before_attach = exchange_thread_arena(c->attach_arena);
    return make_status(CMPI_RC_OK);
}

CMPIStatus b_detach(const CMPIBroker* mb, const CMPIContext* ctx) {
    ContextObj* c = as_context(ctx);
    if (!host_of(mb) || !c || !c->attach_arena) return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    // The earlier arena goes back first, so the one cleared below is no longer current. After a
    // detach with a different context than the one attached, the thread is still switched back,
    // but nothing is cleared. The comparison also covers a null mine, because attach_arena was
    // checked above.
    Arena* mine = exchange_thread_arena(t_before_attach);
    t_before_attach = nullptr;
    // Objects made by the thread while attached end with it.
    if (mine == c->attach_arena) mine->clear();
    return make_status(CMPI_RC_OK);
}

CMPIStatus b_deliver(const CMPIBroker*, const CMPIContext*, const char*, const CMPIInstance*) {
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIEnumeration* b_enum_names(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                              CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::enum_names;
    // The nested call runs to its end inside execute(), so the caller iterates over a finished set
    // of paths and not over a provider that is still working.
    return enumeration_of(host->execute(req), true, rc);
}

CMPIInstance* b_get_instance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                             const char** properties, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::get_instance;
    req.props = props_of(properties);
    Outcome out = host->execute(req);
    // Success without an instance is turned into CMPI_RC_ERR_NOT_FOUND, which also keeps front()
    // below from being called on an empty list. When several instances come back, the first is
    // used.
    if (out.result.status.ok() && out.result.instances.empty()) {
        report(rc, Status::error(CMPI_RC_ERR_NOT_FOUND, "instance not found"));
        return nullptr;
    }
    report(rc, out.result.status);
    if (!out.result.status.ok()) return nullptr;
    return new_instance(out.result.instances.front());
}

CMPIObjectPath* b_create_instance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                  const CMPIInstance* inst, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    // prepare() checks just the broker and the path, so the instance handle is tested here, before
    // the nested call can start.
    InstanceObj* i = as_instance(inst);
    if (!i) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    req.op = Op::create_instance;
    req.inst = i->inst;
    Outcome out = host->execute(req);
    report(rc, out.result.status);
    if (!out.result.status.ok()) return nullptr;
    // A create may succeed without naming the new instance's path. The path the caller passed in
    // is then returned.
    return new_path(out.result.paths.empty() ? req.path : out.result.paths.front());
}

CMPIStatus b_modify_instance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                             const CMPIInstance* inst, const char** properties) {
    Host::Impl* host;
    Request req;
    // The status is returned by value here, so a local one takes the place of rc in prepare() and
    // report().
    CMPIStatus st{CMPI_RC_OK, nullptr};
    if (!prepare(mb, ctx, op, &st, &host, &req)) return st;
    InstanceObj* i = as_instance(inst);
    if (!i) return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    req.op = Op::modify_instance;
    req.inst = i->inst;
    req.props = props_of(properties);
    report(&st, host->execute(req).result.status);
    return st;
}

CMPIStatus b_delete_instance(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op) {
    Host::Impl* host;
    Request req;
    CMPIStatus st{CMPI_RC_OK, nullptr};
    if (!prepare(mb, ctx, op, &st, &host, &req)) return st;
    req.op = Op::delete_instance;
    report(&st, host->execute(req).result.status);
    return st;
}

CMPIEnumeration* b_exec_query(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                              const char*, CMPIStatus* rc) {
    // The refusal comes before any argument is looked at, so even an invalid broker gives
    // CMPI_RC_ERR_NOT_SUPPORTED.
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIEnumeration* b_enum_instances(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                  const char** properties, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::enum_instances;
    req.props = props_of(properties);
    return enumeration_of(host->execute(req), false, rc);
}

CMPIEnumeration* b_associators(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                               const char* assoc_class, const char* result_class, const char* role,
                               const char* result_role, const char** properties, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::associators;
    // The four texts are placed by position and share one type, so a swapped pair would still
    // compile.
    req.filter = {text_or_empty(assoc_class), text_or_empty(result_class), text_or_empty(role),
                  text_or_empty(result_role)};
    req.props = props_of(properties);
    return enumeration_of(host->execute(req), false, rc);
}

CMPIEnumeration* b_associator_names(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                    const char* assoc_class, const char* result_class, const char* role,
                                    const char* result_role, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::associator_names;
    req.filter = {text_or_empty(assoc_class), text_or_empty(result_class), text_or_empty(role),
                  text_or_empty(result_role)};
    return enumeration_of(host->execute(req), true, rc);
}

CMPIEnumeration* b_references(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                              const char* result_class, const char* role, const char** properties,
                              CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::references;
    // References take two filters. They are set by name, and the rest of the filter keeps its
    // initial value.
    req.filter.result_class = text_or_empty(result_class);
    req.filter.role = text_or_empty(role);
    req.props = props_of(properties);
    return enumeration_of(host->execute(req), false, rc);
}

CMPIEnumeration* b_reference_names(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op,
                                   const char* result_class, const char* role, CMPIStatus* rc) {
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return nullptr;
    req.op = Op::reference_names;
    req.filter.result_class = text_or_empty(result_class);
    req.filter.role = text_or_empty(role);
    return enumeration_of(host->execute(req), true, rc);
}

CMPIData b_invoke(const CMPIBroker* mb, const CMPIContext* ctx, const CMPIObjectPath* op, const char* method,
                  const CMPIArgs* in, CMPIArgs* out, CMPIStatus* rc) {
    // Returned by each early exit and for a method without a result; rc tells these cases apart.
    CMPIData none{};
    none.type = CMPI_null;
    none.state = CMPI_nullValue;
    Host::Impl* host;
    Request req;
    if (!prepare(mb, ctx, op, rc, &host, &req)) return none;
    if (!method || !*method) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return none;
    }
    // A null in or out is allowed and means no arguments in that direction. A non-null pointer
    // that as_args rejects is an error, so the method is not run with its arguments silently
    // dropped.
    ArgsObj* out_args = out ? as_args(out) : nullptr;
    if ((in && !as_args(in)) || (out && !out_args)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return none;
    }
    req.op = Op::invoke_method;
    req.method = method;
    if (in) req.in_args = as_args(in)->args;
    Outcome res = host->execute(req);
    report(rc, res.result.status);
    // Output arguments are appended whatever the status, so a failed method can still hand some
    // back. Entries already in out stay: with one there and two returned, it ends with three.
    if (out_args)
        for (auto& a : res.out_args) out_args->args.push_back(std::move(a));
    // A method may succeed without a return value, and front() must not be reached then.
    if (!res.result.status.ok() || res.result.data.empty()) return none;
    return data_from_value(res.result.data.front());
}

CMPIStatus b_set_property(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                          const CMPIValue*, CMPIType) {
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIData b_get_property(const CMPIBroker*, const CMPIContext*, const CMPIObjectPath*, const char*,
                        CMPIStatus* rc) {
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return not_found_data();
}

// ---- CMPIBrokerEncFT

CMPIInstance* e_new_instance(const CMPIBroker* mb, const CMPIObjectPath* op, CMPIStatus* rc) {
    PathObj* p = as_path(op);
    if (!host_of(mb) || !p) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    // Only the path is filled in. It is a copy, so later changes to op do not reach the new
    // instance.
    Instance inst;
    inst.path = p->path;
    return new_instance(std::move(inst));
}

CMPIObjectPath* e_new_path(const CMPIBroker* mb, const char* ns, const char* cn, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_path(ObjectPath(ns ? ns : "", cn ? cn : ""));
}

CMPIArgs* e_new_args(const CMPIBroker* mb, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_args({});
}

CMPIString* e_new_string(const CMPIBroker* mb, const char* data, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    // A null text gives an empty string with CMPI_RC_OK, whereas e_new_datetime_chars refuses null
    // as an invalid parameter.
    return new_string(data ? data : "");
}

CMPIArray* e_new_array(const CMPIBroker* mb, CMPICount size, CMPIType type, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    // The element type is asked for; a stray array bit is ignored and character strings
    // become strings, as brokers do.
    CMPIType el = static_cast<CMPIType>(type & ~CMPI_ARRAY);
    if (el == CMPI_chars || el == CMPI_charsptr) el = CMPI_string;
    // Each element starts as a null of the element type. For size 3 and CMPI_uint32 | CMPI_ARRAY,
    // the array bit is removed and three null uint32 elements result. Size 0 gives an empty array.
    std::vector<Value> elements(size, Value::null_of(el));
    set_rc(rc, CMPI_RC_OK);
    return new_array(Value::array(el, std::move(elements)));
}

// Microseconds since the system clock's epoch: one and a half seconds after it is 1500000. This is
// wall-clock time, so setting the clock back can make a later call return a smaller number.
std::uint64_t now_usec() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

CMPIDateTime* e_new_datetime(const CMPIBroker* mb, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_datetime(now_usec(), false);
}

CMPIDateTime* e_new_datetime_bin(const CMPIBroker* mb, CMPIUint64 bin, CMPIBoolean interval, CMPIStatus* rc) {
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_datetime(bin, interval != 0);
}

CMPIDateTime* e_new_datetime_chars(const CMPIBroker* mb, const char* text, CMPIStatus* rc) {
    std::uint64_t us = 0;
    bool interval = false;
    if (!host_of(mb)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    // The null test has to come first, to keep a null text away from the parser. us and interval
    // are used after a successful parse alone.
    if (!text || !datetime_parse(text, &us, &interval)) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_datetime(us, interval);
}

CMPISelectExp* e_new_select(const CMPIBroker*, const char*, const char*, CMPIArray**, CMPIStatus* rc) {
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIBoolean e_class_path_is_a(const CMPIBroker* mb, const CMPIObjectPath* op, const char* cls, CMPIStatus* rc) {
    Host::Impl* host = host_of(mb);
    PathObj* p = as_path(op);
    if (!host || !p) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return 0;
    }
    if (!cls) {
        set_rc(rc, CMPI_RC_ERR_INVALID_PARAMETER);
        return 0;
    }
    set_rc(rc, CMPI_RC_OK);
    // CIM class names ignore case, so "cim_foo" matches "CIM_Foo". Equality is settled before the
    // repository is asked, so a class counts as itself even if the repository does not know it.
    if (strcasecmp(p->path.class_name.c_str(), cls) == 0) return 1;
    return host->repo.is_a(p->path.class_name, cls) ? 1 : 0;
}

// Kind of an encapsulated object, by its function table.
const char* type_of(const void* object) {
    if (!object) return nullptr;
    // The CMPI encapsulated types begin with a handle followed by the ft pointer, so ft can be
    // read through any one of them; CMPIString is just the type used. object must point to such a
    // structure, because ft is read before anything is known about it.
    const void* ft = static_cast<const CMPIString*>(object)->ft;
    if (ft == &instance_ft) return "CMPIInstance";
    if (ft == &path_ft) return "CMPIObjectPath";
    if (ft == &string_ft) return "CMPIString";
    if (ft == &array_ft) return "CMPIArray";
    if (ft == &args_ft) return "CMPIArgs";
    if (ft == &enum_ft) return "CMPIEnumeration";
    if (ft == &datetime_ft) return "CMPIDateTime";
    if (ft == &context_ft) return "CMPIContext";
    if (ft == &result_ft) return "CMPIResult";
    // Callers turn this null into CMPI_RC_ERR_INVALID_HANDLE. A new encapsulated type has to be
    // added to the list above before e_to_string, e_is_of_type and e_get_type can accept it.
    return nullptr;
}

CMPIString* e_to_string(const CMPIBroker* mb, const void* object, CMPIStatus* rc) {
    const char* kind = host_of(mb) ? type_of(object) : nullptr;
    if (!kind) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    std::string text;
    // The chain relies on each as_ function returning null for the other kinds. Arguments,
    // enumerations, contexts and results pass type_of() but have no text form here, so they end in
    // CMPI_RC_ERR_NOT_SUPPORTED.
    if (auto* s = as_string(static_cast<const CMPIString*>(object))) text = s->text;
    else if (auto* p = as_path(static_cast<const CMPIObjectPath*>(object))) text = p->path.to_string();
    else if (auto* i = as_instance(static_cast<const CMPIInstance*>(object))) {
        text = "instance of " + i->inst.path.class_name + " {";
        // Each property adds " name = value;", so class CIM_Foo with A and B, whose values read 1
        // and 2, gives "instance of CIM_Foo { A = 1; B = 2; }".
        for (const auto& prop : i->inst.properties) text += " " + prop.first + " = " + prop.second.to_text() + ";";
        text += " }";
    } else if (auto* d = as_datetime(static_cast<const CMPIDateTime*>(object))) text = datetime_text(d->usec, d->interval);
    else if (auto* a = as_array(static_cast<const CMPIArray*>(object))) text = a->value.to_text();
    else {
        set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_string(text);
}

CMPIBoolean e_is_of_type(const CMPIBroker* mb, const void* object, const char* type, CMPIStatus* rc) {
    const char* kind = host_of(mb) ? type_of(object) : nullptr;
    if (!kind) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return 0;
    }
    set_rc(rc, CMPI_RC_OK);
    // The comparison is case-sensitive. A null type is no error: it gives 0 with CMPI_RC_OK.
    return type && strcmp(kind, type) == 0 ? 1 : 0;
}

CMPIString* e_get_type(const CMPIBroker* mb, const void* object, CMPIStatus* rc) {
    const char* kind = host_of(mb) ? type_of(object) : nullptr;
    if (!kind) {
        set_rc(rc, CMPI_RC_ERR_INVALID_HANDLE);
        return nullptr;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_string(kind);
}

// No message catalogues: the default message is given back, marked not supported.
CMPIString* e_get_message(const CMPIBroker* mb, const char*, const char* def_msg, CMPIStatus* rc, CMPICount, ...) {
    // The caller gets usable text together with an error status, so a non-null string does not
    // mean success. The variable arguments are not substituted into it.
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return host_of(mb) ? new_string(def_msg ? def_msg : "") : nullptr;
}

CMPIStatus e_log(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus e_trace(const CMPIBroker*, int, const char*, const char*, const CMPIString*) {
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIError* e_new_error(const CMPIBroker*, const char*, const char*, const char*, const CMPIErrorSeverity,
                       const CMPIErrorProbableCause, const CMPIrc, CMPIStatus* rc) {
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus e_open_msg(const CMPIBroker*, const char*, CMPIMsgFileHandle* h) {
    // Cleared so that the caller is not left with an uninitialised handle after the refusal.
    if (h) *h = nullptr;
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus e_close_msg(const CMPIBroker*, const CMPIMsgFileHandle) {
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIString* e_get_message2(const CMPIBroker* mb, const char*, const CMPIMsgFileHandle, const char* def_msg,
                           CMPIStatus* rc, CMPICount, ...) {
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return host_of(mb) ? new_string(def_msg ? def_msg : "") : nullptr;
}

// ---- CMPIBrokerExtFT (pthreads)

char* x_resolve(const char* filename) {
    if (!filename) return nullptr;
    // "foo" becomes "libfoo.so". The result is a plain strdup() block that is not given to an
    // arena, in contrast to m_strdup.
    std::string name = std::string("lib") + filename + ".so";
    return strdup(name.c_str());
}

CMPI_THREAD_TYPE x_new_thread(CMPI_THREAD_RETURN(CMPI_THREAD_CDECL* start)(void*), void* parm, int detached) {
    pthread_t t;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A detached thread releases its own resources when it ends and must not be passed to x_join.
    // Any other thread needs the join for that.
    if (detached) pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int err = pthread_create(&t, &attr, start, parm);
    pthread_attr_destroy(&attr);
    // t is meaningful after a successful pthread_create alone, so the error is checked before it
    // is read. The caller sees nullptr, not the error code.
    if (err != 0) return nullptr;
    return reinterpret_cast<CMPI_THREAD_TYPE>(t);
}

int x_join(CMPI_THREAD_TYPE thread, CMPI_THREAD_RETURN* retval) {
    return pthread_join(reinterpret_cast<pthread_t>(thread), retval);
}

int x_exit(CMPI_THREAD_RETURN code) { pthread_exit(code); }

// Cancelling is a request: by default the thread ends at its next cancellation point, so 0 does
// not mean it has stopped.
int x_cancel(CMPI_THREAD_TYPE thread) { return pthread_cancel(reinterpret_cast<pthread_t>(thread)); }

int x_sleep(CMPIUint32 msec) {
    std::this_thread::sleep_for(std::chrono::milliseconds(msec));
    return 0;
}

int x_once(int* once, void (*init)(void)) {
    // The caller's int is used directly as the pthread_once_t, so the sizes must match. It has to
    // start as PTHREAD_ONCE_INIT and be shared by the threads that race for the call.
    static_assert(sizeof(pthread_once_t) == sizeof(int), "pthread_once_t must be an int here");
    return pthread_once(reinterpret_cast<pthread_once_t*>(once), init);
}

// cleanup runs when a thread exits with a non-null value for the key. Destroying the key does not
// run it, so values still set then have to be released by their owners.
int x_create_key(CMPI_THREAD_KEY_TYPE* key, void (*cleanup)(void*)) { return pthread_key_create(key, cleanup); }
int x_destroy_key(CMPI_THREAD_KEY_TYPE key) { return pthread_key_delete(key); }
void* x_get_specific(CMPI_THREAD_KEY_TYPE key) { return pthread_getspecific(key); }
int x_set_specific(CMPI_THREAD_KEY_TYPE key, void* value) { return pthread_setspecific(key, value); }

CMPI_MUTEX_TYPE x_new_mutex(int) {
    // Default attributes make the mutex non-recursive: a thread that already holds it must not
    // lock it again.
    auto* m = new pthread_mutex_t;
    pthread_mutex_init(m, nullptr);
    return m;
}
void x_destroy_mutex(CMPI_MUTEX_TYPE m) {
    if (!m) return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m));
    delete static_cast<pthread_mutex_t*>(m);
}
void x_lock(CMPI_MUTEX_TYPE m) {
    if (m) pthread_mutex_lock(static_cast<pthread_mutex_t*>(m));
}
void x_unlock(CMPI_MUTEX_TYPE m) {
    if (m) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m));
}

CMPI_COND_TYPE x_new_cond(int) {
    auto* c = new pthread_cond_t;
    pthread_cond_init(c, nullptr);
    return c;
}
void x_destroy_cond(CMPI_COND_TYPE c) {
    if (!c) return;
    pthread_cond_destroy(static_cast<pthread_cond_t*>(c));
    delete static_cast<pthread_cond_t*>(c);
}
int x_cond_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m) {
    // The caller must hold m, which is released during the wait and held again on return. A wait
    // may end without a signal, so the condition has to be tested in a loop.
    if (!c || !m) return EINVAL;
    return pthread_cond_wait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m));
}
// `wait` is an absolute CLOCK_REALTIME time, as pthread_cond_timedwait takes it.
int x_timed_wait(CMPI_COND_TYPE c, CMPI_MUTEX_TYPE m, struct timespec* wait) {
    // For a wait of five seconds the caller passes the current time plus five. A bare {5, 0} lies
    // in 1970 and times out at once.
    if (!c || !m || !wait) return EINVAL;
    return pthread_cond_timedwait(static_cast<pthread_cond_t*>(c), static_cast<pthread_mutex_t*>(m), wait);
}
int x_signal(CMPI_COND_TYPE c) {
    if (!c) return EINVAL;
    return pthread_cond_signal(static_cast<pthread_cond_t*>(c));
}

// ---- CMPIBrokerMemFT: objects already end with their call; memory from cmpiMalloc too.

CMPIGcStat* m_mark(const CMPIBroker*, CMPIStatus* rc) {
    set_rc(rc, CMPI_RC_OK);
    // Only the address of token matters, as a non-null handle. m_release ignores it, so releasing
    // a mark does not end the objects made since.
    static int token;
    return reinterpret_cast<CMPIGcStat*>(&token);
}
CMPIStatus m_release(const CMPIBroker*, const CMPIGcStat*) { return make_status(CMPI_RC_OK); }

void* m_malloc(const CMPIBroker*, size_t size) {
    // malloc(0) may return null, which a caller would take for lack of memory, so at least one
    // byte is asked for. The arena then owns the block and ends it with free.
    void* p = malloc(size ? size : 1);
    if (p) current_arena().adopt(p, free);
    return p;
}
void* m_calloc(const CMPIBroker*, size_t n, size_t size) {
    void* p = calloc(n ? n : 1, size ? size : 1);
    if (p) current_arena().adopt(p, free);
    return p;
}
void* m_realloc(const CMPIBroker*, void* ptr, size_t size) {
    if (!ptr) return m_malloc(nullptr, size);
    void* p = malloc(size ? size : 1);
    if (!p) return nullptr;
    // The old block stays with the arena until the call ends.
    size_t old = malloc_usable_size(ptr);
    memcpy(p, ptr, old < size ? old : size);
    current_arena().adopt(p, free);
    return p;
}
char* m_strdup(const CMPIBroker*, const char* s) {
    if (!s) return nullptr;
    char* p = strdup(s);
    if (p) current_arena().adopt(p, free);
    return p;
}
// The arena still holds each block it adopted, so freeing here would lead to a second free later.
// A provider that allocates and frees in a loop keeps all those blocks until the arena ends.
void m_free(const CMPIBroker*, void*) {}
void m_free_instance(const CMPIBroker*, CMPIInstance*) {}
void m_free_path(const CMPIBroker*, CMPIObjectPath*) {}
void m_free_args(const CMPIBroker*, CMPIArgs*) {}
void m_free_string(const CMPIBroker*, CMPIString*) {}
void m_free_array(const CMPIBroker*, CMPIArray*) {}
void m_free_datetime(const CMPIBroker*, CMPIDateTime*) {}
void m_free_select(const CMPIBroker*, CMPISelectExp*) {}

}  // namespace

// Filled by position, so the order must follow CMPIBrokerFT. b_attach and b_detach share a
// signature, and swapping them would still compile.
CMPIBrokerFT broker_ft = {
    CMPI_MB_Class_2 | CMPI_MB_AssociationTraversal | CMPI_MB_OSEncapsulationSupport,
    CMPIVersion200,
    "cimhost",
    b_prepare_attach,
    b_attach,
    b_detach,
    b_deliver,
    b_enum_names,
    b_get_instance,
    b_create_instance,
    b_modify_instance,
    b_delete_instance,
    b_exec_query,
    b_enum_instances,
    b_associators,
    b_associator_names,
    b_references,
    b_reference_names,
    b_invoke,
    b_set_property,
    b_get_property,
};

// Also filled by position. e_log and e_trace have the same signature, so the compiler would accept
// them in either order.
CMPIBrokerEncFT broker_enc_ft = {
    200,
    e_new_instance,
    e_new_path,
    e_new_args,
    e_new_string,
    e_new_array,
    e_new_datetime,
    e_new_datetime_bin,
    e_new_datetime_chars,
    e_new_select,
    e_class_path_is_a,
    e_to_string,
    e_is_of_type,
    e_get_type,
    e_get_message,
    e_log,
    e_trace,
    e_new_error,
    e_open_msg,
    e_close_msg,
    e_get_message2,
};

// Designated: mutex and condition slots share signatures.
CMPIBrokerExtFT broker_ext_ft = {
    .ftVersion = 200,
    .resolveFileName = x_resolve,
    .newThread = x_new_thread,
    .joinThread = x_join,
    .exitThread = x_exit,
    .cancelThread = x_cancel,
    .threadSleep = x_sleep,
    .threadOnce = x_once,
    .createThreadKey = x_create_key,
    .destroyThreadKey = x_destroy_key,
    .getThreadSpecific = x_get_specific,
    .setThreadSpecific = x_set_specific,
    .newMutex = x_new_mutex,
    .destroyMutex = x_destroy_mutex,
    .lockMutex = x_lock,
    .unlockMutex = x_unlock,
    .newCondition = x_new_cond,
    .destroyCondition = x_destroy_cond,
    .condWait = x_cond_wait,
    .timedCondWait = x_timed_wait,
    .signalCondition = x_signal,
};

CMPIBrokerMemFT broker_mem_ft = {
    200,           m_mark,        m_release,       m_malloc,        m_calloc,
    m_realloc,     m_strdup,      m_free,          m_free_instance, m_free_path,
    m_free_args,   m_free_string, m_free_array,    m_free_datetime, m_free_select,
};

}  // namespace cimhost::detail
