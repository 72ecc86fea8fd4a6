// The four association filters and child_of against the broker's class repository: every row
// of the fixed graph, in both directions of the class checks, and what a failing broker gives.
#include "broker_doubles.h"
#include "cim/broker.h"
#include "model/assoc_filters.h"

namespace modelunit {
namespace {

// The fixed graph has two edges, both starting at SVC: HOSTED leads to CS and EC leads to CAPS. RP
// has no edge and stands for a class outside the graph.
const char *const SVC = "ZYL_SoftwareInstallationService";
const char *const CS = "ZYL_ComputerSystem";
const char *const CAPS = "ZYL_SoftwareInstallationServiceCapabilities";
const char *const HOSTED = "ZYL_HostedService";
const char *const EC = "ZYL_ElementCapabilities";
const char *const RP = "ZYL_RegisteredProfile";

enum class which { assoc_class, result_class, role, result_role };

// One call and its expected answer. The output is compared only for OK rows; for the others the
// buffer must stay as it was.
struct Row {
    which filter;
    const char *source;
    const char *value; // null: no filter
    // Read by the assoc_class and role filters. The other two take no such argument, so their rows
    // hold 0.
    int is_reference;
    CMPIrc rc;
    std::string output; // when OK
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row.
// Null strings are replaced first, since streaming a null char pointer is undefined.
void PrintTo(const Row &r, std::ostream *os)
{
    *os << static_cast<int>(r.filter) << " " << (r.source ? r.source : "(null)") << " "
        << (r.value ? r.value : "(null)") << " ref=" << r.is_reference;
}

// The filters join two names with one semicolon and put none at the end.
std::string two(const char *a, const char *b)
{
    return std::string(a) + ";" + b;
}

class ProfileFilters : public ::testing::Test {
protected:
    // The filters take no broker argument and ask the global _broker, so it must be set before the
    // first call.
    void SetUp() override
    {
        host_ = schema_host();
        _broker = host_->broker();
        scope_ = std::make_unique<cimhost::Host::CallScope>(*host_);
    }
    // Same order as in the set-up, reversed: the scope is released while its host still lives, and
    // the global is cleared.
    void TearDown() override
    {
        scope_.reset();
        _broker = nullptr;
    }

    // Brings the four filters to one signature so that a single table can drive them. is_reference
    // is dropped for the two filters that do not take it.
    CMPIStatus run(which f, const char *source, const char *value, int is_reference, char *out,
                   int len)
    {
        switch (f) {
        case which::assoc_class: return assoc_class_filter(source, value, out, len, is_reference);
        case which::result_class: return result_class_filter(source, value, out, len);
        case which::role: return role_filter(source, value, out, len, is_reference);
        case which::result_role: return result_role_filter(source, value, out, len);
        }
        // Reached only for a value outside the enumeration; it also gives each path of the
        // function a return value.
        return {CMPI_RC_ERR_FAILED, nullptr};
    }

