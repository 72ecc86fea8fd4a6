/*
 * Routes a method call from the broker to its handler by class name and then by exact method name.
 * Handlers that only yield an int share one path, which sends that int as the method's return
 * value; installation and FFDC collection get the result object and build their own answers. The
 * CMPI status tells whether the call was carried out, the return value how the handler fared.
 * Exceptions end at the entry point.
 */
#include "method_dispatch.h"

#include <cstring>

#include "cim/cmpi_glue.h"
#include "core/log_switch.h"
#include "debug_log.h"
#include "host/firewall.h"
#include "host/safelock.h"

namespace {

// A method whose handler takes no argument: result delivered, then the exit line (if any).
CMPIStatus simple_method(const CMPIResult *rslt, int (*handler)() noexcept, const char *exit_line)
{
    // A handler's failure is still a completed call: TurnOnLogFlag giving 1 is answered with
    // return value 1 and CMPI_RC_OK. A negative result wraps in the cast, so -1 would arrive as
    // 4294967295.
    int r = handler();
    return_uint32(rslt, static_cast<uint32_t>(r));
    if (exit_line != nullptr)
        fw_log_text(FW_DEBUG, exit_line);
    return make_status(CMPI_RC_OK);
}

CMPIStatus add_safelock(const CMPIResult *rslt, const CMPIArgs *in)
{
    // Start values for arguments that are not supplied: the reads are not checked here, and the
    // handler's result decides the answer.
    const char *name = nullptr;
    uint32_t timeout = 0;
    arg_chars(in, "processName", &name);
    arg_uint32(in, "timeout", &timeout);
    // The handler takes an int, so a timeout above 2147483647 turns negative in the cast.
    int r = AddSFCBSafelockFlag(static_cast<int>(timeout), name);
    return_uint32(rslt, static_cast<uint32_t>(r));
    // The name may still be null here, which %s must not be given.
    fw_log(FW_DEBUG,
           "fwupdate :Invoke AddSFCBSafelock, processname is %s, and timeout is %d exit\n",
           name != nullptr ? name : "", static_cast<int>(timeout));
    return make_status(CMPI_RC_OK);
}

CMPIStatus remove_safelock(const CMPIResult *rslt, const CMPIArgs *in)
{
    const char *name = nullptr;
    arg_chars(in, "processName", &name);
    int r = RemoveSFCBSafelockFlag(name);
    return_uint32(rslt, static_cast<uint32_t>(r));
    fw_log_text(FW_DEBUG, "fwupdate :Invoke RemoveSFCBSafelockFlag exit");
    return make_status(CMPI_RC_OK);
}

CMPIStatus dispatch(const CMPIResult *rslt, const CMPIObjectPath *ref, const char *method,
                    const CMPIArgs *in, CMPIArgs *out)
{
    // A missing object path gives a null class name, which is refused below like a foreign class.
    const char *cls = ref != nullptr ? string_chars(ref->ft->getClassName(ref, nullptr)) : nullptr;
    // Logged ahead of the class check, so calls that get refused leave a trace too.
    fw_log(FW_DEBUG, "Fwupdate :  FirmwareUpdateInvokeMethod, classname is %s, methodname is %s",
           cls != nullptr ? cls : "", method);

    // Checked before any method name, so no handler runs for another class. Nothing is put into
    // the result; the status alone carries the refusal, with the method's name as its message.
    if (cls == nullptr || strcmp(cls, SERVICE_CLASS) != 0)
        return make_status(CMPI_RC_ERR_METHOD_NOT_FOUND, method);

    if (strcmp(method, "InstallFromURI") == 0)
        return invoke_install_from_uri(rslt, ref, in, out);
    if (strcmp(method, "EnableEsxiFirewall") == 0) {
        fw_log_text(FW_DEBUG, "fwupdate :EnableEsxiFireWall enter");
        return simple_method(rslt, EnableEsxiFirewall, "fwupdate :EnableEsxiFireWall exit");
    }
    if (strcmp(method, "DisableEsxiFirewall") == 0)
        return simple_method(rslt, DisableEsxiFirewall, "fwupdate :DisableEsxiFireWall exit");
    if (strcmp(method, "GetEsxiFirewallStatus") == 0)
        return simple_method(rslt, GetEsxiFirewallStatus, "fwupdate :GetESXiFirewallStatus exit");
    if (strcmp(method, "TurnOnLogFlag") == 0)
        return simple_method(rslt, TurnOnLogFlag, "fwupdate :TurnOnLogFlag exit");
    if (strcmp(method, "TurnOffLogFlag") == 0)
        return simple_method(rslt, TurnOffLogFlag, "fwupdate :TurnOffLogFlag exit");
    // The null exit line means nothing is logged after this handler returns.
    if (strcmp(method, "RestartSFCB") == 0)
        return simple_method(rslt, restartSFCB, nullptr);
    if (strcmp(method, "RestartESXi") == 0)
        return simple_method(rslt, restartESXi, "fwupdate :Restart ESXi exit");
    if (strcmp(method, "AddSFCBSafelock") == 0)
        return add_safelock(rslt, in);
    if (strcmp(method, "RemoveSFCBSafelock") == 0)
        return remove_safelock(rslt, in);
    if (strcmp(method, "GetFFDC") == 0)
        return invoke_get_ffdc(rslt, ref, in, out);
    return make_status(CMPI_RC_ERR_METHOD_NOT_FOUND, method);
}

} // namespace

// The broker calls this through a C function table, and an exception leaving a noexcept function
// would end the process, so whatever is thrown below becomes CMPI_RC_ERR_FAILED.
CMPIStatus FirmwareUpdateInvokeMethod(CMPIMethodMI *, const CMPIContext *, const CMPIResult *rslt,
                                      const CMPIObjectPath *ref, const char *methodName,
                                      const CMPIArgs *in, CMPIArgs *out) noexcept
{
    try {
        // A null name becomes an empty one, which strcmp can take and no branch matches, so it
        // ends as method not found.
        return dispatch(rslt, ref, methodName != nullptr ? methodName : "", in, out);
    } catch (...) {
        return make_status(CMPI_RC_ERR_FAILED);
    }
}
