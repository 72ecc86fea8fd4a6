// Associators, associator names, references and reference names of the profile through the
// host: every filter, the order of the targets, and the edge cases of building them.
#include <filesystem>
#include <map>

#include "model_fixture.h"

namespace modeltest {
namespace {

using cimhost::AssocFilter;
using cimhost::ObjectPath;
using cimhost::Result;

// One line of the table: a source, a filter and the class names expected back, in order. Class
// names are enough to identify the targets because each class involved has exactly one instance,
// which learn_answers() checks.
struct Row {
    char kind; // 'a': associators and their names; 'r': references and their names
    ObjectPath source;
    AssocFilter filter; // for references the association class goes in result_class
    std::vector<std::string> expected;
};

// gtest finds this overload through the type's namespace and uses it for the trace text, so a
// failing row is named by its filter and not by a dump of bytes.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << r.kind << " " << r.source.class_name << " ac=" << r.filter.assoc_class
        << " rc=" << r.filter.result_class << " role=" << r.filter.role
        << " rr=" << r.filter.result_role;
}

// This helper and the next three each fill one position of the filter and leave the others empty,
// which means no restriction. They rely on the member order association class, result class, role,
// result role.
AssocFilter ac(const std::string &v)
{
    return {v, "", "", ""};
}
// Serves both kinds of row: for associators it restricts the class of the target, for references
// it carries the association class.
AssocFilter rc(const std::string &v)
{
    return {"", v, "", ""};
}
// The role is the name of the reference property through which the association points at the
// source.
AssocFilter role(const std::string &v)
{
    return {"", "", v, ""};
}
// The counterpart of role(): the property that points at the target, not at the source.
AssocFilter rr(const std::string &v)
{
    return {"", "", "", v};
}

const std::vector<std::string> none;

// The QBX firmware's identity and its two associations (one node: one of each).
const std::string kIdentity = "ZYL_SoftwareIdentity";
const std::string kInstalled = "ZYL_InstalledSoftwareIdentity";
const std::string kElementId = "ZYL_ElementSoftwareIdentity";

ObjectPath identity_path(const std::string &id = "ZYL:QBXFirmware:0")
{
    return path(kIdentity, {{"InstanceID", cimhost::Value::string(id)}});
}

std::vector<Row> rows()
{
    const ObjectPath svc = service_path(), cs = system_path(), caps = capabilities_path(),
                     id = identity_path();
    const std::vector<std::string> cs_caps = {kSystem, kCapabilities};
    const std::vector<std::string> only_cs = {kSystem}, only_caps = {kCapabilities},
                                   only_svc = {kService}, both_assocs = {kHosted, kElementCaps},
                                   only_hosted = {kHosted}, only_ec = {kElementCaps},
                                   svc_id = {kService, kIdentity}, only_id = {kIdentity},
                                   id_assocs = {kInstalled, kElementId};
    return {
        // Association class, associators.
        {'a', svc, {}, cs_caps},
        {'a', svc, ac("CIM_Dependency"), only_cs},
        {'a', svc, ac("cim_dependency"), only_cs},
        {'a', svc, ac("CIM_HostedService"), only_cs},
        {'a', svc, ac("ZYL_HostedService"), only_cs},
        {'a', svc, ac("CIM_ElementCapabilities"), only_caps},
        {'a', svc, ac("ZYL_ElementCapabilities"), only_caps},
        {'a', cs, {}, svc_id},
        {'a', cs, ac("CIM_HostedDependency"), only_svc},
        {'a', cs, ac("CIM_ElementCapabilities"), none},
        {'a', caps, {}, only_svc},
        {'a', caps, ac("ZYL_ElementCapabilities"), only_svc},
        {'a', caps, ac("CIM_Dependency"), none},
        // Result class: the target must lie at or below it; the first that does wins.
        {'a', svc, rc("ZYL_ComputerSystem"), only_cs},
        {'a', svc, rc("zyl_computersystem"), only_cs},
        {'a', svc, rc("CIM_System"), only_cs},
        {'a', svc, rc("ZYL_SoftwareInstallationServiceCapabilities"), only_caps},
        {'a', svc, rc("CIM_Capabilities"), only_caps},
        {'a', svc, rc("CIM_ManagedElement"), only_cs},
        {'a', svc, rc("VMWARE_ESXComputerSystem"), none},
        {'a', svc, rc("CIM_Service"), none},
        {'a', cs, rc("CIM_Service"), only_svc},
        {'a', cs, rc("CIM_ManagedElement"), svc_id},
        {'a', cs, rc("CIM_SoftwareIdentity"), only_id},
        {'a', cs, rc("CIM_ComputerSystem"), none},
        {'a', caps, rc("CIM_EnabledLogicalElement"), only_svc},
        {'a', caps, rc("CIM_Capabilities"), none},
        // Role of the source.
        {'a', svc, role("Dependent"), only_cs},
        {'a', svc, role("dEPENDENT"), only_cs},
        {'a', svc, role("ManagedElement"), only_caps},
        {'a', svc, role("Antecedent"), none},
        {'a', cs, role("Antecedent"), only_svc},
        {'a', cs, role("Dependent"), only_id},
        {'a', caps, role("capabilities"), only_svc},
        {'a', caps, role("ManagedElement"), none},
        // Role of the result.
        {'a', svc, rr("Antecedent"), only_cs},
        {'a', svc, rr("CAPABILITIES"), only_caps},
        {'a', svc, rr("Dependent"), none},
        {'a', cs, rr("Dependent"), only_svc},
        {'a', cs, rr("Antecedent"), only_id},
        {'a', cs, rr("InstalledSoftware"), only_id},
        {'a', caps, rr("ManagedElement"), only_svc},
        {'a', caps, rr("Antecedent"), none},
        // Filters together.
        {'a', svc, {"CIM_Dependency", "CIM_ManagedElement", "Dependent", "Antecedent"}, only_cs},
        {'a', svc, {"CIM_ElementCapabilities", "", "Dependent", ""}, none},
        {'a', svc, {"", "CIM_ManagedElement", "", "Capabilities"}, none},
        // A source outside the graph.
        {'a', profile_path(), {}, none},
        // References: the association class, then the role.
        {'r', svc, {}, both_assocs},
        {'r', svc, rc("CIM_Dependency"), only_hosted},
        {'r', svc, rc("ZYL_HostedService"), only_hosted},
        {'r', svc, rc("CIM_ElementCapabilities"), only_ec},
        {'r', svc, rc("zyl_elementcapabilities"), only_ec},
        {'r', cs, {}, {kHosted, kInstalled, kElementId}},
        {'r', cs, rc("ZYL_InstalledSoftwareIdentity"), {kInstalled}},
        {'r', cs, rc("CIM_HostedDependency"), only_hosted},
        {'r', cs, rc("CIM_ElementCapabilities"), none},
        {'r', caps, {}, only_ec},
        {'r', caps, rc("CIM_Dependency"), none},
        {'r', svc, role("Dependent"), only_hosted},
        {'r', svc, role("managedelement"), only_ec},
        {'r', svc, role("Antecedent"), none},
        {'r', cs, role("ANTECEDENT"), only_hosted},
        {'r', cs, role("Dependent"), {kElementId}},
        {'r', cs, role("System"), {kInstalled}},
        {'r', caps, role("Capabilities"), only_ec},
        {'r', caps, role("ManagedElement"), none},
        {'r', svc, {"", "CIM_Dependency", "ManagedElement", ""}, none},
        {'r', profile_path(), {}, none},
        // From the firmware's identity: the computer system through either association.
        {'a', id, {}, only_cs},
        {'a', id, ac("CIM_InstalledSoftwareIdentity"), only_cs},
        {'a', id, ac("CIM_Dependency"), only_cs},
        {'a', id, ac("CIM_HostedDependency"), none},
        {'a', id, rc("CIM_System"), only_cs},
        {'a', id, rc("CIM_Service"), none},
        {'a', id, role("installedsoftware"), only_cs},
        {'a', id, role("System"), none},
        {'a', id, rr("Dependent"), only_cs},
        {'a', id, rr("Antecedent"), none},
        {'r', id, {}, id_assocs},
        {'r', id, rc("CIM_Dependency"), {kElementId}},
        {'r', id, role("Antecedent"), {kElementId}},
        {'r', id, role("Dependent"), none},
        // An identity no node has.
        {'a', identity_path("ZYL:QBXFirmware:7"), {}, none},
        {'r', identity_path("ZYL:QBXFirmware:7"), {}, none},
    };
}

class ProfileAssociations : public ModelTest {
protected:
    // What the instance operations answer for each class: the paths and instances a
    // traversal must hand out.
    void learn_answers()
    {
        for (const auto &cls : {kService, kCapabilities, kSystem, kHosted, kElementCaps, kIdentity,
                                kInstalled, kElementId}) {
            Result n = host->enumerate_instance_names(path(cls));
            Result i = host->enumerate_instances(path(cls));
            ASSERT_EQ(n.paths.size(), 1u) << cls;
            ASSERT_EQ(i.instances.size(), 1u) << cls;
            paths_[cls] = n.paths[0];
            instances_[cls] = i.instances[0];
        }
    }