    std::unique_ptr<cimhost::Host> host_;
    std::unique_ptr<cimhost::Host::CallScope> scope_;
};

// With no filter value the answer holds all neighbours of the source, so SVC gives two names and
// CS or CAPS gives one. A value narrows this to one name or fails. For example, role "Dependent"
// on SVC selects the HOSTED edge, giving CS with is_reference 0 and HOSTED with 1. Source names,
// filter classes and roles are compared without regard to case.
TEST_F(ProfileFilters, EveryRowOfTheGraph)
{
    const CMPIrc OK = CMPI_RC_OK, FAILED = CMPI_RC_ERR_FAILED,
                 BAD_CLASS = CMPI_RC_ERR_INVALID_CLASS;
    const which A = which::assoc_class, RC = which::result_class, R = which::role,
                RR = which::result_role;
    // A source outside the graph is answered differently by filter: the association class filter
    // says invalid class, even without a filter value, while the other three just report failure.
    // Callers can tell an unknown source from an empty match only through the first.
    const Row rows[] = {
        // Association class: associated classes (0) and association classes (1).
        {A, SVC, nullptr, 0, OK, two(CS, CAPS)},
        {A, SVC, nullptr, 1, OK, two(HOSTED, EC)},
        {A, SVC, "CIM_Dependency", 0, OK, CS},
        {A, SVC, "cim_DEPENDENCY", 1, OK, HOSTED},
        {A, SVC, "CIM_HostedService", 0, OK, CS},
        {A, SVC, "ZYL_HostedService", 1, OK, HOSTED},
        {A, SVC, "CIM_ElementCapabilities", 0, OK, CAPS},
        {A, SVC, "zyl_elementcapabilities", 1, OK, EC},
        {A, SVC, "CIM_ManagedElement", 0, FAILED, ""},
        {A, SVC, "No_Such_Class", 1, FAILED, ""},
        {A, CS, nullptr, 0, OK, SVC},
        {A, CS, nullptr, 1, OK, HOSTED},
        {A, CS, "CIM_HostedDependency", 0, OK, SVC},
        {A, CS, "CIM_ElementCapabilities", 1, FAILED, ""},
        {A, CAPS, nullptr, 0, OK, SVC},
        {A, CAPS, "ZYL_ElementCapabilities", 1, OK, EC},
        {A, CAPS, "CIM_Dependency", 0, FAILED, ""},
        {A, "zyl_softwareinstallationservice", nullptr, 0, OK, two(CS, CAPS)},
        {A, RP, nullptr, 0, BAD_CLASS, ""},
        {A, RP, "CIM_Dependency", 1, BAD_CLASS, ""},
        {A, nullptr, nullptr, 0, BAD_CLASS, ""},
        // Result class: the candidate must lie at or below it; the first one wins.
        {RC, SVC, nullptr, 0, OK, two(CS, CAPS)},
        {RC, SVC, "ZYL_ComputerSystem", 0, OK, CS},
        {RC, SVC, "CIM_ComputerSystem", 0, OK, CS},
        {RC, SVC, "CIM_ManagedElement", 0, OK, CS},
        {RC, SVC, "CIM_EnabledLogicalElementCapabilities", 0, OK, CAPS},
        {RC, SVC, "zyl_softwareinstallationservicecapabilities", 0, OK, CAPS},
        {RC, SVC, "VMWARE_ESXComputerSystem", 0, FAILED, ""},
        {RC, SVC, "CIM_Service", 0, FAILED, ""},
        {RC, CS, nullptr, 0, OK, SVC},
        {RC, CS, "CIM_Service", 0, OK, SVC},
        {RC, CS, "zyl_softwareinstallationservice", 0, OK, SVC},
        {RC, CS, "CIM_System", 0, FAILED, ""},
        {RC, CAPS, nullptr, 0, OK, SVC},
        {RC, CAPS, "CIM_LogicalElement", 0, OK, SVC},
        {RC, CAPS, CAPS, 0, FAILED, ""},
        {RC, RP, nullptr, 0, FAILED, ""},
        // Role of the source.
        {R, SVC, nullptr, 0, OK, two(CS, CAPS)},
        {R, SVC, nullptr, 1, OK, two(HOSTED, EC)},
        {R, SVC, "Dependent", 0, OK, CS},
        {R, SVC, "dependent", 1, OK, HOSTED},
        {R, SVC, "ManagedElement", 0, OK, CAPS},
        {R, SVC, "MANAGEDELEMENT", 1, OK, EC},
        {R, SVC, "Antecedent", 0, FAILED, ""},
        {R, SVC, "Capabilities", 1, FAILED, ""},
        {R, CS, nullptr, 0, OK, SVC},
        {R, CS, "Antecedent", 1, OK, HOSTED},
        {R, CS, "Dependent", 0, FAILED, ""},
        {R, CAPS, nullptr, 1, OK, EC},
        {R, CAPS, "capabilities", 0, OK, SVC},
        {R, CAPS, "ManagedElement", 1, FAILED, ""},
        {R, RP, nullptr, 0, FAILED, ""},
        // Role of the result.
        {RR, SVC, nullptr, 0, OK, two(CS, CAPS)},
        {RR, SVC, "Antecedent", 0, OK, CS},
        {RR, SVC, "capabilities", 0, OK, CAPS},
        {RR, SVC, "Dependent", 0, FAILED, ""},
        {RR, CS, nullptr, 0, OK, SVC},
        {RR, CS, "DEPENDENT", 0, OK, SVC},
        {RR, CS, "Antecedent", 0, FAILED, ""},
        {RR, CAPS, nullptr, 0, OK, SVC},
        {RR, CAPS, "ManagedElement", 0, OK, SVC},
        {RR, CAPS, "Capabilities", 0, FAILED, ""},
        {RR, RP, nullptr, 0, FAILED, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row));
        char out[FILTER_BUFFER_SIZE];
        // A known text in the buffer shows whether a failing filter wrote to it. The contract is
        // that output is written on OK alone.
        std::snprintf(out, sizeof out, "untouched");
        CMPIStatus st = run(row.filter, row.source, row.value, row.is_reference, out, sizeof out);
        EXPECT_EQ(st.rc, row.rc);
        EXPECT_EQ(st.msg, nullptr) << "a filter's status never carries a message";
        EXPECT_EQ(std::string(out), row.rc == CMPI_RC_OK ? row.output : "untouched");
    }
}

// The size counts the terminator: with 5, four characters and a null are written and the byte
// after them keeps its 'z'. Cutting the answer still returns OK, so a caller that needs whole
// names must pass a large enough buffer, such as FILTER_BUFFER_SIZE.
TEST_F(ProfileFilters, AnswerStaysInsideTheBufferGiven)
{
    char out[8];
    std::memset(out, 'z', sizeof out);
    CMPIStatus st = assoc_class_filter(SVC, nullptr, out, 5, 0);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    EXPECT_STREQ(out, "ZYL_");
    EXPECT_EQ(out[5], 'z');
}

// The parent comes before the child, and a class counts as its own child. Swapping the two names
// turns a yes into a no, as the first and third rows show. Null names and unknown classes give 0
// rather than an error.
TEST_F(ProfileFilters, ChildOfAsksTheBroker)
{
    const struct {
        const char *parent, *child;
        int expected;
    } rows[] = {
        {"CIM_Dependency", HOSTED, 1},
        {HOSTED, HOSTED, 1},
        {HOSTED, "CIM_Dependency", 0},
        {"CIM_ManagedElement", CS, 1},
        {"CIM_ComputerSystem", CAPS, 0},
        {"CIM_ManagedElement", "No_Such_Class", 0},
        {nullptr, CS, 0},
        {"CIM_ManagedElement", nullptr, 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.parent ? r.parent : "(null)") + " > " +
                     (r.child ? r.child : "(null)"));
        EXPECT_EQ(child_of("zyl/cimv2", r.parent, r.child), r.expected);
    }
    EXPECT_EQ(child_of(nullptr, "CIM_Dependency", HOSTED), 0);

    // A broker that cannot tell, or cannot make the path, answers no.
    ProxyBroker proxy(host_->broker());
    // child_of has no broker parameter, so replacing the global is how the faults reach it.
    _broker = proxy.get();
    proxy.fail_is_a = true;
    EXPECT_EQ(child_of("zyl/cimv2", "CIM_Dependency", HOSTED), 0);
    // Cleared so that the next answer is caused by the path failure alone.
    proxy.fail_is_a = false;
    proxy.fail_path_of = HOSTED;
    EXPECT_EQ(child_of("zyl/cimv2", "CIM_Dependency", HOSTED), 0);
    // ... and the filters then fall through to their failure.
    char out[FILTER_BUFFER_SIZE] = "untouched";
    // The path fault for HOSTED is still set. Without it, CS filtered by its own association class
    // would match and give SVC; now the class check answers no and the filter reports failure
    // without touching the buffer.
    EXPECT_EQ(assoc_class_filter(CS, HOSTED, out, sizeof out, 0).rc, CMPI_RC_ERR_FAILED);
    EXPECT_STREQ(out, "untouched");
}

} // namespace
} // namespace modelunit
