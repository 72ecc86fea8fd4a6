// The firmware-type query on the wire, without any I/O: the request to the flash manager and
// the reading of its answer into the text the provider expects.
#pragma once

#include <cstddef>
#include <string>

namespace fw::support {

enum query_result : int {
    query_bad_arguments = -1,
    query_no_device = -2,
    query_no_answer = -3,
    query_refused = -4,
    query_bad_answer = -5,
    query_does_not_fit = -6,
};

inline constexpr unsigned char netfn_oem = 0x3A;
inline constexpr unsigned char cmd_flash_manager = 0xF0;
inline constexpr unsigned char op_get_application_information = 22;
// The flash manager's application-information item that lists its firmware types.
inline constexpr const char supported_types_item[] = "supported_fw_types";

// The request data: flash message header (opcode, flags 0, rc 0, length) and one string item
// naming the item. Writes at most `capacity` bytes; the length, or 0 when it does not fit.
size_t build_supported_types_request(unsigned char *out, size_t capacity);

// Reads an answer (completion code first) into `list` as "name;name;...": the number of
// names, or a negative query_result (refused, bad answer).
int read_supported_types_answer(const unsigned char *answer, size_t length, std::string &list);

} // namespace fw::support
