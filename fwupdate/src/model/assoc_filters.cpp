// The fixed association graph of the profile, read from the source object's side:
//   service      --HostedService (Dependent / Antecedent)-------------> computer system
//   service      --ElementCapabilities (ManagedElement / Capabilities)--> capabilities
//   computer system and capabilities lead back to the service the same ways.
#include "model/assoc_filters.h"

#include <cstdio>
#include <strings.h>

#include "cim/broker.h"
#include "profile_classes.h"

namespace {

// A null name matches nothing, not even another null, so the filters test for a null argument
// separately.
bool same(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && strcasecmp(a, b) == 0;
}

CMPIStatus status(CMPIrc rc)
{
    return CMPIStatus{rc, nullptr};
}

CMPIStatus answer(char *output, int len, const char *name)
{
    // A length of zero or less writes nothing yet still returns CMPI_RC_OK. A name too long for
    // the buffer is cut, and the status does not show it.
    if (len > 0)
        snprintf(output, static_cast<size_t>(len), "%s", name);
    return status(CMPI_RC_OK);
}

CMPIStatus answer(char *output, int len, const char *first, const char *second)
{
    if (len > 0)
        snprintf(output, static_cast<size_t>(len), "%s;%s", first, second);
    return status(CMPI_RC_OK);
}

// The class a request names lies at or below the fixed class.
bool at_or_below(const char *requested, const char *fixed)
{
    // Equal names are settled without the broker, so the fixed class itself passes even when
    // child_of would return 0.
    return same(requested, fixed) || child_of(PROFILE_NAMESPACE, fixed, requested) == 1;
}

// The fixed candidate lies at or below the class a request names.
bool named_by(const char *requested, const char *candidate)
{
    // The direction is the reverse of at_or_below: the class in the request is now the parent, so
    // a base class of the candidate lets it through.
    return same(requested, candidate) || child_of(PROFILE_NAMESPACE, requested, candidate) == 1;
}

// One association seen from each of its ends: the class at the far end for associators, the
// association itself for references.
const char *end_of(const char *associated, const char *association, int is_reference)
{
    // For HostedService seen from the service, 0 gives COMPUTER_SYSTEM_CLASS and 1 gives
    // HOSTED_SERVICE_CLASS.
    return is_reference != 0 ? association : associated;
}

} // namespace

int child_of(const char *ns, const char *parent, const char *child)
{
    const CMPIBroker *mb = _broker;
    if (mb == nullptr || ns == nullptr || parent == nullptr || child == nullptr)
        return 0;
    CMPIStatus st = {CMPI_RC_OK, nullptr};
    // classPathIsA takes an object path, not a name, so a path without keys is built just to carry
    // the child's class.
    CMPIObjectPath *op = mb->eft->newObjectPath(mb, ns, child, &st);
    if (op == nullptr || st.rc != CMPI_RC_OK)
        return 0;
    CMPIStatus is_st = {CMPI_RC_OK, nullptr};
    const CMPIBoolean is = mb->eft->classPathIsA(mb, op, parent, &is_st);
    // A failed query counts as not derived, whatever value came back with it.
    if (is_st.rc != CMPI_RC_OK)
        return 0;
    return is ? 1 : 0;
}

CMPIStatus assoc_class_filter(const char *classname, const char *assocClass, char *output, int len,
                              int is_reference)
{
    const char *system = end_of(COMPUTER_SYSTEM_CLASS, HOSTED_SERVICE_CLASS, is_reference);
    const char *capabilities = end_of(CAPABILITIES_CLASS, ELEMENT_CAPABILITIES_CLASS, is_reference);
    if (same(classname, SERVICE_CLASS)) {
        // Without a filter both associations are followed. traverse splits the pair at the
        // semicolon and visits the system's target first.
        if (assocClass == nullptr)
            return answer(output, len, system, capabilities);
        // The class must lie at or below the parent; one above it fails, unlike in
        // result_class_filter, where base classes are accepted.
        if (at_or_below(assocClass, HOSTED_SERVICE_PARENT))
            return answer(output, len, system);
        if (at_or_below(assocClass, ELEMENT_CAPABILITIES_PARENT))
            return answer(output, len, capabilities);
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, COMPUTER_SYSTEM_CLASS)) {
        if (assocClass == nullptr || at_or_below(assocClass, HOSTED_SERVICE_PARENT))
            return answer(output, len, end_of(SERVICE_CLASS, HOSTED_SERVICE_CLASS, is_reference));
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, CAPABILITIES_CLASS)) {
        if (assocClass == nullptr || at_or_below(assocClass, ELEMENT_CAPABILITIES_PARENT))
            return answer(output, len,
                          end_of(SERVICE_CLASS, ELEMENT_CAPABILITIES_CLASS, is_reference));
        return status(CMPI_RC_ERR_FAILED);
    }
    // The other filters answer CMPI_RC_ERR_FAILED for an unknown source class. traverse turns
    // either failure of this filter into CMPI_RC_OK with no results.
    return status(CMPI_RC_ERR_INVALID_CLASS);
}

