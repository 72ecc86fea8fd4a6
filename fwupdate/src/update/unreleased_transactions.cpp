/*
 * Keeps a process-wide list of flash transactions still to be ended, each stored with the path
 * kcs_device_path() gave at that moment. A later release call takes out the entries of the current
 * device and cancels, closes and destroys them one by one.
 */
#include "update/unreleased_transactions.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "debug_log.h"
#include "qbx/qbx_flash.h"

namespace {

constexpr unsigned teardown_pause_s = 10;

struct unreleased {
    std::string device;
    unsigned int handle;
};

std::mutex unreleased_mutex;
std::vector<unreleased> unreleased_list;

} // namespace

void remember_unreleased_transaction(unsigned int handle)
{
    if (handle == QBX_FLASH_NO_HANDLE)
        return;
    std::lock_guard<std::mutex> lock(unreleased_mutex);
    unreleased_list.push_back({kcs_device_path(), handle});
    fw_log(FW_ERROR, "Fwupdate : transaction 0x%x not released by the QBX, ended at the next run",
           handle);
}

int release_unreleased_transactions()
{
    std::vector<unsigned int> mine;
    {
        // The lock covers only the list work. Teardown sleeps 20 seconds per handle, so three
        // handles take a minute, during which other threads can still add entries.
        std::lock_guard<std::mutex> lock(unreleased_mutex);
        const std::string device = kcs_device_path();
        auto of_device = [&](const unreleased &u) { return u.device == device; };
        for (const auto &u : unreleased_list)
            if (of_device(u))
                mine.push_back(u.handle);
        unreleased_list.erase(
            std::remove_if(unreleased_list.begin(), unreleased_list.end(), of_device),
            unreleased_list.end());
    }
    for (unsigned int handle : mine) {
        cancel_ipmi_transaction(handle);
        fw::clock::sleep_seconds(teardown_pause_s);
        close_ipmi_transaction(handle);
        fw::clock::sleep_seconds(teardown_pause_s);
        // destroy takes the handle by pointer; the copy keeps the original value for the log line.
        unsigned int h = handle;
        const int rc = destroy_ipmi_transaction(&h);
        fw_log(rc == qbx_flash_ok ? FW_DEBUG : FW_ERROR,
               "Fwupdate : earlier transaction 0x%x ended, rc=%d", handle, rc);
    }
    // Counts the handles tried, including those whose destroy returned an error.
    return static_cast<int>(mine.size());
}
