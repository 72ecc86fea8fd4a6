// Enumerate-names, enumerate and get of every class of the profile through the host, with the
// property-list rules, every value and type, and the failures a client sees.
#include <fstream>
#include <iterator>
#include <map>

#include "model_fixture.h"

namespace modeltest {
namespace {

using cimhost::NamedValue;
using cimhost::PropertyList;
using cimhost::Value;

// Every property of each class's one instance, in the order the provider sets them (the
// computer system's are those of kHostData).
std::map<std::string, std::vector<NamedValue>> full_instances()
{
    return {
        {kService,
         {{"SystemCreationClassName", str("ZYL_ComputerSystem")},
          {"SystemName", str("Management Controller")},
          {"CreationClassName", str("ZYL_SoftwareInstallationService")},
          {"Name", str("QBXSoftwareInstallationService")}}},
        {kCapabilities,
         {{"InstanceID", str("QBXSoftwareInstallationServiceCapabilities")},
          {"ElementName", str("Capabilities for SoftwareInstallation Service")},
          {"SupportedAsynchronousActions", u16_array({5})},
          {"SupportedSynchronousActions", u16_array({5})},
          {"SupportedInstallOptions", u16_array({4, 32768, 32769})},
          {"SupportedURISchemes", u16_array({3})},
          {"SupportedTargetTypes", Value::string_array({"qbx2", "bios"})}}},
        {kSystem,
         {{"CreationClassName", str("VMWARE_ESXComputerSystem")},
          {"Name", str("esx-model-host")},
          {"ElementName", str("esx-model-host")},
          {"EnabledState", u16(2)},
          {"Virtual", Value::boolean_value(true)},
          {"Offset", Value::sint_value(CMPI_sint32, -5)},
          {"Counters",
           Value::array(CMPI_uint64, {Value::uint_value(CMPI_uint64, 1),
                                      Value::uint_value(CMPI_uint64, 18446744073709551615ull)})},
          {"IdentifyingDescriptions", Value::string_array({"CIM:GUID", "CIM:Tag"})}}},
        {kHosted,
         {{"Antecedent", Value::reference(system_path())},
          {"Dependent", Value::reference(service_path())}}},
        {kElementCaps,
         {{"ManagedElement", Value::reference(service_path())},
          {"Capabilities", Value::reference(capabilities_path())}}},
        {kProfile,
         {{"InstanceID", str("ZYL:Software Update Profile")},
          {"AdvertiseTypes", u16_array({3})},
          {"RegisteredName", str("Software Update")},
          {"RegisteredOrganization", u16(2)},
          {"RegisteredVersion", str("1.0.0")}}},
    };
}

// The properties of `cls` with these names, in the provider's order.
std::vector<NamedValue> only(const std::string &cls, const std::vector<std::string> &names)
{
    std::vector<NamedValue> out;
    const auto all = full_instances();
    for (const auto &p : all.at(cls))
        for (const auto &n : names)
            if (n == p.first)
                out.push_back(p);
    return out;
}

struct ListCase {
    std::string cls;
    PropertyList props;
    std::vector<std::string> expected; // empty: all of them
};

void PrintTo(const ListCase &c, std::ostream *os)
{
    *os << c.cls << " [";
    if (!c.props)
        *os << "null";
    else
        for (const auto &p : *c.props)
            *os << p << " ";
    *os << "]";
}

cimhost::ObjectPath own_path(const std::string &cls)
{
    const std::map<std::string, cimhost::ObjectPath> paths = {{kService, service_path()},
                                                              {kCapabilities, capabilities_path()},
                                                              {kSystem, system_path()},
                                                              {kHosted, hosted_path()},
                                                              {kElementCaps, element_caps_path()},
                                                              {kProfile, profile_path()}};
    return paths.at(cls);
}

using ProfileInstances = ModelTest;

// A GetInstance answers only for the instance's own keys: any other key set names nothing.
TEST_F(ProfileInstances, GetWithKeysThatNameNoInstanceIsNotFound)
{
    log_on();
    // The own paths with key names in another case and references without a namespace.
    cimhost::ObjectPath svc_upper = service_path();
    for (auto &k : svc_upper.keys)
        for (auto &ch : k.first)
            ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    cimhost::ObjectPath hosted_no_ns = hosted_path();
    for (auto &k : hosted_no_ns.keys)
        if (k.second.ref)
            k.second.ref->name_space.clear();
    for (const auto &p : {svc_upper, hosted_no_ns}) {
        auto r = host->get_instance(p);
        ASSERT_TRUE(r.status.ok()) << p.to_string() << " " << r.status.message;
        EXPECT_EQ(r.instances.size(), 1u);
    }

    auto with = [](cimhost::ObjectPath p, const std::string &key, Value v) {
        p.set_key(key, std::move(v));
        return p;
    };
    cimhost::ObjectPath svc_missing_key = service_path();
    svc_missing_key.keys.pop_back();
    cimhost::ObjectPath hosted_wrong_end = hosted_path();
    hosted_wrong_end.set_key("Dependent", Value::reference(with(service_path(), "Name", str("x"))));
    const std::vector<cimhost::ObjectPath> wrong = {
        with(system_path(), "Name", str("x")),
        with(service_path(), "Name", str("x")),
        // Key values are compared exactly.
        with(service_path(), "Name", str("qbxsoftwareinstallationservice")),
        svc_missing_key,
        with(service_path(), "Extra", str("x")),
        path(kService),
        with(capabilities_path(), "InstanceID", str("nope")),
        with(capabilities_path(), "InstanceID", Value::uint_value(CMPI_uint32, 1)),
        with(profile_path(), "InstanceID", str("ZYL:Software Update Profile ")),
        hosted_wrong_end,
    };
    for (const auto &p : wrong) {
        SCOPED_TRACE(p.to_string());
        auto r = host->get_instance(p);
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_NOT_FOUND);
        EXPECT_EQ(r.status.message, "Instance not found.");
        EXPECT_TRUE(r.instances.empty());
        EXPECT_EQ(r.return_done, 0);
    }
}

TEST_F(ProfileInstances, EveryClassWithEveryKindOfPropertyList)
{
    const std::vector<std::string> all;
    const std::vector<std::string> none = {};
    const std::vector<ListCase> cases = {
        // The service and the associations carry their keys whatever the list.
        {kService, std::nullopt, all},
        {kService, none, all},
        {kService, std::vector<std::string>{"Name"}, all},
        {kService, std::vector<std::string>{"systemname"}, all},
        {kHosted, none, all},
        {kHosted, std::vector<std::string>{"ANTECEDENT"}, all},
        {kElementCaps, none, all},
        {kElementCaps, std::vector<std::string>{"Capabilities"}, all},
        // The rest: the key always, the others when the list names them in any letter case.
        {kCapabilities, std::nullopt, all},
        {kCapabilities, none, {"InstanceID"}},
        {kCapabilities, std::vector<std::string>{"InstanceID"}, {"InstanceID"}},
        {kCapabilities,
         std::vector<std::string>{"supportedtargettypes", "ELEMENTNAME", "SupportedURISchemes"},
         {"InstanceID", "ElementName", "SupportedURISchemes", "SupportedTargetTypes"}},
        {kProfile, std::nullopt, all},
        {kProfile, none, {"InstanceID"}},
        {kProfile, std::vector<std::string>{"InstanceID"}, {"InstanceID"}},
        {kProfile,
         std::vector<std::string>{"registeredversion", "ADVERTISETYPES"},
         {"InstanceID", "AdvertiseTypes", "RegisteredVersion"}},
        // The host's provider applies the list to the copy it gives; its keys always come.
        {kSystem, std::nullopt, all},
        {kSystem, none, {"CreationClassName", "Name"}},
        {kSystem, std::vector<std::string>{"Name"}, {"CreationClassName", "Name"}},
        {kSystem,
         std::vector<std::string>{"elementname", "offset"},
         {"CreationClassName", "Name", "ElementName", "Offset"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        const auto expected =
            c.expected.empty() ? full_instances()[c.cls] : only(c.cls, c.expected);
        for (const auto &r : {host->enumerate_instances(path(c.cls), c.props),
                              host->get_instance(own_path(c.cls), c.props)}) {
            ASSERT_TRUE(r.status.ok()) << r.status.message;
            ASSERT_EQ(r.instances.size(), 1u);
            EXPECT_EQ(r.return_done, 1);
            EXPECT_EQ(names_of(r.instances[0].properties), names_of(expected));
            EXPECT_EQ(r.instances[0].properties, expected);
            EXPECT_EQ(r.instances[0].path.class_name, c.cls);
            EXPECT_EQ(r.instances[0].path.name_space, kNs);
        }
    }
}

TEST_F(ProfileInstances, EveryClassHasOneInstanceName)
{
    log_on();
    const std::vector<cimhost::ObjectPath> expected = {service_path(),      capabilities_path(),
                                                       system_path(),       hosted_path(),
                                                       element_caps_path(), profile_path()};
    for (const auto &p : expected) {
        SCOPED_TRACE(p.class_name);
        cimhost::Result r = host->enumerate_instance_names(path(p.class_name));
        ASSERT_TRUE(r.status.ok()) << r.status.message;
        ASSERT_EQ(r.paths.size(), 1u);
        EXPECT_EQ(r.paths[0], p) << r.paths[0].to_string();
        EXPECT_EQ(r.return_done, 1);
    }
    // The association's references are of the right classes, with their keys.
    auto r = host->enumerate_instance_names(path(kHosted));
    ASSERT_EQ(r.paths.size(), 1u);
    for (const char *role : {"Antecedent", "Dependent"}) {
        const Value *ref = r.paths[0].key(role);
        ASSERT_NE(ref, nullptr) << role;
        EXPECT_EQ(ref->type, CMPI_ref);
    }
    // Enumerating the host's class, the provider's own for the service and the system, and
    // the association's own: one enter and exit each.
    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateEnumInstanceNames enter."),
              log_count(" DEBUG Fwupdate :  FirmwareUpdateEnumInstanceNames exit."));
    EXPECT_GE(log_count(" DEBUG Fwupdate :  FirmwareUpdateEnumInstanceNames exit."), 6);
}

TEST_F(ProfileInstances, ComputerSystemIsACopyOfTheHosts)
{
    // The test's host data, then the shipped one, which holds other properties.
    std::ifstream shipped(FW_SOURCE_DIR "/cimhost/data/esx_computer_system.txt");
    const std::string shipped_text{std::istreambuf_iterator<char>(shipped), {}};
    ASSERT_FALSE(shipped_text.empty());
    const cimhost::ObjectPath host_class("vmware/esxv2", "VMWARE_ESXComputerSystem");
    for (const std::string &data : {std::string(kHostData), shipped_text}) {
        write_host_data(data);
        for (const PropertyList &props :
             {PropertyList{}, PropertyList{std::vector<std::string>{"Name", "OtherIdentifyingInfo",
                                                                    "EnabledState"}}}) {
            cimhost::Result want = host->enumerate_instances(host_class, props);
            cimhost::Result got = host->enumerate_instances(path(kSystem), props);
            ASSERT_EQ(want.instances.size(), 1u);
            ASSERT_EQ(got.instances.size(), 1u);
            EXPECT_GE(got.instances[0].properties.size(), 2u);
            EXPECT_EQ(got.instances[0].properties, want.instances[0].properties);
        }
    }
    cimhost::Result want = host->enumerate_instance_names(host_class);
    cimhost::Result got = host->enumerate_instance_names(path(kSystem));
    ASSERT_EQ(want.paths.size(), 1u);
    ASSERT_EQ(got.paths.size(), 1u);
    EXPECT_EQ(got.paths[0].keys.size(), want.paths[0].keys.size());
    for (const auto &[name, value] : want.paths[0].keys) {
        const Value *mine = got.paths[0].key(name);
        ASSERT_NE(mine, nullptr) << name;
        EXPECT_EQ(*mine, value) << name;
    }
}

TEST_F(ProfileInstances, NoHostInstanceGivesNoKeysAndStatusOk)
{
    write_host_data("# no instance\nstring ElementName = \"not a key\"\n");
    auto names = host->enumerate_instance_names(path(kSystem));
    ASSERT_TRUE(names.status.ok()) << names.status.message;
    ASSERT_EQ(names.paths.size(), 1u);
    EXPECT_TRUE(names.paths[0].keys.empty()) << names.paths[0].to_string();
    // The system's path then has no keys, and that path names it.
    auto inst = host->get_instance(path(kSystem));
    ASSERT_TRUE(inst.status.ok()) << inst.status.message;
    EXPECT_EQ(host->get_instance(system_path()).status.code, CMPI_RC_ERR_NOT_FOUND);
    ASSERT_EQ(inst.instances.size(), 1u);
    EXPECT_TRUE(inst.instances[0].properties.empty());
    // The hosted-service association then points at a system without keys.
    auto hosted = host->enumerate_instance_names(path(kHosted));
    ASSERT_EQ(hosted.paths.size(), 1u);
    const Value *antecedent = hosted.paths[0].key("Antecedent");
    ASSERT_NE(antecedent, nullptr);
    ASSERT_TRUE(antecedent->ref);
    EXPECT_EQ(*antecedent->ref, path(kSystem));
}

TEST_F(ProfileInstances, FailuresReturnNothingAndLeaveTheResultOpen)
{
    log_on();
    // The host's provider failing: its status is the answer for the system and for the
    // association that refers to it.
    write_host_data("key string Name = \"unterminated\n");
    for (const std::string &cls : {kSystem, kHosted}) {
        SCOPED_TRACE(cls);
        for (const auto &r :
             {host->enumerate_instance_names(path(cls)), host->enumerate_instances(path(cls)),
              host->get_instance(path(cls))}) {
            EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
            EXPECT_NE(r.status.message.find("esx_computer_system.txt:1"), std::string::npos)
                << r.status.message;
            EXPECT_TRUE(r.instances.empty());
            EXPECT_TRUE(r.paths.empty());
            EXPECT_EQ(r.return_done, 0);
        }
    }
    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateGetInstance enter."), 2);
    EXPECT_EQ(log_count(" DEBUG Fwupdate :  FirmwareUpdateGetInstance exit."), 0);

    // A class the provider does not serve reaches it through the broker as another spelling
    // of its classes or as a class derived from one: class names are compared exactly.
    ASSERT_TRUE(
        host->load_mof({FW_SOURCE_DIR "/tests/integration/model/derived_profile.mof"}).ok());
    for (const std::string &cls :
         {std::string("zyl_registeredprofile"), std::string("ZYL_DerivedProfile")}) {
        SCOPED_TRACE(cls);
        for (const auto &r :
             {host->enumerate_instance_names(path(cls)), host->enumerate_instances(path(cls)),
              host->get_instance(path(cls, {{"InstanceID", str("x")}}))}) {
            EXPECT_EQ(r.status.code, CMPI_RC_ERR_INVALID_CLASS);
            EXPECT_EQ(r.status.message, "Class not found.");
            EXPECT_TRUE(r.instances.empty());
            EXPECT_TRUE(r.paths.empty());
            EXPECT_EQ(r.return_done, 0);
        }
    }
}

} // namespace
} // namespace modeltest
