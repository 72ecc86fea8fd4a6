// The object model behind the CMPI types, exercised through the broker's tables as a provider
// sees them: factories, value passing conventions, ownership, and the C++ value forms.
#include <cimhost/class_repo.h>
#include <cimhost/host.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace cimhost;

namespace {

// Every test process runs under a fresh sandbox root of its own.
class FreshRoot : public ::testing::Environment {
public:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/cimhost-objects-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        // The framework runs this before the first test, so the variable is set before any fixture
        // builds its Host. The last argument replaces a value inherited from the caller's
        // environment.
        setenv("FWUPDATE_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root_); }

private:
    // Kept so that TearDown removes the very directory that SetUp made.
    std::string root_;
};
// Initialising this variable registers the environment before the tests run. The framework takes
// ownership and deletes the object, hence the plain new with no matching delete. The pointer
// itself is not read, which is why it is marked as possibly unused.
[[maybe_unused]] ::testing::Environment *const fresh_root =
    ::testing::AddGlobalTestEnvironment(new FreshRoot);

class Objects : public ::testing::Test {
protected:
    // Runs while the fixture is still being built, as part of initialising host, so it must not
    // touch any member of the fixture.
    HostOptions no_builtin()
    {
        HostOptions o;
        o.builtin_esx = false;
        return o;
    }
    Host host{no_builtin()};
    // Must stay below host: members are initialised in order of declaration, and this one is read
    // from host.
    const CMPIBroker *mb = host.broker();
};

// Turns a null string or a null character pointer into "(null)", so a failed comparison prints
// something instead of building a std::string from null, which is undefined.
std::string text(const CMPIString *s)
{
    const char *p = s ? s->ft->getCharPtr(s, nullptr) : nullptr;
    return p ? p : "(null)";
}

// For CMPI_chars the value pointer is the character pointer itself, not the address of a union
// holding one. The result must therefore be passed together with CMPI_chars; under CMPI_string the
// characters would be read as if they were a pointer.
const CMPIValue *chars(const char *s)
{
    return reinterpret_cast<const CMPIValue *>(s);
}

// Every function slot of a table after its leading data members is filled.
template <class FT>
void expect_all_slots(const FT *ft, size_t data_bytes, const char *name)
{
    // A fatal check in a helper leaves only the helper, so after a null table the calling test
    // goes on.
    ASSERT_NE(ft, nullptr) << name;
    // The count comes from the size of the table, so a slot added to the struct is covered without
    // editing the test. With 8-byte pointers, a table of 96 bytes with 16 leading data bytes has
    // (96 - 16) / 8 = 10 slots. This holds only if everything after the data is function pointers.
    const size_t n = (sizeof(FT) - data_bytes) / sizeof(void (*)());
    auto *slots =
        reinterpret_cast<void (*const *)()>(reinterpret_cast<const char *>(ft) + data_bytes);
    for (size_t i = 0; i < n; ++i)
        EXPECT_NE(slots[i], nullptr) << name << " slot after data, index " << i;
}

TEST_F(Objects, NoSlotOfAnyTableIsNull)
{
    // The objects made below are used only while this scope is open.
    Host::CallScope scope(host);
    CMPIStatus rc;
    // The broker's own tables.
    expect_all_slots(mb->bft, offsetof(CMPIBrokerFT, prepareAttachThread), "CMPIBrokerFT");
    expect_all_slots(mb->eft, offsetof(CMPIBrokerEncFT, newInstance), "CMPIBrokerEncFT");
    expect_all_slots(mb->xft, offsetof(CMPIBrokerExtFT, resolveFileName), "CMPIBrokerExtFT");
    ASSERT_NE(mb->mft, nullptr);
    expect_all_slots(mb->mft, offsetof(CMPIBrokerMemFT, mark), "CMPIBrokerMemFT");
    // Tables of the objects.
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, "ns", "C", &rc);
    // release is the first function pointer in the object tables, so its offset equals the size of
    // the data in front of it, padding included.
    expect_all_slots(op->ft, offsetof(CMPIObjectPathFT, release), "CMPIObjectPathFT");
    CMPIInstance *inst = mb->eft->newInstance(mb, op, &rc);
    expect_all_slots(inst->ft, offsetof(CMPIInstanceFT, release), "CMPIInstanceFT");
    expect_all_slots(mb->eft->newArgs(mb, &rc)->ft, offsetof(CMPIArgsFT, release), "CMPIArgsFT");
    expect_all_slots(mb->eft->newString(mb, "x", &rc)->ft, offsetof(CMPIStringFT, release),
                     "CMPIStringFT");
    expect_all_slots(mb->eft->newArray(mb, 1, CMPI_uint8, &rc)->ft, offsetof(CMPIArrayFT, release),
                     "CMPIArrayFT");
    expect_all_slots(mb->eft->newDateTime(mb, &rc)->ft, offsetof(CMPIDateTimeFT, release),
                     "CMPIDateTimeFT");
    expect_all_slots(scope.context()->ft, offsetof(CMPIContextFT, release), "CMPIContextFT");
    // The fixture's host runs without the built-in provider, so the failure has to arrive as a
    // null enumeration plus a status naming the namespace.
    CMPIEnumeration *en = mb->bft->enumerateInstances(mb, scope.context(), op, nullptr, &rc);
    EXPECT_EQ(en, nullptr); // nobody serves "ns"
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_NAMESPACE);

