// SupportedTargetTypes of the capabilities: the in-band network, the node mapping and the
// support library, loaded from its installed path under the sandbox root.
#include <filesystem>
#include <functional>
#include <fstream>
#include <optional>

#include "agent_process.h"
#include "model_fixture.h"

namespace modeltest {
namespace {

using cimhost::PropertyList;
using cimhost::Value;

const PropertyList kTypesOnly = std::vector<std::string>{"SupportedTargetTypes"};
const char kTypesFailed[] = "Fail to fetch QBX supported firmware types for updating.";
const char kNetworkFailed[] = "Fail to configure lan over usb networkl";

class ProfileTargetTypes : public ModelTest {
protected:
    // The QBX's answers to the firmware type query (start-up asks node 0 other things).
    std::vector<std::string> type_queries() const
    {
        std::vector<std::string> out;
        for (const auto &e : sim->events("request"))
            if (e.find("737570706f727465645f66775f7479706573") != std::string::npos)
                out.push_back(e);
        return out;
    }

    cimhost::Result get_types() { return host->get_instance(capabilities_path(), kTypesOnly); }

    // The SupportedTargetTypes of a successful answer.
    std::optional<std::vector<std::string>> types_of(const cimhost::Result &r)
    {
        if (!r.status.ok() || r.instances.size() != 1)
            return std::nullopt;
        const Value *v = r.instances[0].property("SupportedTargetTypes");
        if (v == nullptr || v->type != CMPI_stringA)
            return std::nullopt;
        std::vector<std::string> out;
        for (const auto &e : v->elements)
            out.push_back(e.text);
        return out;
    }

