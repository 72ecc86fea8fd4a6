// The IPMI transport fed hostile messages: a wrong message id, receive type, network function
// or command, any length, several at once for one request. Whatever it takes as the answer fits
// the caller's buffer.
//
// Input: byte 0 the caller's capacity, then messages of six header bytes (receive type, message
// id offset, network function, command, flags, length) and that many data bytes. Flag bit 0
// keeps the request's own message id; bit 1 the right network function; bit 2 the command.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../sandbox.h"
#include "fake_bmc.h"
#include "ipmi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fwfuzz::sandbox();
    setenv("FWUPDATE_TIME_SCALE", "0.000001", 1);
    const unsigned short capacity = data[0];
    std::vector<fwtest::BmcReply> replies;
    for (size_t p = 1; p + 6 <= size && replies.size() < 16;) {
        const uint8_t *h = data + p;
        size_t n = std::min<size_t>(h[5], size - p - 6);
        fwtest::BmcReply r = fwtest::reply(std::vector<unsigned char>(h + 6, h + 6 + n));
        r.recv_type = h[0] % 4;
        if ((h[4] & 1) == 0)
            r.msgid = 22444 + static_cast<int8_t>(h[1]);
        if ((h[4] & 2) == 0)
            r.netfn = h[2];
        if ((h[4] & 4) == 0)
            r.cmd = h[3];
        replies.push_back(r);
        p += 6 + n;
    }
    fwtest::FakeBmc bmc;
    bmc.add_device(fwfuzz::sandbox() + "/dev/ipmi0",
                   [&](const fwtest::BmcRequest &) { return replies; });
    int fd = connect_ipmi("/dev/ipmi0");
    if (fd < 0)
        std::abort();
    unsigned char request[] = {0x01, 0x02};
    std::unique_ptr<unsigned char[]> response(new unsigned char[capacity > 0 ? capacity : 1]);
    unsigned short len = capacity;
    if (send_kcs_IPMI_command(fd, 0xF0, request, sizeof request, response.get(), &len, 0x3A) == 0 &&
        len > capacity)
        std::abort();
    disconnect_ipmi(fd);
    return 0;
}
