// The builders' pieces that a working broker and QBX never exercise: the property-list test,
// the splitting of the support library's list, every broker factory failing, and what the
// copies of another class's first instance make of odd enumerations.
#include "broker_doubles.h"
#include "cim/broker.h"
#include "model/profile_builders.h"
#include "model/target_types.h"

namespace modelunit {
namespace {

// The property-list rule has two cases that are easy to swap. A null list means no filter and
// accepts the property, while a list holding just its terminator accepts nothing. A null property
// is refused even under the null list. Matching ignores case but needs the whole name, so
// "SupportedTargetType" does not match the listed "supportedTARGETtypes".
TEST(ExistsInList, NullListAcceptsAllEmptyListNothingOthersIgnoringCase)
{
    const char *none[] = {nullptr};
    const char *some[] = {"InstanceID", "supportedTARGETtypes", nullptr};
    const struct {
        const char **list;
        const char *property;
        int expected;
    } rows[] = {
        {nullptr, "ElementName", 1},
        {nullptr, nullptr, 0},
        {none, "InstanceID", 0},
        {some, "InstanceID", 1},
        {some, "instanceid", 1},
        {some, "SupportedTargetTypes", 1},
        {some, "SupportedTargetType", 0},
        {some, "ElementName", 0},
        {some, nullptr, 0},
    };
    for (const auto &r : rows)
        EXPECT_EQ(ExistsInList(r.list, r.property), r.expected)
            << (r.property ? r.property : "(null)");
}

// A name counts once its semicolon has been read, so "qbx2;bios" gives just "qbx2" and the
// unfinished tail is dropped. Empty names are kept: "a;;b;" gives three entries, the middle one
// empty.
TEST(SplitTargetTypes, NamesEndAtEachSemicolon)
{
    const struct {
        std::string buf;
        // The limit passed to the splitter, not the length of buf. With 100 the terminator ends
        // the reading first. With 6, "ab;cd;ef;" is read as "ab;cd;" and gives two names; with 5
        // the second semicolon lies outside, so "cd" is lost as well.
        size_t size;
        std::vector<std::string> expected;
    } rows[] = {
        {"qbx2;bios;", 100, {"qbx2", "bios"}},
        {"qbx2;bios", 100, {"qbx2"}},
        {"a;;b;", 100, {"a", "", "b"}},
        {";", 100, {""}},
        {"", 100, {}},
        {"no separator", 100, {}},
        // Read within the size given, terminator or not.
        {"ab;cd;ef;", 6, {"ab", "cd"}},
        {"ab;cd;ef;", 5, {"ab"}},
    };
    for (const auto &r : rows)
        EXPECT_EQ(split_target_types(r.buf.c_str(), r.size), r.expected) << r.buf;
}

class ProfileBuilders : public ::testing::Test {
protected:
    // The call scope is built on the host, so the host must exist first. _broker is the global
    // that the model code reads, and it has to be set before a test calls into that code.
    void SetUp() override
    {
        host_ = schema_host();
        _broker = host_->broker();
        scope_ = std::make_unique<cimhost::Host::CallScope>(*host_);
    }
    // The scope goes before the host it was made from, and _broker is cleared so that the next
    // test cannot reach a broker of this one.
    void TearDown() override
    {
        scope_.reset();
        _broker = nullptr;
    }

    // Makes the path through the host's own scope, so a fault set on a ProxyBroker does not hit
    // the request itself.
    CMPIObjectPath *ref(const std::string &cls)
    {
        return scope_->make_path(cimhost::ObjectPath("zyl/cimv2", cls));
    }

