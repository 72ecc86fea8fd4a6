// The complex descriptor parser on arbitrary bytes, and the chunked read on arbitrary answers.
//
// Input byte 0 chooses: even parses the rest as a descriptor; odd serves the rest as chunk
// answers, each one a length byte followed by that many answer bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../answer_device.h"
#include "ipmi.h"
#include "multinode.h"

namespace {

void parse(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> d(data, data + size);
    d.shrink_to_fit();
    complex_data cx{};
    int rc =
        parse_complex_descriptor(d.empty() ? nullptr : d.data(), static_cast<int>(d.size()), &cx);
    if (rc == 0 && cx.complex_node_count > 0 && cx.node_list == nullptr)
        std::abort(); // a count without its node list
    (void)num_nodes_in_partition(&cx, 0);
    std::free(cx.node_list);
}

void chunked_read(const uint8_t *data, size_t size)
{
    static const bool rooted = setenv("FWUPDATE_ROOT", "/nonexistent-fwfuzz", 1) == 0;
    static fwfuzz::AnswerDevice device("/nonexistent-fwfuzz/dev/ipmi0");
    if (!rooted)
        std::abort();
    device.reset(data, size);
    int fd = connect_ipmi("/dev/ipmi0");
    unsigned char *desc = nullptr;
    int len = -1;
    if (read_complex_descriptor(fd, &desc, &len) == 0) {
        parse(desc, static_cast<size_t>(len));
        std::free(desc);
    }
    disconnect_ipmi(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] % 2 == 0)
        parse(data + 1, size - 1);
    else
        chunked_read(data + 1, size - 1);
    return 0;
}
