// Drives the sample provider (its C and its C++ build) the way a broker
// does: dlopen, look up the factories by their plain names, call the MI
// slots with a small broker of our own, and check what the convenience
// macros put into statuses, keys, arguments and results.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "cmpimacs.h"

namespace {

// ---- a minimal broker: strings, object paths, args, results ----

struct FakeString {
    // The handle given to the provider. Its hdl points back at the enclosing FakeString, which is
    // how str_chars finds the text from a bare CMPIString.
    CMPIString obj;
    std::string text;
};

// One recorded key, argument or returned value. The type decides which field holds the payload:
// chars for the two text types, value for the integers.
struct Entry {
    std::string name;
    CMPIType type;
    std::string chars; // for CMPI_chars / CMPI_string
    CMPIValue value;   // for scalars, only the type's width is copied
};

// Like FakeString, obj.hdl points back at the struct itself, so a FakePath must not be moved or
// copied once make_path has filled it in.
struct FakePath {
    CMPIObjectPath obj;
    std::string ns, cn;
    std::vector<Entry> keys;
};

struct FakeArgs {
    CMPIArgs obj;
    std::vector<Entry> args;
};

struct FakeResult {
    CMPIResult obj;
    // Borrowed pointers, in the order the provider returned them. They stay usable because the
    // paths themselves live in the fixture's deque.
    std::vector<const CMPIObjectPath *> paths;
    std::vector<Entry> data;
    // A count rather than a flag, so a test can tell a result closed once from one never closed or
    // closed twice.
    int done = 0;
};

// Objects the broker hands out live until the test ends.
std::deque<FakeString> *strings;
// Both pointers are set by the fixture's SetUp and are null outside a running test, so make_string
// and make_path need a live fixture. The containers are deques because emplace_back leaves
// existing elements at their addresses; a vector could relocate them and leave every self-pointing
// hdl dangling.
std::deque<FakePath> *paths;
// Raised by each op_classname call. It exposes a macro that expands its argument twice, since the
// count would then go up by two.
int class_name_calls;

CMPIStatus ok()
{
    return CMPIStatus{CMPI_RC_OK, nullptr};
}
// Callers may pass a null status, as the provider does with CMGetKey's relatives CMGetNameSpace
// and CMGetArg. A non-null one is overwritten whole, so an old message pointer is cleared too.
void set_rc(CMPIStatus *rc, CMPIrc code)
{
    if (rc)
        *rc = CMPIStatus{code, nullptr};
}

// Frees nothing: the deque owns the string, and it goes away with the fixture.
CMPIStatus str_release(CMPIString *)
{
    return ok();
}
// The pointer refers to the FakeString's own buffer, so it is valid as long as the fixture is and
// nobody changes the text.
const char *str_chars(const CMPIString *s, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    return static_cast<const FakeString *>(s->hdl)->text.c_str();
}
// The table starts zeroed and only the slots used here are filled. If a macro or provider begins
// to use another slot, the call goes through a null pointer until that slot is added.
CMPIStringFT make_string_ft()
{
    CMPIStringFT ft{};
    ft.ftVersion = 1;
    ft.release = str_release;
    ft.getCharPtr = str_chars;
    return ft;
}
// Shared by the strings made here, so its address also serves as a mark of origin:
// StatusMessagesComeFromTheBroker compares a message's ft with it.
CMPIStringFT string_ft = make_string_ft();

CMPIString *make_string(const std::string &text)
{
    // The element is created in place first and obj is filled afterwards, because hdl needs the
    // final address.
    FakeString &s = strings->emplace_back();
    s.text = text;
    s.obj = CMPIString{&s, &string_ft};
    return &s.obj;
}

// Takes a copy of everything, since the caller's storage may be gone soon: the provider passes the
// address of a local CMPIUint16 as a key value.
Entry make_entry(const char *name, const CMPIValue *value, CMPIType type)
{
    Entry e{name, type, {}, {}};
    // Values arrive as the interface passes them: CMPI_chars is the char*
    // itself, scalars point at storage of just their own width.
    switch (type) {
    case CMPI_chars: e.chars = reinterpret_cast<const char *>(value); break;
    case CMPI_string: e.chars = CMGetCharPtr(value->string); break;
    // Reading a whole CMPIValue here would run past the two bytes of the caller's variable.
    case CMPI_uint16: std::memcpy(&e.value.uint16, value, sizeof(CMPIUint16)); break;
    case CMPI_uint32: std::memcpy(&e.value.uint32, value, sizeof(CMPIUint32)); break;
    // Marks the test as failed but still returns an entry, so the provider call can finish. A new
    // key or argument type needs its own case above.
    default: ADD_FAILURE() << "unexpected type " << type;
    }
    return e;
}

// Shared lookup for keys and arguments. The scan stops at the first match, so of two entries with
// the same name the earlier one wins.
CMPIData find_entry(const std::vector<Entry> &entries, const char *name, CMPIStatus *rc)
{
    CMPIData d{};
    for (const Entry &e : entries) {
        if (e.name != name)
            continue;
        set_rc(rc, CMPI_RC_OK);
        d.state = CMPI_goodValue;
        // Text added as CMPI_chars is read back as CMPI_string, which is the type
        // SampleGetInstance insists on. Each lookup makes a fresh string object, and the deque
        // keeps it.
        if (e.type == CMPI_chars || e.type == CMPI_string) {
            d.type = CMPI_string;
            d.value.string = make_string(e.chars);
        } else {
            d.type = e.type;
            d.value = e.value;
        }
        return d;
    }
    // Absence is reported twice, in the status and in the state, because a caller that passes a
    // null status has only the state to go by.
    set_rc(rc, CMPI_RC_ERR_NOT_FOUND);
    d.state = CMPI_notFound;
    return d;
}

// Valid only for paths built by make_path, since hdl is cast without a check. The result is
// mutable even for a const path.
FakePath &path_of(const CMPIObjectPath *op)
{
    return *static_cast<FakePath *>(op->hdl);
}
CMPIString *op_namespace(const CMPIObjectPath *op, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    return make_string(path_of(op).ns);
}
CMPIString *op_classname(const CMPIObjectPath *op, CMPIStatus *rc)
{
    ++class_name_calls;
    set_rc(rc, CMPI_RC_OK);
    return make_string(path_of(op).cn);
}
// Appends without looking for an existing key of that name; tests rely on keys staying in the
// order they were added.
CMPIStatus op_add_key(CMPIObjectPath *op, const char *name, const CMPIValue *value, CMPIType type)
{
    path_of(op).keys.push_back(make_entry(name, value, type));
    return ok();
}
CMPIData op_get_key(const CMPIObjectPath *op, const char *name, CMPIStatus *rc)
{
    return find_entry(path_of(op).keys, name, rc);
}
CMPIObjectPathFT make_path_ft()
{
    CMPIObjectPathFT ft{};
    ft.ftVersion = 1;
    ft.getNameSpace = op_namespace;
    ft.getClassName = op_classname;
    ft.addKey = op_add_key;
    ft.getKey = op_get_key;
    return ft;
}
CMPIObjectPathFT path_ft = make_path_ft();

// The reference stays good while later paths are added, so a test can hold several at once.
FakePath &make_path(const char *ns, const char *cn)
{
    FakePath &p = paths->emplace_back();
    p.ns = ns;
    p.cn = cn;
    p.obj = CMPIObjectPath{&p, &path_ft};
    return p;
}

CMPIString *mb_new_string(const CMPIBroker *, const char *data, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    return make_string(data);
}
CMPIObjectPath *mb_new_path(const CMPIBroker *, const char *ns, const char *cn, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    return &make_path(ns, cn).obj;
}
// Plain name comparison with no class hierarchy: a path of class "Sample_Element" matches only
// that exact string, and "Other_Class" does not.
CMPIBoolean mb_is_a(const CMPIBroker *, const CMPIObjectPath *op, const char *cls, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_OK);
    return path_of(op).cn == cls;
}