    {
        Host with_esx; // its built-in provider gives an enumeration to look at
        // Declared after its host, so the scope is closed before the host it refers to is
        // destroyed.
        Host::CallScope s2(with_esx);
        const CMPIBroker *b2 = with_esx.broker();
        CMPIObjectPath *esx =
            b2->eft->newObjectPath(b2, "vmware/esxv2", "VMWARE_ESXComputerSystem", nullptr);
        CMPIEnumeration *e = b2->bft->enumerateInstanceNames(b2, s2.context(), esx, &rc);
        // Checked fatally because the next line goes through e.
        ASSERT_NE(e, nullptr) << text(rc.msg);
        expect_all_slots(e->ft, offsetof(CMPIEnumerationFT, release), "CMPIEnumerationFT");
    }

    EXPECT_EQ(mb->bft->brokerVersion, static_cast<unsigned>(CMPIVersion200));
    EXPECT_STREQ(mb->bft->brokerName, "cimhost");
    // Only the bit asked about is compared, so a broker that announces further capabilities still
    // passes.
    EXPECT_EQ(mb->bft->brokerCapabilities & CMPI_MB_AssociationTraversal,
              static_cast<unsigned>(CMPI_MB_AssociationTraversal));
}

TEST_F(Objects, StringsKeepTheirTextInTheHandleAndClonesOutliveTheCall)
{
    // Lives outside the scope below, so the clone can be read after the call has ended.
    CMPIString *clone = nullptr;
    {
        Host::CallScope scope(host);
        // Starts out as a failure, so the OK checked below must have been written by newString and
        // cannot be a leftover.
        CMPIStatus rc{CMPI_RC_ERR_FAILED, nullptr};
        CMPIString *s = mb->eft->newString(mb, "abc", &rc);
        EXPECT_EQ(rc.rc, CMPI_RC_OK);
        EXPECT_STREQ(static_cast<const char *>(s->hdl), "abc"); // the 2.0 CMGetCharPtr reads hdl
        EXPECT_EQ(text(s), "abc");
        clone = s->ft->clone(s, &rc);
        // Null text gives an empty string object, not a null one, and the status pointer may be
        // null as well.
        EXPECT_EQ(text(mb->eft->newString(mb, nullptr, nullptr)), "");
    }
    EXPECT_EQ(text(clone), "abc");
    // No scope releases the clone, so the test has to do it.
    EXPECT_EQ(clone->ft->release(clone).rc, CMPI_RC_OK);
}

