// The objects behind the CMPI encapsulated types. Each is a struct whose first member is the
// CMPI header ({hdl, ft}) followed by our state, so a CMPI pointer handed back to us is
// turned into the object after checking that its function table is ours.
//
// Lifetime: objects the broker makes for a provider belong to the arena of the call in
// progress on that thread (or of the attached context), and are freed when the call ends.
// Clones belong to the provider and are freed by release(). Threads that make objects
// outside any call use a process-wide arena that lives as long as the process.
#pragma once

#include <cimhost/value.h>
#include <cmpift.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cimhost::detail {

// Owns objects made during one call.
class Arena {
public:
    Arena() = default;
    ~Arena() { clear(); }
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;

    void adopt(void *p, void (*del)(void *));
    void clear();

private:
    std::mutex mutex_;
    std::vector<std::pair<void *, void (*)(void *)>> items_;
};

// Arena of the calling thread (never null).
Arena &current_arena();

// Sets the calling thread's arena (null: none), giving back the one it had.
Arena *exchange_thread_arena(Arena *a);

// Makes `a` the calling thread's arena for the scope's lifetime.
class ArenaScope {
public:
    explicit ArenaScope(Arena *a);
    ~ArenaScope();
    ArenaScope(const ArenaScope &) = delete;
    ArenaScope &operator=(const ArenaScope &) = delete;

private:
    Arena *previous_;
};

extern CMPIStringFT string_ft;
extern CMPIArrayFT array_ft;
extern CMPIObjectPathFT path_ft;
extern CMPIInstanceFT instance_ft;
extern CMPIArgsFT args_ft;
extern CMPIEnumerationFT enum_ft;
extern CMPIDateTimeFT datetime_ft;
extern CMPIContextFT context_ft;
extern CMPIResultFT result_ft;

struct StringObj {
    CMPIString cmpi;
    std::string text;
    bool cloned;
};

struct ArrayObj {
    CMPIArray cmpi;
    Value value; // array-typed; elements pre-sized, unset ones null
    bool cloned;
};

struct PathObj {
    CMPIObjectPath cmpi;
    ObjectPath path;
    bool cloned;
};

// A broker's instance: made from its class it holds every property of the class, NULL until
// set (`unset`, after the set ones in `inst`, which keep the order they were set in); once a
// property filter is set, only the listed properties and the keys stay, and setting any other
// is ignored.
struct InstanceObj {
    CMPIInstance cmpi;
    Instance inst;
    std::vector<std::string> filter; // the property filter's names, then its keys
    bool has_filter;
    bool cloned;
    std::vector<NamedValue> unset; // properties of the class not set since, each a typed NULL

    // What the host hands on: the properties that were set (NULL ones included).
    const Instance &result() const { return inst; }
};

struct ArgsObj {
    CMPIArgs cmpi;
    std::vector<NamedValue> args;
    bool cloned;
};

struct EnumObj {
    CMPIEnumeration cmpi;
    std::vector<Value> items;
    size_t next;
    bool cloned;
};

struct DateTimeObj {
    CMPIDateTime cmpi;
    std::uint64_t usec;
    bool interval;
    bool cloned;
};

struct ContextObj {
    CMPIContext cmpi;
    mutable std::mutex mutex;
    std::vector<NamedValue> entries;
    Arena *attach_arena; // set for contexts made by prepareAttachThread
    bool cloned;
};

// What a CMPIResult collects.
struct ResultSink {
    std::mutex mutex;
    std::vector<Instance> instances;
    std::vector<ObjectPath> paths;
    std::vector<Value> data;
    int done = 0;
};

struct ResultObj {
    CMPIResult cmpi;
    ResultSink *sink;
    bool cloned;
};

// Factories: `cloned` false puts the object into the current arena.
CMPIString *new_string(const std::string &text, bool cloned = false);
CMPIArray *new_array(Value array_value, bool cloned = false);
CMPIObjectPath *new_path(ObjectPath path, bool cloned = false);
CMPIInstance *new_instance(Instance inst, bool cloned = false);
CMPIArgs *new_args(std::vector<NamedValue> args, bool cloned = false);
CMPIEnumeration *new_enumeration(std::vector<Value> items, bool cloned = false);
CMPIDateTime *new_datetime(std::uint64_t usec, bool interval, bool cloned = false);
CMPIContext *new_context(std::vector<NamedValue> entries, bool cloned = false);
CMPIResult *new_result(ResultSink *sink);

// Our object behind a CMPI pointer, or null when the pointer is null or not ours.
StringObj *as_string(const CMPIString *p);
ArrayObj *as_array(const CMPIArray *p);
PathObj *as_path(const CMPIObjectPath *p);
InstanceObj *as_instance(const CMPIInstance *p);
ArgsObj *as_args(const CMPIArgs *p);
EnumObj *as_enum(const CMPIEnumeration *p);
DateTimeObj *as_datetime(const CMPIDateTime *p);
ContextObj *as_context(const CMPIContext *p);

// Text of any CMPIString (ours directly, a foreign one through getCharPtr); "" for null.
std::string string_text(const CMPIString *s);

// A value handed in by a provider (setProperty, addKey, addArg, setElementAt, returnData):
// `v` points at the value of `type` as the ownership rules describe (CMPI_chars: the char*
// itself). Null `v` gives a null value. A foreign or null object pointer gives
// CMPI_RC_ERR_INVALID_HANDLE / INVALID_DATA_TYPE in *rc.
Value value_from_cmpi(const CMPIValue *v, CMPIType type, CMPIrc *rc);
// A value handed out to a provider; objects it needs are made in the current arena.
CMPIData data_from_value(const Value &v, CMPIValueState extra_state = CMPI_goodValue);
CMPIData not_found_data();

// Date/time between binary microseconds and the 25-character CIM text.
std::string datetime_text(std::uint64_t usec, bool interval);
bool datetime_parse(const std::string &text, std::uint64_t *usec, bool *interval);

inline CMPIStatus make_status(CMPIrc rc)
{
    return CMPIStatus{rc, nullptr};
}
inline void set_rc(CMPIStatus *st, CMPIrc rc)
{
    if (st) {
        st->rc = rc;
        st->msg = nullptr;
    }
}
// Our object behind a CMPI handle (its header is the object's first member), or null when the
// handle is null or its function table is not `ft`.
template <class Obj, class Handle, class FT>
Obj *object_behind(const Handle *p, const FT &ft)
{
    if (!p || p->ft != &ft)
        return nullptr;
    return reinterpret_cast<Obj *>(const_cast<Handle *>(p));
}

// The handle check of every function with a CMPIStatus out-argument: the object behind the
// handle with CMPI_RC_OK in *rc, or null with CMPI_RC_ERR_INVALID_HANDLE when the handle is
// null or not ours (`o` is what as_string, as_path, ... gave).
template <class T>
T *checked(T *o, CMPIStatus *rc)
{
    set_rc(rc, o ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
    return o;
}
// Status with a broker-made message.
CMPIStatus make_status(CMPIrc rc, const std::string &message);

bool name_equal(const std::string &a, const char *b);

// Gives a new object to the current arena, or marks it as the provider's (a clone).
template <class T>
T *place(T *o, bool cloned)
{
    o->cloned = cloned;
    if (!cloned)
        current_arena().adopt(o, [](void *p) { delete static_cast<T *>(p); });
    return o;
}

// release(): clones are freed; broker-owned objects stay until their call ends.
template <class T>
CMPIStatus release_obj(T *o)
{
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (o->cloned)
        delete o;
    return make_status(CMPI_RC_OK);
}

} // namespace cimhost::detail
