/*
 * Lays requests out in a byte buffer and picks answers apart by fixed offsets. A request begins
 * with a four-byte header; each item then has to pass fits() before a payload builder writes it
 * and finish_item() moves the end on. One item that fails spoils the request for good, so callers
 * add all items and test ok() once before sending. For answers judge() comes first, because the
 * field readers check only the length. The controller-type and FPGA answers have layouts of their
 * own, and their decoders test the completion code themselves.
 */
#include "qbx/flash_wire.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

int build_dword_payload(unsigned char *payload, unsigned int *data, int len)
{
    // The low four bits hold the byte count, so one dword gives 0x44 and three are the most that
    // fit: four would give 16 & 0x0F = 0.
    payload[0] = static_cast<unsigned char>(0x40 | ((4 * len) & 0x0F));
    unsigned char *p = payload + 1;
    for (int i = 0; i < len; ++i) {
        // Most significant byte first, whatever the host order.
        *p++ = static_cast<unsigned char>(data[i] >> 24);
        *p++ = static_cast<unsigned char>(data[i] >> 16);
        *p++ = static_cast<unsigned char>(data[i] >> 8);
        *p++ = static_cast<unsigned char>(data[i]);
    }
    return 4 * len + 1;
}

int build_byte_payload(unsigned char *payload, unsigned char *data, int len)
{
    payload[0] = static_cast<unsigned char>(0x10 | (len & 0x0F));
    if (len > 0)
        std::memcpy(payload + 1, data, static_cast<size_t>(len));
    return len + 1;
}

int build_string_payload(unsigned char *payload, const char *data)
{
    int n = static_cast<int>(std::strlen(data));
    payload[0] = static_cast<unsigned char>(0x80 | (n & 0x7F));
    std::memcpy(payload + 1, data, static_cast<size_t>(n));
    // The terminator is left out of the returned count, so the next item overwrites it: "VAVADU"
    // starts with 0x86 and returns 7.
    payload[n + 1] = 0;
    return n + 1;
}