TEST_F(Objects, ArraysFollowTheElementTypeConventions)
{
    Host::CallScope scope(host);
    CMPIStatus rc;
    // A stray array bit and character strings are accepted as brokers accept them.
    CMPIArray *a = mb->eft->newArray(mb, 2, CMPI_stringA, &rc);
    ASSERT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(a->ft->getSimpleType(a, nullptr), CMPI_string);
    EXPECT_EQ(a->ft->getSize(a, nullptr), 2u);
    EXPECT_EQ(a->ft->setElementAt(a, 0, chars("x"), CMPI_chars).rc, CMPI_RC_OK);
    CMPIValue sv;
    sv.string = mb->eft->newString(mb, "y", nullptr);
    EXPECT_EQ(a->ft->setElementAt(a, 1, &sv, CMPI_string).rc, CMPI_RC_OK);
    // The element was set as characters but reads back as CMPI_string, the array's own type, just
    // like the element set from a string object.
    CMPIData d = a->ft->getElementAt(a, 0, &rc);
    EXPECT_EQ(d.type, CMPI_string);
    EXPECT_EQ(text(d.value.string), "x");
    EXPECT_EQ(text(a->ft->getElementAt(a, 1, nullptr).value.string), "y");

    CMPIValue v;
    v.uint16 = 5;
    // Elements are not converted: a uint16 offered to a string array is a type mismatch.
    EXPECT_EQ(a->ft->setElementAt(a, 0, &v, CMPI_uint16).rc, CMPI_RC_ERR_TYPE_MISMATCH);
    // Two elements have the indexes 0 and 1, so 2 is the first one outside. Writing and reading
    // past the end report the same status.
    EXPECT_EQ(a->ft->setElementAt(a, 2, chars("z"), CMPI_chars).rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
    a->ft->getElementAt(a, 9, &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);

    // Unset elements read as null of the element type.
    CMPIArray *n = mb->eft->newArray(mb, 1, CMPI_uint32, nullptr);
    CMPIData e = n->ft->getElementAt(n, 0, nullptr);
    EXPECT_EQ(e.type, CMPI_uint32);
    EXPECT_TRUE(e.state & CMPI_nullValue);
    // An unset element still counts, so the C++ form of this array has one element, not none.
    EXPECT_EQ(scope.to_value(CMPIData{CMPI_uint32A, CMPI_goodValue, {.array = n}}).elements.size(),
              1u);
}

TEST_F(Objects, ObjectPathsHoldKeysWithTheirTypes)
{
    Host::CallScope scope(host);
    CMPIStatus rc;
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, "root/x", "X_Thing", &rc);
    // The quote inside the value is there for the text form below, where it has to be escaped.
    EXPECT_EQ(op->ft->addKey(op, "Name", chars("n\"1"), CMPI_chars).rc, CMPI_RC_OK);
    CMPIValue v;
    v.uint8 = 7;
    EXPECT_EQ(op->ft->addKey(op, "Slot", &v, CMPI_uint8).rc, CMPI_RC_OK);
    // The union is used again for each key in turn, so addKey must have taken over the earlier
    // values before the next one is written here.
    v.ref = mb->eft->newObjectPath(mb, "root/x", "X_Other", nullptr);
    EXPECT_EQ(op->ft->addKey(op, "Peer", &v, CMPI_ref).rc, CMPI_RC_OK);

    EXPECT_EQ(op->ft->getKeyCount(op, nullptr), 3u);
    CMPIData k = op->ft->getKey(op, "name", &rc); // names ignore case
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(k.type, CMPI_string); // chars are kept as strings
    EXPECT_EQ(text(k.value.string), "n\"1");
    CMPIString *name = nullptr;
    // Positions follow the order in which the keys were added, so index 1 is Slot. The name comes
    // back through its own out parameter.
    CMPIData at = op->ft->getKeyAt(op, 1, &name, &rc);
    EXPECT_EQ(text(name), "Slot");
    EXPECT_EQ(at.type, CMPI_uint8);
    EXPECT_EQ(at.value.uint8, 7);
    // A missing key is reported twice: in the status and in the state bits of the returned data.
    CMPIData missing = op->ft->getKey(op, "Nope", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_TRUE(missing.state & CMPI_notFound);

    // In the text form strings are quoted with inner quotes escaped, numbers stand bare, and a
    // reference is written as its own path inside quotes.
    EXPECT_EQ(text(op->ft->toString(op, nullptr)),
              "root/x:X_Thing.Name=\"n\\\"1\",Slot=7,Peer=\"root/x:X_Other\"");

    // A clone is independent of its original.
    CMPIObjectPath *c = op->ft->clone(op, nullptr);
    c->ft->setNameSpace(c, "other");
    c->ft->setClassName(c, "X_Clone");
    EXPECT_EQ(text(op->ft->getNameSpace(op, nullptr)), "root/x");
    EXPECT_EQ(text(c->ft->getClassName(c, nullptr)), "X_Clone");
    // Renaming the clone's class and namespace leaves its copied keys alone.
    EXPECT_EQ(scope.to_path(c).keys.size(), 3u);
    c->ft->release(c);

    // Starts with an empty namespace, so the root/x read below can only have come from op.
    CMPIObjectPath *copy = mb->eft->newObjectPath(mb, "", "X_Thing", nullptr);
    copy->ft->setHostAndNameSpaceFromObjectPath(copy, op);
    EXPECT_EQ(text(copy->ft->getNameSpace(copy, nullptr)), "root/x");
    copy->ft->getClassQualifier(copy, "Key", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_SUPPORTED);
}

TEST_F(Objects, InstancesStorePropertiesAndNulls)
{
    Host::CallScope scope(host);
    CMPIStatus rc;
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, "ns", "X_Thing", nullptr);
    op->ft->addKey(op, "Id", chars("1"), CMPI_chars);
    CMPIInstance *inst = mb->eft->newInstance(mb, op, &rc);
    CMPIValue v;
    v.sint32 = -3;
    EXPECT_EQ(inst->ft->setProperty(inst, "Delta", &v, CMPI_sint32).rc, CMPI_RC_OK);
    // A null value pointer stores a null that still has its type, which is different from having
    // no such property: the read of Empty succeeds below, while Nope gives an error.
    EXPECT_EQ(inst->ft->setProperty(inst, "Empty", nullptr, CMPI_string).rc, CMPI_RC_OK);
    v.sint32 = 4;
    inst->ft->setProperty(inst, "DELTA", &v, CMPI_sint32); // replaces, names ignore case

    // The two are Delta and Empty. Setting DELTA replaced a value instead of adding one, and the
    // key Id belongs to the object path, not to the properties.
    EXPECT_EQ(inst->ft->getPropertyCount(inst, nullptr), 2u);
    CMPIData d = inst->ft->getProperty(inst, "delta", &rc);
    EXPECT_EQ(d.type, CMPI_sint32);
    EXPECT_EQ(d.value.sint32, 4);
    CMPIData e = inst->ft->getProperty(inst, "Empty", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    EXPECT_EQ(e.type, CMPI_string);
    EXPECT_TRUE(e.state & CMPI_nullValue);
    inst->ft->getProperty(inst, "Nope", &rc);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);

    // The path given to newInstance comes back with its class name and its one key.
    CMPIObjectPath *back = inst->ft->getObjectPath(inst, &rc);
    EXPECT_EQ(text(back->ft->getClassName(back, nullptr)), "X_Thing");
    EXPECT_EQ(back->ft->getKeyCount(back, nullptr), 1u);

    // A foreign object is refused, not read.
    CMPIObjectPath fake{nullptr, op->ft};
    // The fake carries a copy of the real table, so its functions are the same and only the
    // address of the table differs. Its handle is null, so code that went on to read the object
    // would follow a null pointer.
    CMPIObjectPathFT other_ft = *op->ft;
    fake.ft = &other_ft;
    EXPECT_EQ(inst->ft->setObjectPath(inst, &fake).rc, CMPI_RC_ERR_INVALID_HANDLE);
    // The same object is now handed over inside a value, where it has to be refused as well.
    v.ref = &fake;
    EXPECT_EQ(inst->ft->setProperty(inst, "R", &v, CMPI_ref).rc, CMPI_RC_ERR_INVALID_HANDLE);

    // Values round-trip through the broker's form.
    for (const Value &val :
         {Value::string_array({"a", "b"}), Value::reference(ObjectPath("ns", "X_Thing")),
          Value::datetime("20200102030405.000001+000"), Value::null_of(CMPI_uint8),
          Value::real_value(CMPI_real32, 1.5), Value::uint_value(CMPI_char16, 'x')}) {
        // Each sample goes out to the broker's form and back, and must compare equal. The real32
        // sample is 1.5 because binary floating point holds it exactly, so narrowing to a float
        // loses nothing.
        EXPECT_EQ(scope.to_value(scope.to_data(val)), val) << val.to_text();
    }

    Instance cpp = scope.to_instance(inst);
    EXPECT_EQ(cpp.properties.size(), 2u);
    // The lookup by Delta finds the value last written under DELTA, with its signed type kept.
    EXPECT_EQ(*cpp.property("Delta"), Value::sint_value(CMPI_sint32, 4));
}