// Holds just the three services the provider and the macros call on here: making paths, making
// strings for status messages, and the class test.
CMPIBrokerEncFT make_enc_ft()
{
    CMPIBrokerEncFT ft{};
    ft.ftVersion = 1;
    ft.newObjectPath = mb_new_path;
    ft.newString = mb_new_string;
    ft.classPathIsA = mb_is_a;
    return ft;
}
CMPIBrokerEncFT enc_ft = make_enc_ft();
CMPIBrokerFT make_broker_ft()
{
    CMPIBrokerFT ft{};
    ft.brokerCapabilities = CMPI_MB_Class_2;
    ft.brokerName = "test broker";
    return ft;
}
CMPIBrokerFT broker_ft = make_broker_ft();
// Passed to each factory, and directly to CMSetStatusWithChars by the helper tests. Only the two
// function tables are set; the other members are null.
CMPIBroker broker = {nullptr, &broker_ft, &enc_ft, nullptr, nullptr};

FakeArgs &args_of(const CMPIArgs *a)
{
    return *static_cast<FakeArgs *>(a->hdl);
}
// The argument list is const in this slot's signature, yet the entry can be appended because
// args_of reaches the FakeArgs through hdl.
CMPIStatus args_add(const CMPIArgs *a, const char *name, const CMPIValue *value, CMPIType type)
{
    args_of(a).args.push_back(make_entry(name, value, type));
    return ok();
}
CMPIData args_get(const CMPIArgs *a, const char *name, CMPIStatus *rc)
{
    return find_entry(args_of(a).args, name, rc);
}
CMPIArgsFT make_args_ft()
{
    CMPIArgsFT ft{};
    ft.ftVersion = 1;
    ft.addArg = args_add;
    ft.getArg = args_get;
    return ft;
}
CMPIArgsFT args_ft = make_args_ft();

