// The hypervisor's version file: the first line with its label, in the 200-byte buffer the
// exported function's callers give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../sandbox.h"
#include "host/host_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fwfuzz::put(VMK_VERSION_PATH, data, size);
    std::unique_ptr<char[]> version(new char[200]);
    memset(version.get(), 'X', 200);
    int rc = get_vmware_build(version.get());
    if (rc != 0 && rc != -1)
        std::abort();
    fwfuzz::check_terminated(version.get(), 200);
    size_t len = strlen(version.get());
    if (len > 199 || (len > 0 && version[len - 1] == '\n'))
        std::abort();
    // What it gives is the start of the file's first line.
    if (len > size || memcmp(version.get(), data, len) != 0)
        std::abort();
    bool labelled = size >= 17 && memcmp(data, "product-version =", 17) == 0 &&
                    memchr(data, '\n', 17) == nullptr && memchr(data, '\0', 17) == nullptr;
    if ((rc == 0) != labelled)
        std::abort();
    return 0;
}