// Each kind answers its own handle and refuses one that is null or not its own (a copy of its
// table), here through the clone every kind has.
TEST_F(Objects, EveryKindRefusesAHandleNotItsOwn)
{
    auto check = [](auto *h, const char *kind) {
        using Handle = std::remove_pointer_t<decltype(h)>;
        using FT = std::remove_const_t<std::remove_pointer_t<decltype(h->ft)>>;
        ASSERT_NE(h, nullptr) << kind;
        CMPIStatus rc{CMPI_RC_ERR_FAILED, nullptr};
        auto *copy = h->ft->clone(h, &rc);
        EXPECT_EQ(rc.rc, CMPI_RC_OK) << kind;
        ASSERT_NE(copy, nullptr) << kind;
        copy->ft->release(copy);

        FT other = *h->ft;
        Handle foreign{h->hdl, &other};
        for (Handle *bad : {&foreign, static_cast<Handle *>(nullptr)}) {
            rc = {CMPI_RC_OK, nullptr};
            EXPECT_EQ(other.clone(bad, &rc), nullptr) << kind;
            EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_HANDLE) << kind;
        }
    };
    CMPIStatus rc{};
    check(mb->eft->newString(mb, "x", &rc), "string");
    check(mb->eft->newArray(mb, 2, CMPI_uint8, &rc), "array");
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, "root/x", "X_Thing", &rc);
    check(op, "path");
    check(mb->eft->newInstance(mb, op, &rc), "instance");
    check(mb->eft->newArgs(mb, &rc), "args");
    check(mb->eft->newDateTime(mb, &rc), "datetime");
}

