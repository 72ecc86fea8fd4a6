// The QBX's "reset_required" and "reset_delay" answers (and the ready wait before the delay),
// from a fake QBX whose answers come from the input.
#include <cstdint>
#include <cstdlib>

#include "../answer_device.h"
#include "clock.h"
#include "../sandbox.h"
#include "qbx/qbx_flash.h"
#include "activation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    static fwfuzz::AnswerDevice device(fwfuzz::sandbox() + "/dev/ipmi0");
    device.reset(data + 1, size - 1);
    // The ready wait polls with pauses: on a virtual clock they take no time at all (a real
    // sleep, however short, costs the timer's slack, tens of microseconds).
    fw::clock::ScopedVirtualClock instant;
    if (connect_kcs("/dev/ipmi0") != 0)
        std::abort();
    char fw_type[] = "qbx2";
    if (data[0] % 2 == 0) {
        int needed = firmware_reboot_needed(1);
        if (needed > 1)
            std::abort();
    } else if (firmware_reboot_delay(1, fw_type) <= 0) {
        std::abort();
    }
    disconnect_kcs();
    return 0;
}
