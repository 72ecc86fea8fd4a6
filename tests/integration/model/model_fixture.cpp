/*
 * Builds the sandbox each model test runs in and the object paths its answers are compared with.
 * Directories, data files, simulator and support library are put in place before the provider
 * starts. Tests then rewrite the same files through the helpers while the host keeps running, so
 * the sandbox root is the state they share. The path builders hold fixed keys, and the association
 * paths nest the paths of their two ends.
 */
#include "model_fixture.h"

#include <ctime>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace modeltest {

// The directories come first because the symlink needs its parent to exist, and start() comes last
// so the provider finds everything ready. If the simulator fails, the ASSERT leaves here and the
// mapping, library and provider are never set up.
void ModelTest::set_up(const std::string &scenario)
{
    root.mkdirs("/dev");
    root.mkdirs("/tmp");
    root.mkdirs("/usr/lib/cim");
    write_host_data(kHostData);
    sim = std::make_unique<fwtest::SimProcess>(root.dir(), scenario);
    ASSERT_TRUE(sim->ok()) << sim->error();
    write_mapping();
    install_support_library("cimfwupdate");
    start("fwupdate", false);
}

void ModelTest::install_support_library(const std::string &name)
{
    const std::string link = root.real("/usr/lib/cim/libcimfwupdate.so");
    std::error_code ec;
    // Removes the link itself, not the library it points to. A missing link is no error, but a
    // leftover one would make create_symlink throw.
    fs::remove(link, ec);
    if (!name.empty())
        fs::create_symlink(FW_BUILD_DIR "/lib/lib" + name + ".so", link);
}

void ModelTest::double_answer(const std::string &text) const
{
    root.write("/support-double/answer", text);
}

// One element per line of the file. No file yet means no calls, so the result is empty.
std::vector<std::string> ModelTest::double_calls() const
{
    std::vector<std::string> out;
    if (!root.exists("/support-double/calls"))
        return out;
    std::stringstream ss(root.read("/support-double/calls"));
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// The header's time is now minus `age`: 1000 gives a stamp 1000 seconds old, which the
// stale-mapping test relies on.
void ModelTest::write_mapping(long age) const
{
    std::ostringstream m;
    m << "QBX IN-Band Network Mappings: " << (static_cast<long>(std::time(nullptr)) - age) << "\n"
      << "Node LogicID DevPath NIC ESXiIP QBXIP\n"
      << "0 0 /dev/ipmi0 vusb0 127.0.0.1 127.0.0.2\n";
    root.write("/etc/cim/zyl/nodemapping", m.str());
}

void ModelTest::write_host_data(const std::string &text) const
{
    root.write("/etc/cimhost/esx_computer_system.txt", text);
}

cimhost::ObjectPath path(const std::string &cls, std::vector<cimhost::NamedValue> keys)
{
    return cimhost::ObjectPath(kNs, cls, std::move(keys));
}

cimhost::ObjectPath service_path()
{
    return path(kService,
                {{"SystemCreationClassName", cimhost::Value::string("ZYL_ComputerSystem")},
                 {"SystemName", cimhost::Value::string("Management Controller")},
                 {"CreationClassName", cimhost::Value::string("ZYL_SoftwareInstallationService")},
                 {"Name", cimhost::Value::string("QBXSoftwareInstallationService")}});
}

cimhost::ObjectPath capabilities_path()
{
    return path(
        kCapabilities,
        {{"InstanceID", cimhost::Value::string("QBXSoftwareInstallationServiceCapabilities")}});
}

cimhost::ObjectPath profile_path()
{
    return path(kProfile, {{"InstanceID", cimhost::Value::string("ZYL:Software Update Profile")}});
}

// These keys repeat the two key lines of kHostData, so change both together.
cimhost::ObjectPath system_path()
{
    return path(kSystem, {{"CreationClassName", cimhost::Value::string("VMWARE_ESXComputerSystem")},
                          {"Name", cimhost::Value::string("esx-model-host")}});
}

cimhost::ObjectPath hosted_path()
{
    return path(kHosted, {{"Antecedent", cimhost::Value::reference(system_path())},
                          {"Dependent", cimhost::Value::reference(service_path())}});
}

cimhost::ObjectPath element_caps_path()
{
    return path(kElementCaps, {{"ManagedElement", cimhost::Value::reference(service_path())},
                               {"Capabilities", cimhost::Value::reference(capabilities_path())}});
}

// Paths come before instances, each in the order returned.
std::vector<std::string> classes_of(const cimhost::Result &r)
{
    std::vector<std::string> out;
    for (const auto &p : r.paths)
        out.push_back(p.class_name);
    for (const auto &i : r.instances)
        out.push_back(i.path.class_name);
    return out;
}

std::vector<std::string> names_of(const std::vector<cimhost::NamedValue> &props)
{
    std::vector<std::string> out;
    for (const auto &p : props)
        out.push_back(p.first);
    return out;
}

} // namespace modeltest