FakeResult &result_of(const CMPIResult *r)
{
    return *static_cast<FakeResult *>(r->hdl);
}
// Returned values carry no name, so the entry gets an empty one; tests find them by position.
CMPIStatus res_data(const CMPIResult *r, const CMPIValue *v, CMPIType t)
{
    result_of(r).data.push_back(make_entry("", v, t));
    return ok();
}
CMPIStatus res_path(const CMPIResult *r, const CMPIObjectPath *op)
{
    // Keeps the pointer, not a copy, so a test sees the very path object the provider filled with
    // keys.
    result_of(r).paths.push_back(op);
    return ok();
}
CMPIStatus res_done(const CMPIResult *r)
{
    ++result_of(r).done;
    return ok();
}
CMPIResultFT make_result_ft()
{
    CMPIResultFT ft{};
    ft.ftVersion = 1;
    ft.returnData = res_data;
    ft.returnObjectPath = res_path;
    ft.returnDone = res_done;
    return ft;
}
CMPIResultFT result_ft = make_result_ft();

// Gives "<null>" for a missing string, so a comparison fails with readable text instead of
// building a std::string from a null pointer.
std::string text_of(const CMPIString *s)
{
    const char *c = CMGetCharPtr(s);
    return c ? c : "<null>";
}

// ---- fixture ----

struct Variant {
    const char *pn;      // hand-written instance MI, stub-made method/assoc
    const char *stub_pn; // instance, property and indication MIs by stubs
    const char *library;
};
// googletest finds this overload by argument lookup and prints the provider name in place of the
// raw bytes of the struct.
void PrintTo(const Variant &v, std::ostream *os)
{
    *os << v.pn;
}

// The signature shared by the factories; only the returned MI type differs.
template <typename MI>
using Factory = MI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);

// Supplies the storage behind the fake broker plus one result and two argument lists. Tests of the
// macros alone use it directly, without loading a library.
class CmpiHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        strings = &strings_;
        paths = &paths_;
        class_name_calls = 0;
        // Each handle is tied to its own member here, so the wrappers work only after SetUp has
        // run.
        result_.obj = CMPIResult{&result_, &result_ft};
        in_.obj = CMPIArgs{&in_, &args_ft};
        out_.obj = CMPIArgs{&out_, &args_ft};
    }
    // Cleared because the deques die with the fixture; stale use then meets a null pointer and not
    // a dangling one.
    void TearDown() override
    {
        strings = nullptr;
        paths = nullptr;
    }

    std::deque<FakeString> strings_;
    std::deque<FakePath> paths_;
    FakeResult result_;
    FakeArgs in_, out_;
    CMPIContext ctx_{nullptr, nullptr};
};