    std::unique_ptr<cimhost::Host> host_;
    std::unique_ptr<cimhost::Host::CallScope> scope_;
};

// Each row breaks one factory and expects no object, a fixed status code and a fixed message. The
// paths built along the way count too: a ZYL_ComputerSystem fails when the
// VMWARE_ESXComputerSystem path cannot be made, and a ZYL_HostedService fails when the path of its
// ZYL_ComputerSystem end cannot.
TEST_F(ProfileBuilders, BrokerFactoriesFailing)
{
    const std::string svc = "ZYL_SoftwareInstallationService",
                      caps = "ZYL_SoftwareInstallationServiceCapabilities",
                      cs = "ZYL_ComputerSystem", hosted = "ZYL_HostedService",
                      ec = "ZYL_ElementCapabilities", rp = "ZYL_RegisteredProfile";
    const char *arrays_only[] = {"SupportedInstallOptions", nullptr};
    const char *element_name[] = {"ElementName", nullptr};
    // path_of fails for the one class named in fail_class; the other two faults name no class.
    // There is no value for "no fault", so the "another class" rows carry array and show that the
    // class is refused with its own status.
    enum fault { path_of, instance, array };
    const struct {
        const char *what;
        bool instance_builder; // make_inst, else make_obj_path
        std::string cls;
        fault f;
        std::string fail_class; // for path_of
        const char **props;
        CMPIrc rc;
        std::string message;
    } rows[] = {
        {"own path", false, svc, path_of, svc, nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIObjectPath failed."},
        {"own path", true, rp, path_of, rp, nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIObjectPath failed."},
        {"host system path", false, cs, path_of, "VMWARE_ESXComputerSystem", nullptr,
         CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
        {"host system path", true, cs, path_of, "VMWARE_ESXComputerSystem", nullptr,
         CMPI_RC_ERR_FAILED, "Create CMPIObjectPath failed."},
        {"antecedent path", false, hosted, path_of, cs, nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIObjectPath failed."},
        {"managed element path", true, ec, path_of, svc, nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIObjectPath failed."},
        {"instance", true, svc, instance, "", nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIInstance failed."},
        {"instance", true, hosted, instance, "", nullptr, CMPI_RC_ERR_FAILED,
         "Create CMPIInstance failed."},
        {"profile array", true, rp, array, "", nullptr, CMPI_RC_ERR_FAILED, "Create Array failed."},
        // The profile makes its array whatever the list; the capabilities only when listed.
        {"profile array, empty list", true, rp, array, "", element_name, CMPI_RC_ERR_FAILED,
         "Create Array failed."},
        {"capabilities array", true, caps, array, "", arrays_only, CMPI_RC_ERR_FAILED,
         "Create Array failed."},
        {"capabilities without arrays", true, caps, array, "", element_name, CMPI_RC_OK, ""},
        {"another class", false, "ZYL_Other", array, "", nullptr, CMPI_RC_ERR_INVALID_CLASS,
         "Class not found."},
        {"another class", true, "zyl_registeredprofile", array, "", nullptr,
         CMPI_RC_ERR_INVALID_CLASS, "Class not found."},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.what) + " " + r.cls);
        // A new proxy for each row, so that no fault carries over from the row before.
        ProxyBroker proxy(host_->broker());
        // The builders get the proxy as an argument, and the global is pointed at it too, so a
        // call through either one meets the fault.
        _broker = proxy.get();
        proxy.fail_path_of = r.f == path_of ? r.fail_class : "";
        proxy.fail_instance = r.f == instance;
        proxy.fail_array = r.f == array;
        // Starts at a code that no row expects. A builder that forgot to set the status would fail
        // here, even in the row that expects CMPI_RC_OK.
        CMPIStatus st = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
        CMPIObjectPath *request = ref(r.cls);
        const bool built =
            r.instance_builder
                ? make_inst(proxy.get(), scope_->context(), request, r.props, &st) != nullptr
                : make_obj_path(proxy.get(), scope_->context(), request, &st) != nullptr;
        // An object comes back exactly when the status is OK, so a caller may test either one.
        EXPECT_EQ(built, r.rc == CMPI_RC_OK);
        EXPECT_EQ(st.rc, r.rc);
        EXPECT_EQ(text_of(st), r.message);
    }
}

// Keys are copied from the last to the first and null ones are left out. Here C is null and
// skipped, then B and A are added, so the target path ends up with B, A. Only the first enumerated
// element counts; key Z of the second must not appear.
TEST_F(ProfileBuilders, KeysOfTheFirstInstanceNameFromTheLastToTheFirst)
{
    ProxyBroker proxy(host_->broker(), true);
    const CMPIBroker *mb = proxy.get();
    auto data_of = [&](const cimhost::Value &v) { return scope_->to_data(v); };
    cimhost::ObjectPath first("vmware/esxv2", "VMWARE_ESXComputerSystem");
    first.keys = {{"A", cimhost::Value::string("a")},
                  {"B", cimhost::Value::uint_value(CMPI_uint16, 7)},
                  {"C", cimhost::Value::null_of(CMPI_string)}};
    cimhost::ObjectPath second("vmware/esxv2", "VMWARE_ESXComputerSystem",
                               {{"Z", cimhost::Value::string("z")}});
    proxy.items = {data_of(cimhost::Value::reference(first)),
                   data_of(cimhost::Value::reference(second))};

    CMPIObjectPath *op = ref("X");
    CMPIStatus st = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
    enum_instance_names(mb, scope_->context(), op, &st);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    cimhost::ObjectPath got = scope_->to_path(op);
    ASSERT_EQ(got.keys.size(), 2u) << got.to_string();
    EXPECT_EQ(got.keys[0].first, "B");
    EXPECT_EQ(got.keys[0].second, cimhost::Value::uint_value(CMPI_uint16, 7));
    EXPECT_EQ(got.keys[1].first, "A");

    // No element: nothing copied, OK. An element that holds no path: "Fail to Get key".
    proxy.items.clear();
    // A new path, because the earlier one already holds B and A and would hide whether anything
    // was copied.
    op = ref("X");
    enum_instance_names(mb, scope_->context(), op, &st);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_TRUE(scope_->to_path(op).keys.empty());
    // The element is a number where a path is expected. That is an error, unlike the empty
    // enumeration above.
    proxy.items = {data_of(cimhost::Value::uint_value(CMPI_uint16, 1))};
    enum_instance_names(mb, scope_->context(), op, &st);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(text_of(st), "Fail to Get key");
    // The broker failing: its status.
    proxy.enum_rc = CMPI_RC_ERR_ACCESS_DENIED;
    // The unusable element is still in items, so this also shows that the broker's own code and
    // message take the place of "Fail to Get key".
    proxy.enum_message = "denied by the broker";
    enum_instance_names(mb, scope_->context(), op, &st);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_ACCESS_DENIED);
    EXPECT_EQ(text_of(st), "denied by the broker");
}

// Unlike the keys above, properties keep their order. The null "Gone" is left out, so "Name" stays
// at index 0 and "Ids", third in the source, lands at index 1 with its array whole.
TEST_F(ProfileBuilders, PropertiesOfTheFirstInstance)
{
    ProxyBroker proxy(host_->broker(), true);
    const CMPIBroker *mb = proxy.get();
    cimhost::Instance first;
    first.path = cimhost::ObjectPath("vmware/esxv2", "VMWARE_ESXComputerSystem");
    first.properties = {{"Name", cimhost::Value::string("h")},
                        {"Gone", cimhost::Value::null_of(CMPI_uint32)},
                        {"Ids", cimhost::Value::string_array({"x", "y"})}};
    proxy.items = {scope_->to_data(cimhost::Value::instance(first))};

    // Gives an instance without properties, so whatever is found in it afterwards was put there by
    // enum_instances.
    auto fresh = [&] {
        return scope_->make_instance(cimhost::Instance{cimhost::ObjectPath("zyl/cimv2", "X"), {}});
    };
    CMPIInstance *inst = fresh();
    CMPIStatus st = {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
    enum_instances(mb, scope_->context(), ref("X"), nullptr, inst, &st);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    cimhost::Instance got = scope_->to_instance(inst);
    ASSERT_EQ(got.properties.size(), 2u);
    EXPECT_EQ(got.properties[0], first.properties[0]);
    EXPECT_EQ(got.properties[1], first.properties[2]);

    // A path where an instance is expected fails with the same text as the key copy, although no
    // key is involved.
    proxy.items = {scope_->to_data(cimhost::Value::reference(first.path))};
    enum_instances(mb, scope_->context(), ref("X"), nullptr, fresh(), &st);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(text_of(st), "Fail to Get key");
}

} // namespace
} // namespace modelunit
