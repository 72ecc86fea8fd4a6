// The Get Device ID decoder on arbitrary answers (completion code first), on an exact-size
// copy so that any read past the answer is caught.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qbx/device_id.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> exact(data, data + size);
    exact.shrink_to_fit();
    qbx_device_id::device_id d;
    unsigned char cc = 0;
    const auto v =
        qbx_device_id::decode(exact.empty() ? nullptr : exact.data(), exact.size(), &d, &cc);
    if (v == qbx_device_id::verdict::ok) {
        if (size < qbx_device_id::base_size || d.minor > 99 || d.major > 127 ||
            d.manufacturer_id > 0xFFFFF || d.has_aux != (size >= qbx_device_id::full_size))
            std::abort();
        if (qbx_device_id::version_text(d).size() > 11)
            std::abort();
    }
    if (v == qbx_device_id::verdict::completion_code && (size == 0 || cc != data[0] || cc == 0))
        std::abort();
    return 0;
}