// Adds a loaded provider library to the helpers. Each test runs once per Variant, and each run
// opens and closes the library itself.
class CmpiSampleProvider : public CmpiHelpers, public ::testing::WithParamInterface<Variant> {
protected:
    void SetUp() override
    {
        // Must be called by hand, since this override replaces the base version and the broker
        // would otherwise have no storage.
        CmpiHelpers::SetUp();
        // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a call.
        // RTLD_LOCAL keeps the library's symbols from satisfying references in libraries loaded
        // later.
        lib_ = dlopen(GetParam().library, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib_, nullptr) << dlerror();
    }
    void TearDown() override
    {
        // TearDown still runs when the assertion in SetUp fails, and lib_ is then null.
        if (lib_)
            dlclose(lib_);
        CmpiHelpers::TearDown();
    }

    template <typename MI>
    MI *create(const char *kind, CMPIStatus *rc)
    {
        return create<MI>(GetParam().pn, kind, rc);
    }
    template <typename MI>
    MI *create(const char *pn, const char *kind, CMPIStatus *rc)
    {
        // For example, "SampleC" and "Method" give "SampleC_Create_MethodMI". The lookup uses the
        // unmangled name, so the C++ build must export its factories with C linkage.
        std::string name = std::string(pn) + "_Create_" + kind + "MI";
        void *sym = dlsym(lib_, name.c_str());
        EXPECT_NE(sym, nullptr) << name << " is not exported";
        if (!sym)
            return nullptr;
        Factory<MI> f;
        // dlsym yields an object pointer, and C++ does not guarantee a cast from that to a
        // function pointer, so the bits are copied.
        std::memcpy(&f, &sym, sizeof f);
        // The status is handed on untouched and may be null.
        return f(&broker, &ctx_, rc);
    }

    CMPIInstanceMI *instance_mi()
    {
        CMPIStatus rc{CMPI_RC_OK, nullptr};
        return create<CMPIInstanceMI>("Instance", &rc);
    }

    // Stays null until dlopen succeeds.
    void *lib_ = nullptr;
};