TEST_F(Objects, ArgsAndContextEntries)
{
    Host::CallScope scope(host);
    CMPIStatus rc;
    CMPIArgs *args = mb->eft->newArgs(mb, &rc);
    CMPIValue v;
    v.boolean = 1;
    args->ft->addArg(args, "Flag", &v, CMPI_boolean);
    args->ft->addArg(args, "Name", chars("n"), CMPI_chars);
    EXPECT_EQ(args->ft->getArgCount(args, nullptr), 2u);
    CMPIString *name = nullptr;
    CMPIData d = args->ft->getArgAt(args, 1, &name, &rc);
    EXPECT_EQ(text(name), "Name");
    EXPECT_EQ(text(d.value.string), "n");
    args->ft->getArg(args, "Absent", &rc);
    // An absent argument has the status of an absent key, not the one used for an absent property.
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_FOUND);

    const CMPIContext *ctx = scope.context();
    // The context is not empty at the start: the principal and the invocation flags are there
    // before the test adds anything.
    CMPIData p = ctx->ft->getEntry(ctx, CMPIPrincipal, &rc);
    EXPECT_EQ(text(p.value.string), "root");
    CMPIData f = ctx->ft->getEntry(ctx, CMPIInvocationFlags, &rc);
    EXPECT_EQ(f.type, CMPI_uint32);
    v.uint32 = 9;
    EXPECT_EQ(ctx->ft->addEntry(ctx, "Mine", &v, CMPI_uint32).rc, CMPI_RC_OK);
    EXPECT_EQ(ctx->ft->getEntry(ctx, "Mine", nullptr).value.uint32, 9u);
    // The two entries present from the start and Mine make three.
    EXPECT_EQ(ctx->ft->getEntryCount(ctx, nullptr), 3u);
    ctx->ft->getEntry(ctx, "Absent", &rc);
    EXPECT_NE(rc.rc, CMPI_RC_OK);
}

// A provider may pass the address of a bare scalar. Each one is put at the very end of its
// own allocation and off the union's alignment, so that reading a whole CMPIValue there is
// caught by the sanitizers.
class BareScalar {
public:
    // The type parameter fixes both the size of the allocation and the place of the value in it,
    // so callers name the exact CMPI type instead of passing a plain int.
    template <typename T>
    explicit BareScalar(T v)
        : bytes_(new unsigned char[sizeof(T) < 8 ? 2 * sizeof(T) : 8 + sizeof(T)])
    {
        // The value ends exactly where the allocation ends. A uint16 gets 4 bytes and sits at
        // offset 2, a uint8 gets 2 bytes and sits at offset 1, and an 8-byte scalar gets 16 bytes
        // and sits at offset 8.
        at_ = bytes_.get() + (sizeof(T) < 8 ? sizeof(T) : 8);
        // Copying bytes needs no alignment at the destination.
        std::memcpy(at_, &v, sizeof v);
    }
    // The object does not record its type, so the caller must pass the matching CMPIType along
    // with this pointer.
    const CMPIValue *value() const { return reinterpret_cast<const CMPIValue *>(at_); }

private:
    // Moving a BareScalar hands over the block without changing its address, so at_ stays valid in
    // the new owner.
    std::unique_ptr<unsigned char[]> bytes_;
    unsigned char *at_;
};

