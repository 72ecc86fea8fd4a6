// A fake QBX answering each request with the next answer cut from the fuzz input: a length
// byte, then that many bytes (completion code first); silent once the input is used up.
#pragma once

#include <algorithm>
#include <memory>
#include <cstdint>
#include <vector>

#include "fake_bmc.h"

namespace fwfuzz {

inline fwtest::BmcHandler answers_from(const uint8_t *data, size_t size)
{
    auto pos = std::make_shared<size_t>(0);
    return [=](const fwtest::BmcRequest &) {
        size_t &p = *pos;
        if (p >= size)
            return std::vector<fwtest::BmcReply>{};
        size_t n = std::min<size_t>(data[p], size - p - 1);
        std::vector<fwtest::BmcReply> out(1);
        out[0].data.assign(data + p + 1, data + p + 1 + n);
        p += 1 + n;
        return out;
    };
}

} // namespace fwfuzz
