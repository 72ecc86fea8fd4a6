// The platform's support library, loaded the way a platform library is: by its installed path
// (under the root seam), for the one call, so that a missing or broken library fails that
// request and nothing else, and an installed or replaced one is used from the next request on.
#include <dlfcn.h>

#include "cimfwupdate.h"
#include "debug_log.h"
#include "model_support.h"
#include "owners.h"

namespace {

using fw_type_query = decltype(&get_qbx_support_fw_type);
constexpr const char SUPPORT_FUNCTION[] = "get_qbx_support_fw_type";

} // namespace

int fetch_supported_fw_types(MappingTable *tablep, char *buf, int size)
{
    fw::loaded_library lib(SUPPORT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    auto query = reinterpret_cast<fw_type_query>(lib.symbol(SUPPORT_FUNCTION));
    if (query == nullptr) {
        fw_log(FW_ERROR, "Fwupdate : make_inst cannot load %s from %s", SUPPORT_FUNCTION,
               SUPPORT_LIBRARY_PATH);
        return -1;
    }
    const int result = query(tablep, buf, size);
    if (result < 0)
        fw_log(FW_ERROR, "Fwupdate : make_inst %s fail %d.", SUPPORT_FUNCTION, result);
    return result;
}