TEST_F(Objects, BareScalarsAreReadAtTheirOwnWidthThroughEverySlot)
{
    Host::CallScope scope(host);
    struct Case {
        CMPIType type;
        BareScalar scalar;
        Value expected;
    };
    // Between them the rows cover widths of 1, 2, 4 and 8 bytes. The negative values also show
    // whether the sign is kept when a narrow scalar is read.
    const Case cases[] = {
        {CMPI_uint8, BareScalar(CMPIUint8{200}), Value::uint_value(CMPI_uint8, 200)},
        {CMPI_boolean, BareScalar(CMPIBoolean{1}), Value::boolean_value(true)},
        {CMPI_uint16, BareScalar(CMPIUint16{4096}), Value::uint_value(CMPI_uint16, 4096)},
        {CMPI_sint8, BareScalar(CMPISint8{-5}), Value::sint_value(CMPI_sint8, -5)},
        {CMPI_char16, BareScalar(CMPIChar16{'Q'}), Value::uint_value(CMPI_char16, 'Q')},
        {CMPI_uint32, BareScalar(CMPIUint32{70000}), Value::uint_value(CMPI_uint32, 70000)},
        {CMPI_real32, BareScalar(CMPIReal32{2.5f}), Value::real_value(CMPI_real32, 2.5)},
        {CMPI_sint64, BareScalar(CMPISint64{-1}), Value::sint_value(CMPI_sint64, -1)},
    };
    // The same pointer goes through five slots: addKey, setProperty, addArg, setElementAt and
    // addEntry. Each result is read back and compared in its C++ form, so type and value are both
    // checked.
    for (const Case &c : cases) {
        SCOPED_TRACE(type_name(c.type));
        CMPIObjectPath *op = mb->eft->newObjectPath(mb, "ns", "X_Thing", nullptr);
        // Fatal, because the next line dereferences the key it looks up.
        ASSERT_EQ(op->ft->addKey(op, "K", c.scalar.value(), c.type).rc, CMPI_RC_OK);
        EXPECT_EQ(*scope.to_path(op).key("K"), c.expected);

        CMPIInstance *inst = mb->eft->newInstance(mb, op, nullptr);
        ASSERT_EQ(inst->ft->setProperty(inst, "P", c.scalar.value(), c.type).rc, CMPI_RC_OK);
        EXPECT_EQ(scope.to_value(inst->ft->getProperty(inst, "P", nullptr)), c.expected);

        CMPIArgs *args = mb->eft->newArgs(mb, nullptr);
        ASSERT_EQ(args->ft->addArg(args, "A", c.scalar.value(), c.type).rc, CMPI_RC_OK);
        EXPECT_EQ(scope.to_value(args->ft->getArg(args, "A", nullptr)), c.expected);

        CMPIArray *arr = mb->eft->newArray(mb, 1, c.type, nullptr);
        ASSERT_EQ(arr->ft->setElementAt(arr, 0, c.scalar.value(), c.type).rc, CMPI_RC_OK);
        EXPECT_EQ(scope.to_value(arr->ft->getElementAt(arr, 0, nullptr)), c.expected);

        const CMPIContext *ctx = scope.context();
        // The scope and the name E are the same in every row while the type changes, so the read
        // below must give this row's value and not one from an earlier row.
        ASSERT_EQ(ctx->ft->addEntry(ctx, "E", c.scalar.value(), c.type).rc, CMPI_RC_OK);
        EXPECT_EQ(scope.to_value(ctx->ft->getEntry(ctx, "E", nullptr)), c.expected);
    }
}

TEST_F(Objects, DateTimesInBinaryAndTextForms)
{
    Host::CallScope scope(host);
    CMPIStatus rc;
    struct Case {
        const char *text;
        // For a timestamp this counts microseconds since the start of 1970 in UTC; for an interval
        // it is the whole length.
        CMPIUint64 usec;
        bool interval;
    };
    // In the second row 05:04:05 at +120 minutes is 03:04:05 UTC, so it has the same seconds as
    // the first, 1577934245. The interval is one day plus 2:03:04, which is 86400 + 7384 = 93784
    // seconds, and then 5 microseconds.
    const Case cases[] = {
        {"20200102030405.123456+000", 1577934245123456ULL, false},
        {"20200102050405.000000+120", 1577934245000000ULL, false}, // two hours east of UTC
        {"00000001020304.000005:000", ((86400ULL + 7384ULL) * 1000000ULL) + 5, true},
    };
    for (const Case &c : cases) {
        CMPIDateTime *dt = mb->eft->newDateTimeFromChars(mb, c.text, &rc);
        ASSERT_EQ(rc.rc, CMPI_RC_OK) << c.text;
        EXPECT_EQ(dt->ft->getBinaryFormat(dt, nullptr), c.usec) << c.text;
        EXPECT_EQ(dt->ft->isInterval(dt, nullptr) != 0, c.interval) << c.text;
    }
    // The third argument chooses between a point in time (0) and an interval (1). A binary
    // timestamp carries no offset, and its text is written in UTC with +000.
    CMPIDateTime *b = mb->eft->newDateTimeFromBinary(mb, 1577934245123456ULL, 0, nullptr);
    EXPECT_EQ(text(b->ft->getStringFormat(b, nullptr)), "20200102030405.123456+000");
    // 90061 seconds are 86400 + 3600 + 60 + 1, so the text shows one day, one hour, one minute and
    // one second.
    CMPIDateTime *iv = mb->eft->newDateTimeFromBinary(mb, 90061000000ULL, 1, nullptr);
    EXPECT_EQ(text(iv->ft->getStringFormat(iv, nullptr)), "00000001010101.000000:000");

    // The bad texts are one that is too short, one with month 13, one with a letter among the
    // digits of the seconds and one with a wrong sign before the offset.
    for (const char *bad : {"2020", "20201302030405.000000+000", "2020010203040x.000000+000",
                            "20200102030405.000000*000"}) {
        EXPECT_EQ(mb->eft->newDateTimeFromChars(mb, bad, &rc), nullptr) << bad;
        EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_PARAMETER) << bad;
    }
    CMPIDateTime *now = mb->eft->newDateTime(mb, &rc);
    // The binary form is in microseconds, and whole seconds are enough for comparing with time().
    CMPIUint64 secs = now->ft->getBinaryFormat(now, nullptr) / 1000000;
    // time() may lag the precise clock by a tick, so the distance counts either way.
    const long long drift = static_cast<long long>(time(nullptr)) - static_cast<long long>(secs);
    EXPECT_LE(drift < 0 ? -drift : drift, 5);
}