// The broker pre-sets the status; a factory must leave it OK and hand out
// a table whose version fields and slots are all filled.
TEST_P(CmpiSampleProvider, FactoriesAreExportedAndFillTheirTables)
{
    const std::string pn = GetParam().pn;
    // Only its address matters: as a non-null msg it shows whether the factory cleared the field
    // or left it alone.
    CMPIString junk{nullptr, nullptr};

    CMPIStatus rc{CMPI_RC_ERR_FAILED, &junk};
    CMPIInstanceMI *inst = create<CMPIInstanceMI>("Instance", &rc);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(rc.msg, nullptr);
    const CMPIInstanceMIFT *ift = inst->ft;
    EXPECT_EQ(ift->ftVersion, 200);
    EXPECT_EQ(ift->miVersion, 200);
    // Kind and provider name run together, for instance "instanceSampleC".
    EXPECT_EQ(std::string(ift->miName), "instance" + pn);
    // The slots have different function types, so each is cast to a plain pointer to fit one list.
    for (const void *slot : {(const void *)ift->cleanup, (const void *)ift->enumerateInstanceNames,
                             (const void *)ift->enumerateInstances, (const void *)ift->getInstance,
                             (const void *)ift->createInstance, (const void *)ift->modifyInstance,
                             (const void *)ift->deleteInstance, (const void *)ift->execQuery})
        EXPECT_NE(slot, nullptr);

    // Set back to failure before each factory; otherwise the OK from the previous one would hide a
    // factory that never writes its status.
    rc = CMPIStatus{CMPI_RC_ERR_FAILED, &junk};
    CMPIMethodMI *meth = create<CMPIMethodMI>("Method", &rc);
    ASSERT_NE(meth, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(rc.msg, nullptr);
    EXPECT_EQ(meth->ft->ftVersion, 200);
    EXPECT_EQ(meth->ft->miVersion, 200);
    EXPECT_EQ(std::string(meth->ft->miName), "method" + pn);
    EXPECT_NE(meth->ft->cleanup, nullptr);
    EXPECT_NE(meth->ft->invokeMethod, nullptr);

    rc = CMPIStatus{CMPI_RC_ERR_FAILED, &junk};
    CMPIAssociationMI *assoc = create<CMPIAssociationMI>("Association", &rc);
    ASSERT_NE(assoc, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(std::string(assoc->ft->miName), "association" + pn);
    EXPECT_EQ(assoc->ft->ftVersion, 200);

    // A broker may pass no status at all.
    EXPECT_EQ(create<CMPIMethodMI>("Method", nullptr), meth);
}

TEST_P(CmpiSampleProvider, EnumeratesNamesWithCharsAndScalarKeys)
{
    CMPIInstanceMI *mi = instance_mi();
    ASSERT_NE(mi, nullptr);
    FakePath &ref = make_path("root/cimv2", "Sample_Element");

    CMPIStatus st = mi->ft->enumerateInstanceNames(mi, &ctx_, &result_.obj, &ref.obj);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_EQ(result_.done, 1);
    ASSERT_EQ(result_.paths.size(), 1u);
    // The returned handle leads back to the FakePath that mb_new_path made, so the keys can be
    // read without going through the macros.
    const FakePath &got = path_of(result_.paths[0]);
    EXPECT_EQ(got.ns, "root/cimv2");
    EXPECT_EQ(got.cn, "Sample_Element");
    ASSERT_EQ(got.keys.size(), 2u);
    EXPECT_EQ(got.keys[0].name, "InstanceID");
    EXPECT_EQ(got.keys[0].type, CMPI_chars);
    EXPECT_EQ(got.keys[0].chars, "sample-1");
    // The type picks the union member to compare; only the two bytes of uint16 were copied from
    // the provider.
    EXPECT_EQ(got.keys[1].type, CMPI_uint16);
    EXPECT_EQ(got.keys[1].value.uint16, 7);

    // Another class: nothing returned, but the result is still closed.
    FakeResult other;
    // A separate result keeps its counts apart from result_, which already holds one path and one
    // done call.
    other.obj = CMPIResult{&other, &result_ft};
    FakePath &elsewhere = make_path("root/cimv2", "Other_Class");
    st = mi->ft->enumerateInstanceNames(mi, &ctx_, &other.obj, &elsewhere.obj);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_TRUE(other.paths.empty());
    EXPECT_EQ(other.done, 1);
}

// Follows one path object from no key to a key, so getInstance first refuses with a message and
// then fails with a bare code.
TEST_P(CmpiSampleProvider, StatusMessagesComeFromTheBroker)
{
    CMPIInstanceMI *mi = instance_mi();
    ASSERT_NE(mi, nullptr);
    FakePath &ref = make_path("root/cimv2", "Sample_Element");

    CMPIStatus st = mi->ft->getInstance(mi, &ctx_, &result_.obj, &ref.obj, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_FOUND);
    ASSERT_NE(st.msg, nullptr);
    // Compares table addresses, which a string object built by the provider itself would not
    // match.
    EXPECT_EQ(st.msg->ft, &string_ft) << "message not made by the broker";
    EXPECT_EQ(text_of(st.msg), "no such instance");

    const char *id = "x";
    // With the key present, the lookup gives a good CMPI_string value and the provider gets past
    // its "no such instance" branch.
    CMAddKey(&ref.obj, "InstanceID", id, CMPI_chars);
    st = mi->ft->getInstance(mi, &ctx_, &result_.obj, &ref.obj, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(st.msg, nullptr);

    st = mi->ft->deleteInstance(mi, &ctx_, &result_.obj, &ref.obj);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(text_of(st.msg), "not supported");

    // The last argument is the terminating flag: 0 asks whether the library may be unloaded now, 1
    // says the broker is shutting down.
    EXPECT_EQ(mi->ft->cleanup(mi, &ctx_, 0).rc, CMPI_RC_DO_NOT_UNLOAD);
    EXPECT_EQ(mi->ft->cleanup(mi, &ctx_, 1).rc, CMPI_RC_OK);
}

TEST_P(CmpiSampleProvider, MethodReturnsDataAndOutputArguments)
{
    CMPIStatus rc{CMPI_RC_OK, nullptr};
    CMPIMethodMI *mi = create<CMPIMethodMI>("Method", &rc);
    ASSERT_NE(mi, nullptr);
    FakePath &ref = make_path("root/cimv2", "Sample_Element");

    CMPIStatus st =
        mi->ft->invokeMethod(mi, &ctx_, &result_.obj, &ref.obj, "Echo", &in_.obj, &out_.obj);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_INVALID_PARAMETER);
    EXPECT_EQ(text_of(st.msg), "Value is missing");
    // The refusal comes before any output, so the result is neither filled nor closed. That also
    // lets the second call below expect exactly one entry in result_ and out_.
    EXPECT_EQ(result_.done, 0);

    CMPIUint32 v = 42;
    // The address of v is passed for a scalar, and make_entry copies 42 from it at once.
    CMAddArg(&in_.obj, "Value", &v, CMPI_uint32);
    st = mi->ft->invokeMethod(mi, &ctx_, &result_.obj, &ref.obj, "Echo", &in_.obj, &out_.obj);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_EQ(result_.done, 1);
    ASSERT_EQ(result_.data.size(), 1u);
    EXPECT_EQ(result_.data[0].type, CMPI_uint32);
    EXPECT_EQ(result_.data[0].value.uint32, 42u);
    ASSERT_EQ(out_.args.size(), 1u);
    EXPECT_EQ(out_.args[0].name, "Echo");
    EXPECT_EQ(out_.args[0].value.uint32, 42u);

    CMPIAssociationMI *assoc = create<CMPIAssociationMI>("Association", &rc);
    ASSERT_NE(assoc, nullptr);
    st = assoc->ft->references(assoc, &ctx_, &result_.obj, &ref.obj, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(text_of(st.msg), "not supported");
}

// The stub macros' factories for the other kinds: exported, status OK,
// the table named by kind, the hook run before the MI is handed out.
TEST_P(CmpiSampleProvider, StubMacrosMakeInstancePropertyAndIndicationMIs)
{
    const char *pn = GetParam().stub_pn;
    CMPIString junk{nullptr, nullptr};
    FakePath &ref = make_path("root/cimv2", "Sample_Element");

    CMPIStatus rc{CMPI_RC_ERR_FAILED, &junk};
    CMPIInstanceMI *inst = create<CMPIInstanceMI>(pn, "Instance", &rc);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(rc.msg, nullptr);
    EXPECT_EQ(inst->hdl, nullptr);
    EXPECT_EQ(std::string(inst->ft->miName), std::string("instance") + pn);
    EXPECT_EQ(inst->ft->ftVersion, 200);
    // The hook has no output of its own to look at, so the cleanup status is used as the sign that
    // it ran.
    EXPECT_EQ(inst->ft->cleanup(inst, &ctx_, 1).rc, CMPI_RC_OK) << "factory hook did not run";
    CMPIStatus st =
        inst->ft->execQuery(inst, &ctx_, &result_.obj, &ref.obj, "SELECT * FROM X", "WQL");
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(text_of(st.msg), "stub");

    rc = CMPIStatus{CMPI_RC_ERR_FAILED, &junk};
    CMPIPropertyMI *prop = create<CMPIPropertyMI>(pn, "Property", &rc);
    ASSERT_NE(prop, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(std::string(prop->ft->miName), std::string("property") + pn);
    EXPECT_EQ(prop->ft->miVersion, 200);
    ASSERT_NE(prop->ft->setPropertyWithOrigin, nullptr);
    CMPIData d{};
    st = prop->ft->setPropertyWithOrigin(prop, &ctx_, &result_.obj, &ref.obj, "Name", d, "Origin");
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);

    rc = CMPIStatus{CMPI_RC_ERR_FAILED, &junk};
    CMPIIndicationMI *ind = create<CMPIIndicationMI>(pn, "Indication", &rc);
    ASSERT_NE(ind, nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    // This kind is spelled with a capital in the table name, "IndicationStubC", unlike "instance"
    // and "property" above.
    EXPECT_EQ(std::string(ind->ft->miName), std::string("Indication") + pn);
    ASSERT_NE(ind->ft->disableIndications, nullptr);
    EXPECT_EQ(ind->ft->disableIndications(ind, &ctx_).rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ind->ft->mustPoll(ind, &ctx_, nullptr, "X", &ref.obj).rc, CMPI_RC_ERR_NOT_SUPPORTED);
}

// The library paths are macros that the build must define as strings. Both variants must satisfy
// the same expectations, which ties the C and C++ expansions of the macros together.
INSTANTIATE_TEST_SUITE_P(BuiltAs, CmpiSampleProvider,
                         ::testing::Values(Variant{"SampleC", "StubC", SAMPLE_C_LIBRARY},
                                           Variant{"SampleCxx", "StubCxx", SAMPLE_CXX_LIBRARY}),
                         [](const ::testing::TestParamInfo<Variant> &p) {
                             // Becomes the test name suffix, so it must be unique and made of
                             // letters, digits and underscores.
                             return std::string(p.param.pn);
                         });

// ---- the helpers on their own ----

CMPIStatus set_status_into(CMPIStatus *st)
{
    // Wrapped in a function that goes on to return OK, so a caller sees that the macro with a null
    // status does not leave the enclosing function early.
    CMSetStatusWithChars(&broker, st, CMPI_RC_ERR_ACCESS_DENIED, "denied");
    return ok();
}

TEST_F(CmpiHelpers, SetStatusIgnoresAMissingStatus)
{
    CMSetStatus(static_cast<CMPIStatus *>(nullptr), CMPI_RC_ERR_FAILED);
    EXPECT_EQ(set_status_into(nullptr).rc, CMPI_RC_OK);

    CMPIString junk{nullptr, nullptr};
    // Starts with a stray message so that the check below proves CMSetStatus resets msg as well as
    // the code.
    CMPIStatus st{CMPI_RC_OK, &junk};
    CMSetStatus(&st, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(st.msg, nullptr);

    set_status_into(&st);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_ACCESS_DENIED);
    EXPECT_EQ(text_of(st.msg), "denied");
}

TEST_F(CmpiHelpers, NullValueKeyAndArrayTests)
{
    struct Case {
        CMPIType type;
        CMPIValueState state;
        bool null, key, array;
    };
    // The states are bit flags, so the fourth row is both key and null. The last row matters to
    // callers: a value that was not found is not a null value, and has to be tested for
    // separately.
    const Case cases[] = {
        {CMPI_string, CMPI_goodValue, false, false, false},
        {CMPI_string, CMPI_nullValue, true, false, false},
        {CMPI_sint64, CMPI_keyValue, false, true, false},
        {CMPI_string, CMPI_keyValue | CMPI_nullValue, true, true, false},
        {CMPI_stringA, CMPI_goodValue, false, false, true},
        {CMPI_uint8A, CMPI_nullValue, true, false, true},
        {CMPI_null, CMPI_notFound, false, false, false},
    };
    for (const Case &c : cases) {
        CMPIData d{};
        d.type = c.type;
        d.state = c.state;
        // Adds the row's type and state to a failure message, since the loop would otherwise not
        // say which case broke.
        SCOPED_TRACE(testing::Message() << "type " << c.type << " state " << c.state);
        // The macros may yield a masked bit instead of 0 or 1, so the result is reduced to bool
        // before comparing.
        EXPECT_EQ(static_cast<bool>(CMIsNullValue(d)), c.null);
        EXPECT_EQ(static_cast<bool>(CMIsKeyValue(d)), c.key);
        EXPECT_EQ(static_cast<bool>(CMIsArray(d)), c.array);
    }

    // An object can be null in two ways: a null pointer, or a real object whose hdl is null, as
    // here.
    CMPIString none{nullptr, &string_ft};
    const CMPIString *nothing = nullptr;
    EXPECT_TRUE(CMIsNullObject(nothing));
    EXPECT_TRUE(CMIsNullObject(&none));
    EXPECT_FALSE(CMIsNullObject(make_string("x")));
}

TEST_F(CmpiHelpers, StringAndNullHelpersEvaluateTheirArgumentOnce)
{
    FakePath &p = make_path("root/x", "Some_Class");
    // The nested call is the argument under test: op_classname must run once although the macro
    // has to check the string for null before using it.
    EXPECT_STREQ(CMGetCharPtr(CMGetClassName(&p.obj, nullptr)), "Some_Class");
    EXPECT_EQ(class_name_calls, 1);
    EXPECT_FALSE(CMIsNullObject(CMGetClassName(&p.obj, nullptr)));
    EXPECT_EQ(class_name_calls, 2);

    CMPIStatus st{CMPI_RC_OK, nullptr};
    EXPECT_STREQ(CMGetCharsPtr(CMGetNameSpace(&p.obj, nullptr), &st), "root/x");
    EXPECT_EQ(st.rc, CMPI_RC_OK);

    const CMPIString *missing = nullptr;
    EXPECT_EQ(CMGetCharPtr(missing), nullptr);
    // A missing string gives a null pointer and also replaces the OK left in st by the call above.
    EXPECT_EQ(CMGetCharsPtr(missing, &st), nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_INVALID_HANDLE);
}

} // namespace
