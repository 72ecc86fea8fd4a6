// The exported entry point: the node 0 device from the mapping table, one request over the
// IPMI transport, the answer written into the caller's buffer.
#include <cstring>
#include <string>

#include "cimfwupdate.h"
#include "fw_type_list.h"
#include "ipmi.h"

namespace {

using namespace fw::support;

// The transport delivers at most this many bytes, completion code first.
constexpr unsigned short answer_capacity = 272;
constexpr size_t request_capacity = 64;

class device {
public:
    explicit device(const char *path) : fd_(connect_ipmi(path)) {}
    ~device() { disconnect_ipmi(fd_); }
    device(const device &) = delete;
    device &operator=(const device &) = delete;
    bool open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

int query(const MappingTable &table, std::string &list)
{
    if (table.nodeNumber < 1)
        return query_no_device;
    const char *path = table.records[0].DevPath;
    if (path == nullptr || path[0] == '\0')
        return query_no_device;
    device dev(path);
    if (!dev.open())
        return query_no_device;

    unsigned char request[request_capacity];
    const size_t request_len = build_supported_types_request(request, sizeof request);
    unsigned char answer[answer_capacity] = {};
    unsigned short answer_len = sizeof answer;
    if (send_kcs_IPMI_command(dev.fd(), cmd_flash_manager, request,
                              static_cast<unsigned short>(request_len), answer, &answer_len,
                              netfn_oem) != 0)
        return query_no_answer;
    return read_supported_types_answer(answer, answer_len, list);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int
get_qbx_support_fw_type(MappingTable *tablep, char *buf, int size) noexcept
{
    if (buf == nullptr || size < 1)
        return query_bad_arguments;
    buf[0] = '\0';
    if (tablep == nullptr)
        return query_bad_arguments;
    try {
        std::string list;
        const int names = query(*tablep, list);
        if (names < 0)
            return names;
        if (list.size() >= static_cast<size_t>(size))
            return query_does_not_fit;
        std::memcpy(buf, list.c_str(), list.size() + 1);
        return names;
    } catch (...) {
        // Only an allocation can throw; the buffer stays empty.
        buf[0] = '\0';
        return query_bad_arguments;
    }
}