TEST_F(Objects, ClassTestsAndTypeNamesThroughTheBroker)
{
    ASSERT_TRUE(host.classes().load_file(FW_SOURCE_DIR "/cimhost/mof/qualifiers.mof"));
    ASSERT_TRUE(host.classes().load_text("class A_Base { [Key] string Id; };\n"
                                         "class A_Mid : A_Base { };\nclass A_Leaf : A_Mid { };\n",
                                         "inline.mof"));
    Host::CallScope scope(host);
    CMPIStatus rc;
    CMPIObjectPath *leaf = mb->eft->newObjectPath(mb, "ns", "A_Leaf", nullptr);
    EXPECT_TRUE(mb->eft->classPathIsA(mb, leaf, "A_Base", &rc));
    EXPECT_TRUE(mb->eft->classPathIsA(mb, leaf, "a_leaf", &rc));
    CMPIObjectPath *base = mb->eft->newObjectPath(mb, "ns", "A_Base", nullptr);
    EXPECT_FALSE(mb->eft->classPathIsA(mb, base, "A_Leaf", &rc));
    EXPECT_EQ(rc.rc, CMPI_RC_OK);
    CMPIObjectPath *unknown = mb->eft->newObjectPath(mb, "ns", "Z_Unknown", nullptr);
    EXPECT_FALSE(mb->eft->classPathIsA(mb, unknown, "A_Base", &rc));

    EXPECT_EQ(text(mb->eft->getType(mb, leaf, &rc)), "CMPIObjectPath");
    EXPECT_TRUE(mb->eft->isOfType(mb, leaf, "CMPIObjectPath", &rc));
    EXPECT_FALSE(mb->eft->isOfType(mb, leaf, "CMPIInstance", &rc));
    EXPECT_EQ(text(mb->eft->toString(mb, leaf, &rc)), "ns:A_Leaf");
    CMPIString *s = mb->eft->newString(mb, "plain", nullptr);
    EXPECT_EQ(text(mb->eft->toString(mb, s, &rc)), "plain");
    EXPECT_EQ(mb->eft->getType(mb, nullptr, &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_INVALID_HANDLE);
    EXPECT_EQ(mb->eft->newSelectExp(mb, "q", "l", nullptr, &rc), nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    EXPECT_EQ(mb->eft->newCMPIError(mb, "o", "i", "m", ErrorSevLow, ErrorProbCauseUnknown,
                                    CMPI_RC_ERR_FAILED, &rc),
              nullptr);
    EXPECT_EQ(rc.rc, CMPI_RC_ERR_NOT_SUPPORTED);
}

TEST_F(Objects, OsServicesWork)
{
    const CMPIBrokerExtFT *x = mb->xft;
    CMPI_MUTEX_TYPE m = x->newMutex(0);
    CMPI_COND_TYPE c = x->newCondition(0);
    // The wait below gives up the mutex while it sleeps and takes it back before returning, so it
    // must be held here and unlocked afterwards.
    x->lockMutex(m);
    struct timespec deadline;
    // The wait takes an absolute time on this clock, not a duration, so the 20 milliseconds are
    // added to the current time.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_nsec += 20 * 1000 * 1000;
    // The nanoseconds must stay below one second for the deadline to be valid. For example,
    // 990000000 + 20000000 gives 1010000000, which becomes one more second and 10000000
    // nanoseconds.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    EXPECT_EQ(x->timedCondWait(c, m, &deadline), ETIMEDOUT);
    x->unlockMutex(m);
    x->destroyCondition(c);
    x->destroyMutex(m);

    // Static, because only a lambda without captures converts to a plain function pointer, and
    // such a lambda cannot reach an ordinary local variable.
    static int runs = 0;
    int once = 0;
    // Both calls pass the same control variable, so the second finds the work done and skips its
    // function.
    x->threadOnce(&once, [] { ++runs; });
    x->threadOnce(&once, [] { ++runs; });
    EXPECT_EQ(runs, 1);

    CMPI_THREAD_KEY_TYPE key;
    ASSERT_EQ(x->createThreadKey(&key, nullptr), 0);
    int value = 3;
    x->setThreadSpecific(key, &value);
    EXPECT_EQ(x->getThreadSpecific(key), &value);
    x->destroyThreadKey(key);

    char *lib = x->resolveFileName("fwupdate");
    EXPECT_STREQ(lib, "libfwupdate.so");
    // The resolved name is allocated for the caller, who has to free it.
    free(lib);

    // A joinable thread's result comes back through joinThread.
    CMPI_THREAD_TYPE t = x->newThread([](void *p) -> CMPI_THREAD_RETURN { return p; }, &value, 0);
    ASSERT_NE(t, nullptr);
    void *ret = nullptr;
    EXPECT_EQ(x->joinThread(t, &ret), 0);
    EXPECT_EQ(ret, &value);
}

TEST(Values, TextFormsAndTyping)
{
    ObjectPath p("root/x", "X_A",
                 {{"Name", Value::string("a\\b")}, {"N", Value::uint_value(CMPI_uint16, 3)}});
    EXPECT_EQ(p.to_string(), "root/x:X_A.Name=\"a\\\\b\",N=3");
    auto back = object_path_from_text(p.to_string());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key("Name")->text, "a\\b");
    EXPECT_EQ(back->key("N")->s, 3);

    std::string err;
    for (const char *bad :
         {"", "ns:", "ns:X.K", "ns:X.K=\"open", "ns:X.K=1;L=2", "ns:X-Y", "ns:X.K=1,k=\"1\""}) {
        EXPECT_FALSE(object_path_from_text(bad, &err)) << bad;
        EXPECT_FALSE(err.empty());
    }

    struct Case {
        const char *text;
        CMPIType type;
        bool ok;
        std::string shown;
    };
    const Case cases[] = {
        {"255", CMPI_uint8, true, "255"},
        {"256", CMPI_uint8, false, ""},
        {"-1", CMPI_uint32, false, ""},
        {"-128", CMPI_sint8, true, "-128"},
        {"0x10", CMPI_uint16, true, "16"},
        {"TRUE", CMPI_boolean, true, "TRUE"},
        {"yes", CMPI_boolean, false, ""},
        {"1,2,3", CMPI_uint16A, true, "1,2,3"},
        {"1,x", CMPI_uint16A, false, ""},
        {"a,b", CMPI_stringA, true, "a,b"},
        {"ns:X.K=\"v\"", CMPI_ref, true, "ns:X.K=\"v\""},
        {"20200102030405.000000+000", CMPI_dateTime, true, "20200102030405.000000+000"},
    };
    for (const Case &c : cases) {
        auto v = value_from_text(c.text, c.type, &err);
        EXPECT_EQ(v.has_value(), c.ok) << c.text << " " << err;
        if (v && c.ok) {
            EXPECT_EQ(v->type, c.type) << c.text;
            EXPECT_EQ(v->to_text(), c.shown) << c.text;
        }
    }
    EXPECT_EQ(value_from_text("", CMPI_uint8A)->elements.size(), 0u);
}

// One text for a scalar on the wire and on the tool's lines: char16 in UTF-8 (one to three
// bytes), reals in their shortest exact form at their own width, an instance as its path.
TEST(Values, PlainTextOfEachScalarType)
{
    Instance inst;
    inst.path = ObjectPath("root/x", "X_A", {{"K", Value::uint_value(CMPI_uint8, 1)}});
    struct Case {
        Value v;
        std::string text;
    };
    const Case cases[] = {
        {Value::boolean_value(false), "FALSE"},
        {Value::uint_value(CMPI_char16, 'A'), "A"},
        {Value::uint_value(CMPI_char16, 0xE9), "\xC3\xA9"},
        {Value::uint_value(CMPI_char16, 0x20AC), "\xE2\x82\xAC"},
        {Value::uint_value(CMPI_uint64, UINT64_MAX), "18446744073709551615"},
        {Value::sint_value(CMPI_sint64, INT64_MIN), "-9223372036854775808"},
        {Value::real_value(CMPI_real32, 0.1), "0.1"},
        {Value::real_value(CMPI_real64, 0.1), "0.1"},
        {Value::real_value(CMPI_real64, 1e300), "1e+300"},
        {Value::instance(inst), "root/x:X_A.K=1"},
        {Value::string("a\"b"), "a\"b"},
        {Value::datetime("20200102030405.000000+000"), "20200102030405.000000+000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plain_text(c.v, c.v.type), c.text) << c.v.to_text();
}

} // namespace