    // Runs the row twice, once for names and once for instances, and expects both to agree. The
    // source is a separate argument so that the same row can be repeated with other keys than its
    // own.
    void check(const Row &row, const ObjectPath &source)
    {
        const bool refs = row.kind == 'r';
        Result names = refs ? host->reference_names(source, row.filter)
                            : host->associator_names(source, row.filter);
        Result insts =
            refs ? host->references(source, row.filter) : host->associators(source, row.filter);
        for (const Result *r : {&names, &insts}) {
            EXPECT_TRUE(r->status.ok()) << r->status.message;
            EXPECT_TRUE(r->status.message.empty()) << r->status.message;
            // Compares the order as well as the set, so the system has to come before the
            // capabilities.
            EXPECT_EQ(classes_of(*r), row.expected);
            // Ended only when something was returned.
            EXPECT_EQ(r->return_done, row.expected.empty() ? 0 : 1);
        }
        // The loops are bounded by both sizes because the size mismatch reported above does not
        // stop the function, and indexing further would run past the end.
        for (size_t i = 0; i < names.paths.size() && i < row.expected.size(); ++i)
            EXPECT_EQ(names.paths[i], paths_[row.expected[i]]) << names.paths[i].to_string();
        for (size_t i = 0; i < insts.instances.size() && i < row.expected.size(); ++i)
            EXPECT_EQ(insts.instances[i].properties, instances_[row.expected[i]].properties);
    }

