#include "qbx/device_id.h"

#include <cstdio>

#include "ipmi.h"
#include "qbx/flash_wire.h"

namespace qbx_device_id {

namespace {

// The transport hands over at most this much; a longer answer is cut to it.
constexpr unsigned short answer_capacity = 272;

bool bcd_byte(unsigned char b, uint8_t *value)
{
    const unsigned hi = b >> 4, lo = b & 0x0F;
    if (hi > 9 || lo > 9)
        return false;
    *value = static_cast<uint8_t>(hi * 10 + lo);
    return true;
}

} // namespace

verdict decode(const unsigned char *resp, size_t len, device_id *out, unsigned char *code)
{
    if (resp == nullptr || len < 1)
        return verdict::short_answer;
    if (resp[0] != 0) {
        if (code != nullptr)
            *code = resp[0];
        return verdict::completion_code;
    }
    if (len < base_size || (len > base_size && len < full_size))
        return verdict::short_answer;
    device_id d;
    d.device_id = resp[1];
    d.device_revision = resp[2] & 0x0F;
    d.provides_sdrs = (resp[2] & 0x80) != 0;
    d.major = resp[3] & 0x7F;
    d.update_in_progress = (resp[3] & 0x80) != 0;
    if (!bcd_byte(resp[4], &d.minor))
        return verdict::bad_revision;
    d.ipmi_version = resp[5];
    d.additional_support = resp[6];
    d.manufacturer_id = (static_cast<uint32_t>(resp[7]) | (static_cast<uint32_t>(resp[8]) << 8) |
                         (static_cast<uint32_t>(resp[9] & 0x0F) << 16));
    d.product_id = static_cast<uint16_t>(resp[10] | (resp[11] << 8));
    if (len >= full_size) {
        d.has_aux = true;
        for (int i = 0; i < 4; ++i)
            d.aux[i] = resp[12 + i];
    }
    *out = d;
    return verdict::ok;
}

std::string version_text(const device_id &d)
{
    char buf[24];
    if (d.has_aux)
        snprintf(buf, sizeof buf, "%u.%02u.%u", d.major, d.minor, d.aux[0]);
    else
        snprintf(buf, sizeof buf, "%u.%02u", d.major, d.minor);
    return buf;
}

read_result read(const char *device_path)
{
    read_result r;
    ipmi_device dev;
    const char *path = device_path != nullptr ? device_path : "";
    if (!dev.open(path)) {
        r.error = std::string("IPMI device ") + path + " did not open";
        return r;
    }
    unsigned char resp[answer_capacity] = {};
    unsigned short len = sizeof resp;
    if (send_kcs_IPMI_command(dev.fd(), cmd, nullptr, 0, resp, &len, netfn) != 0) {
        r.error = std::string("no answer to Get Device ID from ") + path;
        return r;
    }
    unsigned char cc = 0;
    char text[96];
    switch (decode(resp, len, &r.id, &cc)) {
    case verdict::ok: r.ok = true; return r;
    case verdict::completion_code:
        snprintf(text, sizeof text, "Get Device ID refused by %s: completion code 0x%02x", path,
                 cc);
        break;
    case verdict::short_answer:
        snprintf(text, sizeof text, "short answer to Get Device ID from %s (%u bytes)", path,
                 static_cast<unsigned>(len));
        break;
    case verdict::bad_revision:
        snprintf(text, sizeof text, "bad firmware revision in Get Device ID from %s (0x%02x)", path,
                 resp[4]);
        break;
    }
    r.error = text;
    return r;
}

int read_controller_type(const char *device_path)
{
    ipmi_device dev;
    if (!dev.open(device_path != nullptr ? device_path : ""))
        return -1;
    unsigned char resp[QBX_FLASH_MSG_SIZE] = {};
    unsigned short len = sizeof resp;
    if (send_kcs_IPMI_command(dev.fd(), qbx_wire::bmc_type_cmd, nullptr, 0, resp, &len,
                              qbx_wire::flash_netfn) != 0)
        return -1;
    return qbx_wire::decode_bmc_type(resp, len);
}

} // namespace qbx_device_id
