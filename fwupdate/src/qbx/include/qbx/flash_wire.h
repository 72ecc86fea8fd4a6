// Encoding of flash-manager requests and decoding of the QBX's answers, kept free of I/O so
// that every byte can be checked directly.
#pragma once

#include <cstddef>

#include "qbx/qbx_flash.h"

namespace qbx_wire {

inline constexpr unsigned char flash_netfn = 0x3A;
inline constexpr unsigned char flash_cmd = 0xF0;
inline constexpr unsigned char bmc_type_cmd = 0xC1;
inline constexpr int max_string_item = 127;

// A flash-manager request being built. Any item that would make it longer than 128 bytes, or a
// string item over 127 characters, spoils it: ok() turns false and it must not be sent.
class request {
public:
    explicit request(unsigned char opcode);
    void add_dword(unsigned int value);
    void add_string(const char *text);
    void add_bytes(const unsigned char *bytes, int count);
    bool ok() const { return ok_; }
    unsigned char *data() { return buf_; }
    unsigned short size() const { return static_cast<unsigned short>(used_); }

private:
    bool fits(int item_bytes);
    void finish_item(int written);
    // One spare byte for the terminator that the string builder writes after its characters.
    unsigned char buf_[QBX_FLASH_MSG_SIZE + 1] = {};
    int used_ = 4;
    bool ok_ = true;
};

// How an answer stands under the rules shared by all operations.
enum class verdict {
    accepted,      // completion code 0 and flags bit 0 set: take the data
    not_completed, // non-zero completion code: result 0, no output
    refused,       // flags bit 0 clear, or too short to hold its header: result -2
};
verdict judge(const unsigned char *resp, size_t len);

// Field readers of accepted answers; false when the answer is too short for the field.
bool read_handle(const unsigned char *resp, size_t len, unsigned int *handle);
bool read_status(const unsigned char *resp, size_t len, flash_state *status);
bool read_api_version(const unsigned char *resp, size_t len, qbx_flash_mgr_api_version *v);
// The characters of the first item, as many as its header says and the answer holds, at most
// `cap` of them; returns the count (0 when the answer holds no item).
int read_first_string(const unsigned char *resp, size_t len, char *out, size_t cap);

// Controller type from an answer to 0x3A/0xC1: 1, 2 or 0; -1 for a failed or short answer.
int decode_bmc_type(const unsigned char *resp, size_t len);

// True when `text` contains "yes" in any case.
bool says_yes(const char *text);

// The FPGA activation query and its answer.
inline constexpr unsigned char fpga_cmd = 0xC4;
inline constexpr char fpga_path[] = "/v2/zylc/dm/fw/fpga/activation_required";
inline constexpr int fpga_request_size = 43;
inline constexpr int fpga_response_size = 56;
int build_fpga_request(unsigned char *out, size_t cap);

enum class fpga_verdict { string, failed_code, bad_status, not_string, too_long };
struct fpga_answer {
    fpga_verdict verdict = fpga_verdict::failed_code;
    int payload_size = 0;
    int string_length = 0;
    char value[4] = {}; // the first three characters at most, terminated
};
fpga_answer decode_fpga_answer(const unsigned char *resp, size_t len);

} // namespace qbx_wire