CMPIStatus result_class_filter(const char *classname, const char *resultClass, char *output,
                               int len)
{
    if (same(classname, SERVICE_CLASS)) {
        // The answer is always the associated classes, so there is no is_reference here: passes
        // calls this filter for associators and skips it for references.
        if (resultClass == nullptr)
            return answer(output, len, COMPUTER_SYSTEM_CLASS, CAPABILITIES_CLASS);
        // The first candidate that lies below the class named wins, also when both do.
        if (named_by(resultClass, COMPUTER_SYSTEM_CLASS))
            return answer(output, len, COMPUTER_SYSTEM_CLASS);
        // Reached only when the system did not match. If the request names a base class of both,
        // the answer is the system alone, and the capabilities target then fails the comparison in
        // lets_through.
        if (named_by(resultClass, CAPABILITIES_CLASS))
            return answer(output, len, CAPABILITIES_CLASS);
        return status(CMPI_RC_ERR_FAILED);
    }
    // The service is the one neighbour of both classes, so a single branch serves them.
    if (same(classname, COMPUTER_SYSTEM_CLASS) || same(classname, CAPABILITIES_CLASS)) {
        if (resultClass == nullptr || named_by(resultClass, SERVICE_CLASS))
            return answer(output, len, SERVICE_CLASS);
        return status(CMPI_RC_ERR_FAILED);
    }
    return status(CMPI_RC_ERR_FAILED);
}

CMPIStatus role_filter(const char *classname, const char *role, char *output, int len,
                       int is_reference)
{
    // traverse gets its targets from assoc_class_filter under the same flag, so the names compared
    // in lets_through are of the same kind: associated classes or association classes.
    const char *system = end_of(COMPUTER_SYSTEM_CLASS, HOSTED_SERVICE_CLASS, is_reference);
    const char *capabilities = end_of(CAPABILITIES_CLASS, ELEMENT_CAPABILITIES_CLASS, is_reference);
    if (same(classname, SERVICE_CLASS)) {
        if (role == nullptr)
            return answer(output, len, system, capabilities);
        // The service plays a different role in each association, so its role alone picks one. For
        // example, "dependent" with is_reference 0 gives COMPUTER_SYSTEM_CLASS.
        if (same(role, "Dependent"))
            return answer(output, len, system);
        if (same(role, "ManagedElement"))
            return answer(output, len, capabilities);
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, COMPUTER_SYSTEM_CLASS)) {
        // The role is the source's own, so "Dependent", which belongs to the service, fails here.
        if (role == nullptr || same(role, "Antecedent"))
            return answer(output, len, end_of(SERVICE_CLASS, HOSTED_SERVICE_CLASS, is_reference));
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, CAPABILITIES_CLASS)) {
        if (role == nullptr || same(role, "Capabilities"))
            return answer(output, len,
                          end_of(SERVICE_CLASS, ELEMENT_CAPABILITIES_CLASS, is_reference));
        return status(CMPI_RC_ERR_FAILED);
    }
    return status(CMPI_RC_ERR_FAILED);
}

CMPIStatus result_role_filter(const char *classname, const char *resultRole, char *output, int len)
{
    if (same(classname, SERVICE_CLASS)) {
        if (resultRole == nullptr)
            return answer(output, len, COMPUTER_SYSTEM_CLASS, CAPABILITIES_CLASS);
        // Roles now describe the far end. The step from service to system that role_filter accepts
        // as "Dependent" is accepted here as "Antecedent".
        if (same(resultRole, "Antecedent"))
            return answer(output, len, COMPUTER_SYSTEM_CLASS);
        if (same(resultRole, "Capabilities"))
            return answer(output, len, CAPABILITIES_CLASS);
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, COMPUTER_SYSTEM_CLASS)) {
        if (resultRole == nullptr || same(resultRole, "Dependent"))
            return answer(output, len, SERVICE_CLASS);
        return status(CMPI_RC_ERR_FAILED);
    }
    if (same(classname, CAPABILITIES_CLASS)) {
        // The service is the far end here too, but its role differs by association: "Dependent"
        // passes from the system and fails from the capabilities.
        if (resultRole == nullptr || same(resultRole, "ManagedElement"))
            return answer(output, len, SERVICE_CLASS);
        return status(CMPI_RC_ERR_FAILED);
    }
    return status(CMPI_RC_ERR_FAILED);
}
