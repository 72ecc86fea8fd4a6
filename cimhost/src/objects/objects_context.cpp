// CMPIContext (named entries) and CMPIResult (collects what a provider returns).
#include "objects.h"

namespace cimhost::detail {

ContextObj *as_context(const CMPIContext *p)
{
    return object_behind<ContextObj>(p, context_ft);
}

namespace {

CMPIStatus ctx_release(CMPIContext *c)
{
    return release_obj(as_context(c));
}

CMPIContext *ctx_clone(const CMPIContext *c, CMPIStatus *rc)
{
    ContextObj *o = checked(as_context(c), rc);
    if (!o)
        return nullptr;
    std::vector<NamedValue> entries;
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        entries = o->entries;
    }
    set_rc(rc, CMPI_RC_OK);
    return new_context(std::move(entries), true);
}

CMPIData ctx_get(const CMPIContext *c, const char *name, CMPIStatus *rc)
{
    ContextObj *o = checked(as_context(c), rc);
    if (!o)
        return not_found_data();
    Value found;
    bool have = false;
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        for (const auto &e : o->entries)
            if (name_equal(e.first, name)) {
                found = e.second;
                have = true;
                break;
            }
    }
    if (!have) {
        set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
        return not_found_data();
    }
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(found);
}

CMPIData ctx_get_at(const CMPIContext *c, CMPICount index, CMPIString **name, CMPIStatus *rc)
{
    ContextObj *o = checked(as_context(c), rc);
    if (name)
        *name = nullptr;
    if (!o)
        return not_found_data();
    NamedValue e;
    {
        std::lock_guard<std::mutex> lock(o->mutex);
        if (index >= o->entries.size()) {
            set_rc(rc, CMPI_RC_ERR_NO_SUCH_PROPERTY);
            return not_found_data();
        }
        e = o->entries[index];
    }
    if (name)
        *name = new_string(e.first);
    set_rc(rc, CMPI_RC_OK);
    return data_from_value(e.second);
}

CMPICount ctx_count(const CMPIContext *c, CMPIStatus *rc)
{
    ContextObj *o = checked(as_context(c), rc);
    if (!o)
        return 0;
    std::lock_guard<std::mutex> lock(o->mutex);
    set_rc(rc, CMPI_RC_OK);
    return static_cast<CMPICount>(o->entries.size());
}

CMPIStatus ctx_add(const CMPIContext *c, const char *name, const CMPIValue *value, CMPIType type)
{
    ContextObj *o = as_context(c);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    if (!name || !*name)
        return make_status(CMPI_RC_ERR_INVALID_PARAMETER);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    std::lock_guard<std::mutex> lock(o->mutex);
    for (auto &e : o->entries)
        if (name_equal(e.first, name)) {
            e.second = std::move(v);
            return make_status(CMPI_RC_OK);
        }
    o->entries.emplace_back(name, std::move(v));
    return make_status(CMPI_RC_OK);
}

} // namespace

CMPIContextFT context_ft = {200, ctx_release, ctx_clone, ctx_get, ctx_get_at, ctx_count, ctx_add};

CMPIContext *new_context(std::vector<NamedValue> entries, bool cloned)
{
    auto *o = new ContextObj;
    o->cmpi.hdl = o;
    o->cmpi.ft = &context_ft;
    o->entries = std::move(entries);
    o->attach_arena = nullptr;
    return reinterpret_cast<CMPIContext *>(place(o, cloned));
}

// ---- CMPIResult

namespace {

ResultObj *as_result(const CMPIResult *p)
{
    return object_behind<ResultObj>(p, result_ft);
}

// The result belongs to the call; a provider has nothing to release.
CMPIStatus res_release(CMPIResult *r)
{
    return make_status(as_result(r) ? CMPI_RC_OK : CMPI_RC_ERR_INVALID_HANDLE);
}

CMPIResult *res_clone(const CMPIResult *, CMPIStatus *rc)
{
    set_rc(rc, CMPI_RC_ERR_NOT_SUPPORTED);
    return nullptr;
}

CMPIStatus res_data(const CMPIResult *r, const CMPIValue *value, CMPIType type)
{
    ResultObj *o = as_result(r);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    CMPIrc rc;
    Value v = value_from_cmpi(value, type, &rc);
    if (rc != CMPI_RC_OK)
        return make_status(rc);
    std::lock_guard<std::mutex> lock(o->sink->mutex);
    o->sink->data.push_back(std::move(v));
    return make_status(CMPI_RC_OK);
}

CMPIStatus res_instance(const CMPIResult *r, const CMPIInstance *inst)
{
    ResultObj *o = as_result(r);
    InstanceObj *i = as_instance(inst);
    if (!o || !i)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(o->sink->mutex);
    o->sink->instances.push_back(i->result());
    return make_status(CMPI_RC_OK);
}

CMPIStatus res_path(const CMPIResult *r, const CMPIObjectPath *op)
{
    ResultObj *o = as_result(r);
    PathObj *p = as_path(op);
    if (!o || !p)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(o->sink->mutex);
    o->sink->paths.push_back(p->path);
    return make_status(CMPI_RC_OK);
}

CMPIStatus res_done(const CMPIResult *r)
{
    ResultObj *o = as_result(r);
    if (!o)
        return make_status(CMPI_RC_ERR_INVALID_HANDLE);
    std::lock_guard<std::mutex> lock(o->sink->mutex);
    ++o->sink->done;
    return make_status(CMPI_RC_OK);
}

CMPIStatus res_error(const CMPIResult *, const CMPIError *)
{
    return make_status(CMPI_RC_ERR_NOT_SUPPORTED);
}

} // namespace

CMPIResultFT result_ft = {200,          res_release, res_clone, res_data,
                          res_instance, res_path,    res_done,  res_error};

CMPIResult *new_result(ResultSink *sink)
{
    auto *o = new ResultObj{{nullptr, &result_ft}, sink, false};
    o->cmpi.hdl = o;
    return reinterpret_cast<CMPIResult *>(place(o, false));
}

} // namespace cimhost::detail
