// The real provider in the host as a broker loads it, with the built-in host computer system
// fed from a data file of the test's own, the QBX simulator on node 0's device, a fresh node
// mapping and the support library installed at its path under the sandbox root.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "provider_fixture.h"
#include "sim_process.h"

// Values print as their type and text in failure messages.
namespace cimhost {
inline void PrintTo(const Value &v, std::ostream *os)
{
    *os << type_name(v.type) << (v.null ? " NULL" : " " + v.to_text());
}
} // namespace cimhost

namespace modeltest {

inline const std::string kNs = "zyl/cimv2";
inline const std::string kService = "ZYL_SoftwareInstallationService";
inline const std::string kCapabilities = "ZYL_SoftwareInstallationServiceCapabilities";
inline const std::string kSystem = "ZYL_ComputerSystem";
inline const std::string kHosted = "ZYL_HostedService";
inline const std::string kElementCaps = "ZYL_ElementCapabilities";
inline const std::string kProfile = "ZYL_RegisteredProfile";

// The host computer system every test starts with: keys, and properties of several types.
inline const char kHostData[] = "key string CreationClassName = \"VMWARE_ESXComputerSystem\"\n"
                                "key string Name = \"esx-model-host\"\n"
                                "string ElementName = \"esx-model-host\"\n"
                                "uint16 EnabledState = 2\n"
                                "boolean Virtual = true\n"
                                "sint32 Offset = -5\n"
                                "uint64[] Counters = 1, 18446744073709551615\n"
                                "string[] IdentifyingDescriptions = \"CIM:GUID\", \"CIM:Tag\"\n";

class ModelTest : public ProviderTest {
protected:
    // The simulator lists `types` for node 0 (supported_types of its scenario).
    void SetUp() override { set_up(R"({"flash": {"supported_types": ["qbx2", "bios"]}})"); }
    void set_up(const std::string &scenario);

    // Installs lib<name>.so of the build tree as the support library; "" removes it.
    void install_support_library(const std::string &name);
    // The test double's next answer (see tests/fixtures/support_double) and its calls.
    void double_answer(const std::string &text) const;
    std::vector<std::string> double_calls() const;

    // The node mapping: node 0 on /dev/ipmi0, written `age` seconds ago.
    void write_mapping(long age = 0) const;
    void write_host_data(const std::string &text) const;

    std::unique_ptr<fwtest::SimProcess> sim;
};

// The one instance name of each class, as the profile gives them (the computer system's keys
// are those of kHostData).
cimhost::ObjectPath path(const std::string &cls, std::vector<cimhost::NamedValue> keys = {});
cimhost::ObjectPath service_path();
cimhost::ObjectPath capabilities_path();
cimhost::ObjectPath profile_path();
cimhost::ObjectPath system_path();
cimhost::ObjectPath hosted_path();
cimhost::ObjectPath element_caps_path();

// Class names of what a traversal returned, in order (paths or instances).
std::vector<std::string> classes_of(const cimhost::Result &r);
std::vector<std::string> names_of(const std::vector<cimhost::NamedValue> &props);

} // namespace modeltest
