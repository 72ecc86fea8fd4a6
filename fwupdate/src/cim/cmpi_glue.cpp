/*
 * Wraps the broker's function tables so that method code can read arguments, build statuses and
 * deliver results. The typed readers go through present_arg, then check the type before touching
 * the value union, and write their output only on success. make_status merely drops its message
 * when _broker is null, but job_reference needs it set.
 */
#include "cim/cmpi_glue.h"

#include "cim/broker.h"

namespace {

constexpr CMPIUint16 INSTALL_SYNCHRONOUS = 32768;
constexpr CMPIUint16 INSTALL_ASYNCHRONOUS = 32769;

// The argument's data when it is present and has a value.
bool present_arg(const CMPIArgs *in, const char *name, CMPIData *out)
{
    if (in == nullptr || in->ft == nullptr)
        return false;
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    CMPIData d = in->ft->getArg(in, name, &rc);
    // Absence can show in the return code or in the state bits, so both are tested.
    if (rc.rc != CMPI_RC_OK || (d.state & (CMPI_nullValue | CMPI_notFound)) != 0)
        return false;
    *out = d;
    return true;
}

} // namespace

CMPIStatus make_status(CMPIrc rc, const char *message)
{
    CMPIStatus st = {rc, nullptr};
    if (message != nullptr && _broker != nullptr)
        st.msg = _broker->eft->newString(_broker, message, nullptr);
    return st;
}

const char *string_chars(const CMPIString *s)
{
    if (s == nullptr || s->ft == nullptr)
        return nullptr;
    return s->ft->getCharPtr(s, nullptr);
}

// The text is not copied: the pointer leads into the argument's string and lasts no longer than
// it.
bool arg_chars(const CMPIArgs *in, const char *name, const char **value)
{
    CMPIData d;
    if (!present_arg(in, name, &d) || d.type != CMPI_string)
        return false;
    const char *s = string_chars(d.value.string);
    if (s == nullptr)
        return false;
    *value = s;
    return true;
}

bool arg_uint8(const CMPIArgs *in, const char *name, uint8_t *value)
{
    CMPIData d;
    if (!present_arg(in, name, &d) || d.type != CMPI_uint8)
        return false;
    *value = d.value.uint8;
    return true;
}

bool arg_uint32(const CMPIArgs *in, const char *name, uint32_t *value)
{
    CMPIData d;
    if (!present_arg(in, name, &d) || d.type != CMPI_uint32)
        return false;
    *value = d.value.uint32;
    return true;
}

install_options read_install_options(const CMPIArgs *in)
{
    install_options o;
    CMPIData d;
    if (!present_arg(in, "InstallOptions", &d) || d.type != CMPI_uint16A)
        return o;
    // Set before the elements are read, so an empty array still counts as given. invoke_get_ffdc
    // then runs synchronously, whereas a missing argument makes it start a job.
    o.is_uint16_array = true;
    const CMPIArray *a = d.value.array;
    if (a == nullptr || a->ft == nullptr)
        return o;
    CMPICount n = a->ft->getSize(a, nullptr);
    for (CMPICount i = 0; i < n; ++i) {
        CMPIStatus rc = {CMPI_RC_OK, nullptr};
        CMPIData e = a->ft->getElementAt(a, i, &rc);
        if (rc.rc != CMPI_RC_OK || (e.state & CMPI_nullValue) != 0)
            continue; // only the elements that can be read count
        // Other values are ignored and duplicates change nothing; {32768, 32769} sets both flags,
        // which invoke_get_ffdc refuses.
        if (e.value.uint16 == INSTALL_SYNCHRONOUS)
            o.synchronous = true;
        else if (e.value.uint16 == INSTALL_ASYNCHRONOUS)
            o.asynchronous = true;
    }
    return o;
}

void return_uint32(const CMPIResult *rslt, uint32_t value)
{
    if (rslt == nullptr)
        return;
    CMPIValue v;
    v.uint32 = value;
    rslt->ft->returnData(rslt, &v, CMPI_uint32);
    // Nothing more can be returned after this, so a method calls the helper once, on failure paths
    // too.
    rslt->ft->returnDone(rslt);
}

CMPIObjectPath *job_reference(const CMPIObjectPath *ref, const char *instance_id)
{
    const char *ns = string_chars(ref->ft->getNameSpace(ref, nullptr));
    CMPIObjectPath *op =
        _broker->eft->newObjectPath(_broker, ns != nullptr ? ns : "", "ZYL_ConcreteJob", nullptr);
    if (op == nullptr)
        return nullptr;
    // As CMPI_chars requires, the pointer itself is passed, cast.
    op->ft->addKey(op, "InstanceID", reinterpret_cast<const CMPIValue *>(instance_id), CMPI_chars);
    return op;
}
