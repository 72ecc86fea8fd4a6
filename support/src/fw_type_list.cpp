#include "fw_type_list.h"

#include <cstring>

namespace fw::support {

namespace {

constexpr size_t flash_header = 4; // opcode, flags, rc, length
constexpr unsigned char flag_accepted = 0x01;
constexpr unsigned char item_string = 0x80;
constexpr unsigned char item_string_length = 0x7F;

} // namespace

size_t build_supported_types_request(unsigned char *out, size_t capacity)
{
    const size_t name_len = std::strlen(supported_types_item);
    const size_t total = flash_header + 1 + name_len;
    if (out == nullptr || total > capacity)
        return 0;
    out[0] = op_get_application_information;
    out[1] = 0;
    out[2] = 0;
    out[3] = static_cast<unsigned char>(1 + name_len);
    out[4] = static_cast<unsigned char>(item_string | name_len);
    std::memcpy(out + 5, supported_types_item, name_len);
    return total;
}

int read_supported_types_answer(const unsigned char *answer, size_t length, std::string &list)
{
    list.clear();
    if (answer == nullptr || length < 1)
        return query_bad_answer;
    if (answer[0] != 0)
        return query_refused;
    if (length < 1 + flash_header)
        return query_bad_answer;
    if ((answer[2] & flag_accepted) == 0)
        return query_refused;
    const size_t payload_len = answer[4];
    const unsigned char *payload = answer + 1 + flash_header;
    // An answer cut short by the transport is not a shorter list.
    if (payload_len > length - 1 - flash_header)
        return query_bad_answer;

    int names = 0;
    size_t pos = 0;
    while (pos < payload_len) {
        const unsigned char header = payload[pos++];
        if ((header & item_string) == 0)
            return query_bad_answer;
        const size_t n = header & item_string_length;
        if (n > payload_len - pos)
            return query_bad_answer;
        const char *name = reinterpret_cast<const char *>(payload + pos);
        // ';' ends a name in the provider's reading and a zero byte ends the text: either
        // inside a name would change the list.
        if (std::memchr(name, ';', n) != nullptr || std::memchr(name, '\0', n) != nullptr)
            return query_bad_answer;
        list.append(name, n);
        list.push_back(';');
        pos += n;
        ++names;
    }
    return names;
}

} // namespace fw::support