    // Filled by learn_answers(). A lookup of a class it did not store would quietly insert an
    // empty path and compare against that.
    std::map<std::string, ObjectPath> paths_;
    std::map<std::string, cimhost::Instance> instances_;
};

TEST_F(ProfileAssociations, EveryFilterRowInTheOrderOfTheGraph)
{
    learn_answers();
    // The path, filter and expected classes come from the row, so a new filter combination needs
    // only a new line in rows().
    for (const Row &row : rows()) {
        SCOPED_TRACE(::testing::PrintToString(row));
        check(row, row.source);
    }
    // The source's keys are never examined: none, or keys that match nothing, give the same.
    for (const Row &row : {rows()[0], rows()[7]}) {
        // Row 0 is the service without a filter and row 7 the system without one. They are picked
        // by position, so a row inserted before either of them in rows() changes what is tested
        // here.
        check(row, path(row.source.class_name));
        check(row, path(row.source.class_name, {{"Name", str("nothing")}}));
    }
}

TEST_F(ProfileAssociations, ReferencesOfTheSystemNameBothEnds)
{
    Result r = host->references(system_path());
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 3u);
    const cimhost::Instance &hosted = r.instances[0];
    EXPECT_EQ(hosted.path.class_name, kHosted);
    ASSERT_EQ(hosted.properties.size(), 2u);
    const cimhost::Value *a = hosted.property("Antecedent");
    const cimhost::Value *d = hosted.property("Dependent");
    ASSERT_TRUE(a && a->ref && d && d->ref);
    EXPECT_EQ(*a->ref, system_path());
    EXPECT_EQ(*d->ref, service_path());
}