namespace qbx_wire {

request::request(unsigned char opcode)
{
    buf_[0] = opcode;
}

bool request::fits(int item_bytes)
{
    // ok_ never goes back to true; otherwise a later, shorter item could still fit and the message
    // would go out with one missing from its middle.
    if (!ok_ || item_bytes > QBX_FLASH_MSG_SIZE - used_)
        ok_ = false;
    return ok_;
}

void request::finish_item(int written)
{
    used_ += written;
    // The length byte leaves out the header: one dword brings used_ to 9 and this byte to 5.
    // Updating it after each item means a request needs no closing step.
    buf_[3] = static_cast<unsigned char>(used_ - 4);
}

void request::add_dword(unsigned int value)
{
    if (fits(5))
        finish_item(build_dword_payload(buf_ + used_, &value, 1));
}

void request::add_string(const char *text)
{
    if (text == nullptr) {
        ok_ = false;
        return;
    }
    size_t n = std::strlen(text);
    // Seven header bits hold the length. The message size is the tighter bound, as fits() leaves
    // room for 123 characters at most, after the message header and the item's own.
    if (n > static_cast<size_t>(max_string_item)) {
        ok_ = false;
        return;
    }
    if (fits(static_cast<int>(n) + 1))
        finish_item(build_string_payload(buf_ + used_, text));
}

void request::add_bytes(const unsigned char *bytes, int count)
{
    if (count < 0 || count > 15) {
        ok_ = false;
        return;
    }
    if (fits(count + 1))
        finish_item(build_byte_payload(buf_ + used_, const_cast<unsigned char *>(bytes), count));
}

// Answer layout: completion code, then the message: opcode, flags, rc, length, items.
namespace {
constexpr size_t at_flags = 2;
constexpr size_t at_first_header = 5;
constexpr size_t at_first_body = 6;
} // namespace

verdict judge(const unsigned char *resp, size_t len)
{
    if (len < 1)
        return verdict::refused;
    // A non-zero code settles the matter even in a one-byte answer; the flags count only after a
    // zero code.
    if (resp[0] != 0)
        return verdict::not_completed;
    if (len <= at_flags || (resp[at_flags] & 0x01) == 0)
        return verdict::refused;
    return verdict::accepted;
}

bool read_handle(const unsigned char *resp, size_t len, unsigned int *handle)
{
    if (len < at_first_body + 4)
        return false;
    const unsigned char *b = resp + at_first_body;
    *handle = (static_cast<unsigned int>(b[0]) << 24) | (static_cast<unsigned int>(b[1]) << 16) |
              (static_cast<unsigned int>(b[2]) << 8) | static_cast<unsigned int>(b[3]);
    return true;
}

bool read_status(const unsigned char *resp, size_t len, flash_state *status)
{
    if (len < at_first_body + 4)
        return false;
    const unsigned char *b = resp + at_first_body;
    status->status = static_cast<qbx_flash_states>(b[0]);
    status->last_error = static_cast<qbx_flash_errors>(b[1]);
    status->progress = b[2];
    status->previous_state = static_cast<qbx_flash_states>(b[3]);
    return true;
}

bool read_api_version(const unsigned char *resp, size_t len, qbx_flash_mgr_api_version *v)
{
    if (len < at_first_body + 2)
        return false;
    v->major = resp[at_first_body];
    v->minor = resp[at_first_body + 1];
    return true;
}

int read_first_string(const unsigned char *resp, size_t len, char *out, size_t cap)
{
    // No item at all reads as an empty string, as from the zero-filled buffer.
    if (len <= at_first_header)
        return 0;
    size_t n = resp[at_first_header] & 0x7F;
    // len is at least 6 here, so the subtraction cannot wrap. Header 0x85 in a 9-byte answer asks
    // for 5 characters, but only 3 arrived and 3 are copied. No terminator is added.
    n = std::min(n, len - at_first_body);
    n = std::min(n, cap);
    if (n > 0)
        std::memcpy(out, resp + at_first_body, n);
    return static_cast<int>(n);
}

int decode_bmc_type(const unsigned char *resp, size_t len)
{
    if (len < 3 || resp[0] != 0)
        return -1;
    // Tested before the other bit, so an answer with both bits set is type 2.
    if (resp[2] & 0x01)
        return 2;
    if (resp[1] & 0x80)
        return 1;
    return 0;
}

bool says_yes(const char *text)
{
    for (const char *p = text; p[0] != '\0'; ++p) {
        if (std::tolower(static_cast<unsigned char>(p[0])) == 'y' && p[1] != '\0' &&
            std::tolower(static_cast<unsigned char>(p[1])) == 'e' && p[2] != '\0' &&
            std::tolower(static_cast<unsigned char>(p[2])) == 's')
            return true;
    }
    return false;
}

int build_fpga_request(unsigned char *out, size_t cap)
{
    char path[40];
    int n = std::snprintf(path, sizeof path, "%s", fpga_path);
    // snprintf returns the uncut length, so 40 or more would mean a cut path. The present path has
    // 39 characters, which gives a total of 43 and the item header 0xA7.
    if (n < 0 || static_cast<size_t>(n) >= sizeof path || cap < static_cast<size_t>(n) + 4)
        return -1;
    unsigned total = static_cast<unsigned>(n) + 4;
    out[0] = 0x00;
    out[1] = static_cast<unsigned char>(total >> 8);
    out[2] = static_cast<unsigned char>(total);
    out[3] = static_cast<unsigned char>(0x80 | n);
    std::memcpy(out + 4, path, static_cast<size_t>(n));
    return static_cast<int>(total);
}

fpga_answer decode_fpga_answer(const unsigned char *resp, size_t len)
{
    fpga_answer a;
    // Bytes the QBX did not send read as zero, as in the zero-filled buffer of the request.
    auto at = [&](size_t i) -> unsigned char { return i < len ? resp[i] : 0; };
    if (len < 1 || at(0) != 0) {
        a.verdict = fpga_verdict::failed_code;
        return a;
    }
    if (at(1) != 0) {
        a.verdict = fpga_verdict::bad_status;
        return a;
    }
    if ((at(4) & 0x80) == 0) {
        a.verdict = fpga_verdict::not_string;
        return a;
    }
    a.payload_size = (at(2) << 8) | at(3);
    a.string_length = at(4) & 0x7F;
    // Equal sizes are turned down too: size bytes 00 03 with header 0x83 give 3 and 3, and no text
    // is taken.
    if (a.string_length >= a.payload_size) {
        a.verdict = fpga_verdict::too_long;
        return a;
    }
    size_t n = std::min<size_t>(static_cast<size_t>(a.string_length), 3);
    for (size_t i = 0; i < n && 5 + i < len; ++i)
        a.value[i] = static_cast<char>(resp[5 + i]);
    a.verdict = fpga_verdict::string;
    return a;
}

} // namespace qbx_wire
