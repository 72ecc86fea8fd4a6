// The association operations. The graph is fixed: the filters turn the source class and the
// request's filter arguments into target classes, and each target that passes contributes its
// one object path or instance, in the order of the targets.
#include <cstring>
#include <string>
#include <vector>

#include "cim/broker.h"
#include "cim/cmpi_glue.h"
#include "model/assoc_filters.h"
#include "model/model_ops.h"
#include "model/profile_builders.h"
#include "model_support.h"
#include "software_identity.h"

namespace {

struct traversal {
    bool references; // association classes rather than associated ones
    bool names;      // object paths rather than instances
    const char *assocClass;
    const char *resultClass;
    const char *role;
    const char *resultRole;
    const char **propertyList;
};

std::vector<std::string> names_in(const char *list)
{
    std::vector<std::string> out;
    const char *p = list;
    while (*p != '\0') {
        const char *end = std::strchr(p, ';');
        if (end == nullptr)
            end = p + std::strlen(p);
        out.emplace_back(p, static_cast<size_t>(end - p));
        p = *end == ';' ? end + 1 : end;
    }
    return out;
}

// A filter's answer lets the target through.
bool lets_through(const CMPIStatus &st, const char *answer, const std::string &target)
{
    if (st.rc != CMPI_RC_OK)
        return false;
    for (const auto &n : names_in(answer))
        if (n == target)
            return true;
    return false;
}

bool passes(const traversal &t, const char *classname, const std::string &target, char *check,
            CMPIStatus *kept)
{
    if (t.references) {
        *kept = role_filter(classname, t.role, check, FILTER_BUFFER_SIZE, 1);
        return lets_through(*kept, check, target);
    }
    *kept = result_class_filter(classname, t.resultClass, check, FILTER_BUFFER_SIZE);
    if (!lets_through(*kept, check, target))
        return false;
    *kept = role_filter(classname, t.role, check, FILTER_BUFFER_SIZE, 0);
    if (!lets_through(*kept, check, target))
        return false;
    *kept = result_role_filter(classname, t.resultRole, check, FILTER_BUFFER_SIZE);
    return lets_through(*kept, check, target);
}

// Builds and hands over the target's one path or instance; false when its builder failed
// (kept then holds the builder's status).
bool deliver(const traversal &t, const CMPIContext *ctx, const CMPIResult *rslt,
             const CMPIObjectPath *target, CMPIStatus *kept)
{
    if (t.names) {
        CMPIObjectPath *op = make_obj_path(_broker, ctx, target, kept);
        if (op == nullptr)
            return false;
        rslt->ft->returnObjectPath(rslt, op);
        return true;
    }
    CMPIInstance *inst = make_inst(_broker, ctx, target, t.propertyList, kept);
    if (inst == nullptr)
        return false;
    rslt->ft->returnInstance(rslt, inst);
    return true;
}

// Ends the result only where it ended it before the identities joined the graph: *ended
// says whether it would have.
CMPIStatus traverse(const traversal &t, const CMPIContext *ctx, const CMPIResult *rslt,
                    const CMPIObjectPath *cop, bool *ended)
{
    const CMPIStatus ok = {CMPI_RC_OK, nullptr};
    char targets[FILTER_BUFFER_SIZE] = {};
    char check[FILTER_BUFFER_SIZE] = {};
    const char *ns = path_namespace(cop);
    const char *classname = path_class(cop);

    CMPIStatus kept =
        assoc_class_filter(classname, t.assocClass, targets, sizeof targets, t.references ? 1 : 0);
    // A source outside the graph, or an association class that leads nowhere.
    if (kept.rc != CMPI_RC_OK)
        return ok;

    const std::vector<std::string> names = names_in(targets);
    int returned = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        const bool more = i + 1 < names.size();
        // Nothing returned and nothing left to try: an empty answer, not ended.
        const bool last_chance = !more && returned == 0;
        if (!passes(t, classname, names[i], check, &kept)) {
            if (last_chance)
                return ok;
            continue;
        }
        CMPIObjectPath *target = _broker->eft->newObjectPath(_broker, ns, names[i].c_str(), &kept);
        if (target == nullptr || kept.rc != CMPI_RC_OK) {
            if (last_chance)
                return make_status(CMPI_RC_ERR_NOT_FOUND, MSG_PATH_FAILED);
            continue;
        }
        if (deliver(t, ctx, rslt, target, &kept))
            ++returned;
    }
    *ended = true;
    // The status of the last filter, path or builder: a builder failing for the last target
    // is reported together with what was returned before it.
    return kept;
}

CMPIStatus guarded(const traversal &t, const CMPIContext *ctx, const CMPIResult *rslt,
                   const CMPIObjectPath *cop) noexcept
{
    try {
        bool ended = false;
        CMPIStatus st = traverse(t, ctx, rslt, cop, &ended);
        // The QBX firmware identities hang off the computer system, after the profile's own
        // targets.
        int identities = 0;
        const CMPIStatus ist =
            identity_traverse({t.references, t.names, t.assocClass, t.resultClass, t.role,
                               t.resultRole, t.propertyList},
                              ctx, rslt, cop, &identities);
        if (ended || identities > 0)
            rslt->ft->returnDone(rslt);
        if (st.rc == CMPI_RC_OK && ist.rc != CMPI_RC_OK)
            st = ist;
        return st;
    } catch (...) {
        return make_status(CMPI_RC_ERR_FAILED);
    }
}

} // namespace

CMPIStatus FirmwareUpdateAssociators(CMPIAssociationMI *, const CMPIContext *ctx,
                                     const CMPIResult *rslt, const CMPIObjectPath *cop,
                                     const char *assocClass, const char *resultClass,
                                     const char *role, const char *resultRole,
                                     const char **propertyList) noexcept
{
    return guarded({false, false, assocClass, resultClass, role, resultRole, propertyList}, ctx,
                   rslt, cop);
}

CMPIStatus FirmwareUpdateAssociatorNames(CMPIAssociationMI *, const CMPIContext *ctx,
                                         const CMPIResult *rslt, const CMPIObjectPath *cop,
                                         const char *assocClass, const char *resultClass,
                                         const char *role, const char *resultRole) noexcept
{
    return guarded({false, true, assocClass, resultClass, role, resultRole, nullptr}, ctx, rslt,
                   cop);
}

CMPIStatus FirmwareUpdateReferences(CMPIAssociationMI *, const CMPIContext *ctx,
                                    const CMPIResult *rslt, const CMPIObjectPath *cop,
                                    const char *assocClass, const char *role,
                                    const char **propertyList) noexcept
{
    return guarded({true, false, assocClass, nullptr, role, nullptr, propertyList}, ctx, rslt, cop);
}

CMPIStatus FirmwareUpdateReferenceNames(CMPIAssociationMI *, const CMPIContext *ctx,
                                        const CMPIResult *rslt, const CMPIObjectPath *cop,
                                        const char *assocClass, const char *role) noexcept
{
    return guarded({true, true, assocClass, nullptr, role, nullptr, nullptr}, ctx, rslt, cop);
}
