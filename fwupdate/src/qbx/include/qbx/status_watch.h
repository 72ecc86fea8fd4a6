// Following a flash transaction by sampling its status at a fixed period: the loop shell of
// the watches over the upload and the flashing.
#pragma once

#include <optional>

#include "clock.h"
#include "qbx/qbx_flash.h"

namespace qbx_watch {

// What one sample decided: go on, or end the watch with a result.
using sample_result = std::optional<int>;
inline constexpr sample_result go_on = std::nullopt;

// Every `period`, one sample, until a sample ends the watch or `cycles` samples are spent;
// nullopt when the budget ran out.
template <typename Sample>
sample_result watch(fw::clock::duration period, int cycles, Sample &&sample)
{
    for (int cycle = 0; cycle < cycles; ++cycle) {
        fw::clock::sleep_for(period);
        if (sample_result r = sample())
            return r;
    }
    return go_on;
}

// Each watch keeps its status record across polls, starting from the state it expects: a
// query answered with a non-zero completion code leaves the record as it was, so the watch goes
// on from the last state received.
inline flash_state record_of(qbx_flash_states state, unsigned char progress)
{
    flash_state st{};
    st.status = state;
    st.progress = progress;
    return st;
}

} // namespace qbx_watch