    void expect_failure(const cimhost::Result &r, const char *message)
    {
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(r.status.message, message);
        EXPECT_TRUE(r.instances.empty());
        EXPECT_EQ(r.return_done, 0);
    }
};

TEST_F(ProfileTargetTypes, ListedByTheQbxThroughTheSupportLibrary)
{
    EXPECT_EQ(types_of(get_types()), (std::vector<std::string>{"qbx2", "bios"}));
    // One application-information request (opcode 22) for "supported_fw_types" to node 0.
    auto requests = type_queries();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(fwtest::json_string_field(requests[0], "data").value_or("").substr(0, 2), "16")
        << requests[0];

    // The QBX refusing the request fails it with the library's negative result.
    ASSERT_TRUE(sim->control_ok(
        R"({"cmd": "fault", "action": "not_accepted", "opcode": 22, "rc": 14, "times": null})"));
    log_on();
    expect_failure(get_types(), kTypesFailed);
    EXPECT_EQ(log_count(" ERROR Fwupdate : make_inst get_qbx_support_fw_type fail -4."), 1);
}

TEST_F(ProfileTargetTypes, NamesAreTheTextBeforeEachSemicolon)
{
    install_support_library("cimfwupdate_double");
    const std::string x98(98, 'x');
    const struct {
        const char *what;
        std::string answer;
        std::optional<std::vector<std::string>> types; // nullopt: the request fails
    } cases[] = {
        {"two names", "2\nqbx2;bios;", std::vector<std::string>{"qbx2", "bios"}},
        {"the last ';' missing", "2\nqbx2;bios", std::vector<std::string>{"qbx2"}},
        {"an empty name", "3\na;;b;", std::vector<std::string>{"a", "", "b"}},
        {"only ';'", "1\n;", std::vector<std::string>{""}},
        {"no name", "0\n", std::vector<std::string>{}},
        // All 100 bytes written, no terminator: the list ends with the buffer.
        {"the buffer filled", "1\n" + x98 + ";y", std::vector<std::string>{x98}},
        {"a negative result", "-2\nqbx2;", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        double_answer(c.answer);
        cimhost::Result r = get_types();
        if (c.types) {
            ASSERT_TRUE(r.status.ok()) << r.status.message;
            EXPECT_EQ(types_of(r), c.types);
        } else {
            expect_failure(r, kTypesFailed);
        }
    }
    // Each call got the mapping loaded from the file, a cleared buffer and its size.
    const auto calls = double_calls();
    ASSERT_EQ(calls.size(), std::size(cases));
    for (const auto &call : calls)
        EXPECT_EQ(call, "size=100 cleared=1 nodes=1 dev=/dev/ipmi0 qbx=127.0.0.2");
}

TEST_F(ProfileTargetTypes, MissingOrBrokenLibraryFailsOnlyThatRequest)
{
    log_on();
    root.write("/usr/lib/cim/not-a-library.so", "this is not an ELF file\n");
    const struct {
        const char *what;
        std::function<void()> install;
    } cases[] = {
        {"missing", [&] { install_support_library(""); }},
        {"not a library",
         [&] {
             install_support_library("");
             root.write("/usr/lib/cim/libcimfwupdate.so", "this is not an ELF file\n");
         }},
        {"without the function", [&] { install_support_library("concretejob"); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.install();
        expect_failure(get_types(), kTypesFailed);
        // Whatever else the client asks is answered.
        auto caps = host->get_instance(capabilities_path(),
                                       std::vector<std::string>{"SupportedInstallOptions"});
        EXPECT_TRUE(caps.status.ok()) << caps.status.message;
        EXPECT_EQ(host->enumerate_instances(path(kService)).instances.size(), 1u);
    }
    EXPECT_EQ(log_count(" ERROR Fwupdate : make_inst cannot load get_qbx_support_fw_type from "
                        "/usr/lib/cim/libcimfwupdate.so"),
              3);
    // Installed again, it is used from the next request on.
    install_support_library("cimfwupdate");
    EXPECT_EQ(types_of(get_types()), (std::vector<std::string>{"qbx2", "bios"}));
}

TEST_F(ProfileTargetTypes, StaleMappingIsConfiguredAgainFirst)
{
    write_mapping(1000);
    const std::string events = root.real("/configurator.jsonl");
    fwtest::AgentProcess configurator("network_configurator.py",
                                      {"--root", root.dir(), "--poll", "1", "--events", events,
                                       "--node", "/dev/ipmi0,vusb0,127.0.0.1,127.0.0.3"});
    ASSERT_TRUE(configurator.ready());
    install_support_library("cimfwupdate_double");
    double_answer("1\nqbx2;");

    EXPECT_EQ(types_of(get_types()), (std::vector<std::string>{"qbx2"}));
    // The flag was raised and answered, and the library got the new mapping.
    std::ifstream f(events);
    const std::string seen{std::istreambuf_iterator<char>(f), {}};
    EXPECT_NE(seen.find("\"mapping_written\""), std::string::npos) << seen;
    EXPECT_FALSE(root.exists("/tmp/networkflag"));
    EXPECT_EQ(double_calls(), (std::vector<std::string>{
                                  "size=100 cleared=1 nodes=1 dev=/dev/ipmi0 qbx=127.0.0.3"}));
}

TEST_F(ProfileTargetTypes, NetworkThatCannotBeSetUpFailsTheRequest)
{
    install_support_library("cimfwupdate_double");
    double_answer("1\nqbx2;");
    log_on();

    // No mapping and no configurator: the wait runs out (130 s, scaled).
    std::error_code ec;
    std::filesystem::remove(root.real("/etc/cim/zyl/nodemapping"), ec);
    expect_failure(get_types(), kNetworkFailed);
    EXPECT_EQ(log_count(" ERROR cfgnetwork :  timeout"), 1);
    EXPECT_EQ(log_count(" ERROR Fwupdate : make_inst  cfgnetwork fail."), 1);
    EXPECT_FALSE(root.exists("/tmp/networkflag"));

    // A recent mapping without records: it cannot be loaded and is removed.
    root.write("/etc/cim/zyl/nodemapping",
               "QBX IN-Band Network Mappings: " + std::to_string(std::time(nullptr)) +
                   "\nNode LogicID DevPath NIC ESXiIP QBXIP\n");
    expect_failure(get_types(), kNetworkFailed);
    EXPECT_EQ(log_count(" ERROR Fwupdate : make_inst GetNetTable fail."), 1);
    EXPECT_FALSE(root.exists("/etc/cim/zyl/nodemapping"));

    EXPECT_TRUE(double_calls().empty()) << "the library is not asked without a network";
}

TEST_F(ProfileTargetTypes, ListsWithoutThemNeverTouchTheNetwork)
{
    // A stale mapping and no configurator: any network request would wait and fail.
    write_mapping(5000);
    install_support_library("cimfwupdate_double");
    double_answer("1\nqbx2;");
    log_on();
    const std::vector<PropertyList> lists = {
        std::vector<std::string>{},
        std::vector<std::string>{"InstanceID"},
        std::vector<std::string>{"ElementName", "SupportedInstallOptions", "SupportedTargetType"},
    };
    for (const auto &props : lists) {
        auto r = host->enumerate_instances(path(kCapabilities), props);
        ASSERT_TRUE(r.status.ok()) << r.status.message;
        ASSERT_EQ(r.instances.size(), 1u);
        EXPECT_EQ(r.instances[0].property("SupportedTargetTypes"), nullptr);
        auto a = host->associators(service_path(), {}, props);
        EXPECT_TRUE(a.status.ok()) << a.status.message;
        EXPECT_EQ(a.instances.size(), 2u);
    }
    // Names and references of the capabilities need no instance of them either.
    EXPECT_TRUE(host->associator_names(service_path()).status.ok());
    EXPECT_TRUE(host->references(service_path()).status.ok());

    EXPECT_FALSE(root.exists("/tmp/networkflag"));
    EXPECT_EQ(log_count("gettimestamp"), 0);
    EXPECT_EQ(log_count("cfgnetwork"), 0);
    EXPECT_TRUE(double_calls().empty());
    EXPECT_TRUE(type_queries().empty());
}

} // namespace
} // namespace modeltest
