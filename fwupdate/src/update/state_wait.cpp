#include "state_wait.h"

#include <chrono>

#include "clock.h"
#include "debug_log.h"

namespace {

constexpr auto poll_period = std::chrono::seconds(1);
constexpr auto reopen_pause = std::chrono::milliseconds(500);
// A controller that failed this many counted queries is given up on.
constexpr int max_counted_failures = 2;

} // namespace

int wait_for_state(unsigned int handler, qbx_flash_states preferred_state,
                   unsigned int milli_seconds, char *fw_type)
{
    flash_state snapshot{};
    int rc = get_flash_status(handler, &snapshot);

    // A transaction left completed by an earlier run goes back to ready when reopened.
    if (preferred_state == ready &&
        (snapshot.status == update_completed || snapshot.status == transfer_completed)) {
        open_ipmi_transaction(handler, fw_type, 0);
        fw::clock::sleep_for(reopen_pause);
        rc = get_flash_status(handler, &snapshot);
    }
    if (rc == qbx_flash_ok && snapshot.status == preferred_state)
        return qbx_flash_ok;

    int failedTransportCount = 0;
    for (unsigned int poll = 0; poll < milli_seconds; ++poll) {
        fw::clock::sleep_for(poll_period);
        if (rc != qbx_flash_ok)
            ++failedTransportCount;
        rc = get_flash_status(handler, &snapshot);
        if (rc == qbx_flash_ok && snapshot.status == preferred_state)
            return qbx_flash_ok;
        // The manager may finish flashing before it is ever seen updating.
        if (preferred_state == updating && rc == qbx_flash_ok &&
            snapshot.status == update_completed)
            return qbx_flash_ok;
        // The snapshot keeps the last state received, also after a failed query.
        if (snapshot.status == error)
            return qbx_flash_wait_state_error;
        if (failedTransportCount > max_counted_failures) {
            fw_log(FW_DEBUG, "Fwupdate : wait_for_state error failedTransportCount %d ",
                   failedTransportCount);
            return rc;
        }
    }
    return rc;
}