TEST_F(ProfileAssociations, PropertyListReachesTheTargets)
{
    // The list is matched without regard to case and passed to each target. The system has no
    // SupportedURISchemes, so the name is simply ignored for it.
    Result r = host->associators(service_path(), {},
                                 std::vector<std::string>{"ElementName", "supportedurischemes"});
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_EQ(r.instances.size(), 2u);
    // Key properties come back even though the list did not ask for them: CreationClassName and
    // Name for the system, InstanceID for the capabilities.
    EXPECT_EQ(names_of(r.instances[0].properties),
              (std::vector<std::string>{"CreationClassName", "Name", "ElementName"}));
    EXPECT_EQ(names_of(r.instances[1].properties),
              (std::vector<std::string>{"InstanceID", "ElementName", "SupportedURISchemes"}));
}

TEST_F(ProfileAssociations, BuilderFailingForTheLastTargetEndsTheResultWithItsStatus)
{
    // The capabilities cannot be built: no mapping and no way to ask for one.
    std::error_code ec;
    // The error code overload keeps a file that is already absent from raising an exception.
    std::filesystem::remove(root.real("/etc/cim/zyl/nodemapping"), ec);
    // A directory now occupies the path of the request flag, so the flag file cannot be created
    // and the request fails at once instead of waiting for an agent.
    root.mkdirs("/tmp/networkflag");

    Result r = host->associators(service_path());
    // The system was handed out before the capabilities failed, so the caller receives a partial
    // result together with the error status.
    EXPECT_EQ(classes_of(r), std::vector<std::string>{kSystem});
    EXPECT_EQ(r.return_done, 1);
    EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(r.status.message, "Fail to configure lan over usb networkl");

    // Alone, the capabilities' failure is the answer, the result ended all the same.
    r = host->associators(service_path(), ac("CIM_ElementCapabilities"));
    EXPECT_TRUE(r.instances.empty());
    // An ended result with nothing in it marks a target that failed. When no target matches the
    // filter, the result is not ended at all, which is the 0 that check() expects.
    EXPECT_EQ(r.return_done, 1);
    EXPECT_EQ(r.status.message, "Fail to configure lan over usb networkl");

    // Without the target types, or as names, both come.
    r = host->associators(service_path(), {}, std::vector<std::string>{"InstanceID"});
    // The same broken sandbox succeeds here, because asking for InstanceID alone, or for names
    // only, does not need the mapping.
    EXPECT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(classes_of(r), (std::vector<std::string>{kSystem, kCapabilities}));
    r = host->associator_names(service_path());
    EXPECT_TRUE(r.status.ok()) << r.status.message;
    EXPECT_EQ(classes_of(r), (std::vector<std::string>{kSystem, kCapabilities}));
}

TEST_F(ProfileAssociations, BuilderFailingForAnEarlierTargetLeavesItOut)
{
    // The missing closing quote makes the host data unreadable, so the system, the first target of
    // the service, cannot be built.
    write_host_data("key string Name = \"unterminated\n");
    for (const auto &r :
         {host->associators(service_path()), host->associator_names(service_path())}) {
        // The status left at the end is that of the last target. The capabilities succeed after
        // the system has failed, so the result is OK and the system is only absent from it.
        EXPECT_TRUE(r.status.ok()) << r.status.message;
        EXPECT_EQ(classes_of(r), std::vector<std::string>{kCapabilities});
        EXPECT_EQ(r.return_done, 1);
    }
    // The hosted association disappears as well, since one of its ends is the system that cannot
    // be built.
    Result refs = host->reference_names(service_path());
    EXPECT_TRUE(refs.status.ok()) << refs.status.message;
    EXPECT_EQ(classes_of(refs), std::vector<std::string>{kElementCaps});

    // From the system the hosted service is the only target: its failure is the answer.
    refs = host->references(system_path());
    // The hosted association is now also the last target, so its failure is not covered by a later
    // success. The system's path still works as a source because its keys are not examined.
    EXPECT_TRUE(refs.instances.empty());
    EXPECT_EQ(refs.return_done, 1);
    EXPECT_EQ(refs.status.code, CMPI_RC_ERR_FAILED);
    EXPECT_NE(refs.status.message.find("esx_computer_system.txt:1"), std::string::npos)
        << refs.status.message;
}

} // namespace
} // namespace modeltest
