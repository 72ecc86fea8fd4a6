// IPMI Get Device ID (network function App, command 0x01): what the QBX says about itself,
// above all the firmware revision it runs. The decoder is free of I/O so that every answer can
// be checked byte for byte; the read goes through the IPMI transport with its checks and its
// time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbx_device_id {

inline constexpr unsigned char netfn = 0x06;
inline constexpr unsigned char cmd = 0x01;
// Completion code and the eleven mandatory bytes; the auxiliary revision adds four.
inline constexpr size_t base_size = 12;
inline constexpr size_t full_size = 16;

struct device_id {
    uint8_t device_id = 0;
    uint8_t device_revision = 0;     // bits 3:0 of the answer's byte
    bool provides_sdrs = false;      // bit 7 of the device revision byte
    uint8_t major = 0;               // firmware revision 1, bits 6:0
    bool update_in_progress = false; // bit 7 of firmware revision 1 (the "device available" bit)
    uint8_t minor = 0;               // firmware revision 2, decoded from BCD: 0..99
    uint8_t ipmi_version = 0;        // as sent: BCD, minor digit in bits 7:4, major in 3:0
    uint8_t additional_support = 0;
    uint32_t manufacturer_id = 0; // 20-bit IANA enterprise number
    uint16_t product_id = 0;
    bool has_aux = false;
    uint8_t aux[4] = {};
};

enum class verdict {
    ok,
    short_answer,    // fewer bytes than the mandatory fields, or a cut auxiliary revision
    completion_code, // the QBX refused the request: *code holds its completion code
    bad_revision,    // the minor revision is not two BCD digits
};

// Decodes an answer (completion code first) of `len` bytes. Bytes past the auxiliary revision
// are ignored, as the driver may hand over padding.
verdict decode(const unsigned char *resp, size_t len, device_id *out, unsigned char *code);

// "major.minor" with the minor in two digits, then ".aux0" when the answer holds the auxiliary
// revision: "1.02", "1.02.3".
std::string version_text(const device_id &d);

// What a failed read says, for logs and CIM errors: "no answer", "completion code 0xc1",
// "short answer (5 bytes)", ...
struct read_result {
    bool ok = false;
    device_id id;
    std::string error;
};

// One Get Device ID on the IPMI device node at `device_path` (opened and closed here, apart
// from the descriptor the update uses), within the transport's time limit.
read_result read(const char *device_path);

// The controller type (1 QBXv1, 2 QBXv2, 0 other, -1 no usable answer) asked on the same
// kind of private connection.
int read_controller_type(const char *device_path);

} // namespace qbx_device_id
