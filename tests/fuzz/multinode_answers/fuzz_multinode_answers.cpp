// The whole multi-node discovery against a QBX whose answers (scalability, local node,
// descriptor chunks, each node's own questions) come from the input, one after the other.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../answer_device.h"
#include "../quiet_stdout.h"
#include "../sandbox.h"
#include "multinode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fwfuzz::quiet_stdout();
    static fwfuzz::AnswerDevice device(fwfuzz::sandbox() + "/dev/ipmi0");
    device.reset(data, size);
    multinode_info nodes;
    memset(&nodes, 0, sizeof nodes);
    int rc = setup_multinode(&nodes);
    if (rc != 0 && rc != -1)
        std::abort();
    const complex_data &cx = nodes.parsed_complex;
    if (cx.complex_node_count > 0 && cx.node_list != nullptr)
        for (int i = 0; i < cx.complex_node_count; ++i)
            fwfuzz::check_terminated(cx.node_list[i].dev_path, sizeof cx.node_list[i].dev_path);
    clean_parsed_complex(&nodes);
    clean_parsed_complex(&nodes);
    return 0;
}
