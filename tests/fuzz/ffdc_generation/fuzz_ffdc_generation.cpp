// The FFDC generation on node 0's QBX: the controller type, the generate answer and the
// collection status polls, from a fake QBX whose answers come from the input (one each, then
// silence). Whatever it answers, the wait is bounded (at most 60 status polls and 60 pauses of
// 50 s, or one of 240 s when there is no data), the generation is accepted only after a
// completion code of 0, and the type cell holds a controller type or 0.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../answer_device.h"
#include "../sandbox.h"
#include "clock.h"
#include "ffdc/ffdc.h"
#include "util_nic_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The FFDC directory's parent, as on a host (root's, not writable by others).
    static const bool made = [] {
        std::filesystem::create_directories(fwfuzz::sandbox() + "/var/tmp");
        return true;
    }();
    (void)made;
    fw::clock::ScopedVirtualClock clock;
    if (InitializeTable(&table) != 0)
        std::abort();
    snprintf(table.records[0].DevPath, MAPPING_FIELD_SIZE, "/dev/ipmi0");
    int cell = 0;
    platformtype = &cell;

    static fwfuzz::AnswerDevice device(fwfuzz::sandbox() + "/dev/ipmi0");
    device.reset(data, size);

    const int rc = initFFDCGeneration();
    platformtype = nullptr;

    int generates = 0, polls = 0;
    int generate_cc = -1;
    for (const auto &e : device.exchanges()) {
        if (e.netfn != 0x3A)
            continue;
        if (e.cmd == 0x49) {
            ++generates;
            generate_cc = e.cc;
        }
        polls += e.cmd == 0x4D;
    }
    if (generates != 1 || polls > 60 || device.open_fds() != 0)
        std::abort();
    if (cell < 0 || cell > 2)
        std::abort();
    const auto slept = clock->total_slept();
    if (slept > std::chrono::seconds(60 * 50 + 240))
        std::abort();
    // Polls follow only a generation the QBX accepted with a completion code of 0; then the
    // outcome is 0 unless the FFDC directory cannot be used.
    const bool accepted = generate_cc == 0;
    if ((rc == 0 && !accepted) || (polls > 0 && !accepted) || (rc != 0 && rc != -1))
        std::abort();
    return 0;
}
