#include "activation.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "ssh/host_keys.h"
#include "state_wait.h"
#include "unreleased_transactions.h"

namespace {

constexpr unsigned teardown_pause_s = 10;
// A manager that refused a teardown step is given extra time before the next one.
constexpr unsigned refused_teardown_pause_s = 60;
constexpr unsigned activate_ready_polls = 20;
constexpr unsigned delay_ready_polls = 30;
constexpr int default_reboot_delay_s = 360;
constexpr int initial_reboot_delay_s = 600;
constexpr auto device_open_pause = std::chrono::milliseconds(100);
constexpr int activation_tries = 6;
constexpr int down_wait_passes = 61;
constexpr unsigned down_wait_pause_s = 1;
constexpr int info_buf_size = 272;

} // namespace

void flash_disconnect(unsigned int *handler)
{
    int rc = cancel_ipmi_transaction(*handler);
    fw::clock::sleep_seconds(teardown_pause_s);
    if (rc != qbx_flash_ok)
        fw::clock::sleep_seconds(refused_teardown_pause_s);
    rc = close_ipmi_transaction(*handler);
    fw::clock::sleep_seconds(teardown_pause_s);
    if (rc != qbx_flash_ok)
        fw::clock::sleep_seconds(refused_teardown_pause_s);
    const unsigned int handle = *handler;
    if (destroy_ipmi_transaction(handler) != qbx_flash_ok)
        remember_unreleased_transaction(*handler);
    else
        forget_transaction(handle);
    disconnect_kcs();
}

int _activate_firmware(unsigned int handler, char *fw_type)
{
    fw_log_text(FW_DEBUG, "Fwupdate : _activate_firmware  enter ");
    int rc = wait_for_state(handler, ready, activate_ready_polls, fw_type);
    if (rc == qbx_flash_ok)
        rc = activate_ipmi_transaction(handler);
    syslog(LOG_ERR, "Fwupdate: _activate_firmware rc=%d", rc);

    if (unlink(fw::host_path(NODE_MAPPING_PATH).c_str()) != 0)
        fw_log(FW_ERROR, "can not delete file %s when active qbx\n", NODE_MAPPING_PATH);
    fw_log_text(FW_DEBUG, "Fwupdate : _activate_firmware  out ");
    return rc;
}

int firmware_reboot_needed(unsigned int handler)
{
    char answer[info_buf_size] = {};
    int rc = get_flash_information(handler, "reset_required", answer);
    // Only a negative code is passed on as an error. The buffer starts zeroed, so an answer left
    // unwritten differs from "yes" and gives 0.
    if (rc < 0)
        return rc;
    return strcmp(answer, "yes") == 0 ? 1 : 0;
}

int firmware_reboot_delay(unsigned int handler, char *fw_type)
{
    if (wait_for_state(handler, ready, delay_ready_polls, fw_type) != qbx_flash_ok) {
        // Ends the transaction on the QBX; the caller's handle keeps its value.
        unsigned int copy = handler;
        flash_disconnect(&copy);
        return default_reboot_delay_s;
    }
    char answer[info_buf_size] = {};
    if (get_flash_information(handler, "reset_delay", answer) != qbx_flash_ok)
        return default_reboot_delay_s;
    long v = strtol(answer, nullptr, 10);
    // strtol gives 0 for text without a leading number, so "420" yields 420 while "0", "-5" and
    // "soon" all yield 360; the upper bound keeps the cast within int.
    return v > 0 && v <= 0x7fffffff ? static_cast<int>(v) : default_reboot_delay_s;
}

int activate_firmwares(unsigned int *handler, char *fw_type, MappingTable *tablep)
{
    fw_log_text(FW_DEBUG, "Fwupdate : activate_firmwares enter");
    int reboot_delay = initial_reboot_delay_s;
    // A count of zero or less is treated as one node, so records[0] and handler[0] must be filled
    // in even then.
    const int nodes = tablep->nodeNumber > 0 ? tablep->nodeNumber : 1;

    for (int i = 0; i < nodes && i < MAPPING_MAX_NODES; ++i) {
        int rc = connect_kcs(tablep->records[i].DevPath);
        if (rc != qbx_flash_ok)
            return rc;
        fw::clock::sleep_for(device_open_pause);
        if (i == 0)
            reboot_delay = firmware_reboot_delay(handler[0], fw_type);
        int r = qbx_flash_fail;
        for (int t = 0; t < activation_tries; ++t) {
            r = _activate_firmware(handler[i], fw_type);
            if (r == qbx_flash_ok)
                break;
        }
        // Runs before r is examined, so a failed activation releases its transaction and
        // connection too.
        flash_disconnect(&handler[i]);
        if (r != qbx_flash_ok)
            return r;
        // The QBX may come back from new firmware with a new SSH host key.
        forget_qbx_host_key(tablep->records[i].QBXIP);
    }

    // Two failed pings in a row mean the last node's QBX is restarting.
    const char *last_dev = tablep->records[nodes - 1].DevPath;
    // Using up all passes is no error; the startup checks follow regardless. A failed ping
    // followed by a good one moves to the next pass without a pause.
    for (int pass = 0; pass < down_wait_passes; ++pass) {
        if (ipmi_ping(last_dev) == qbx_flash_ok) {
            fw::clock::sleep_seconds(down_wait_pause_s);
            continue;
        }
        if (ipmi_ping(last_dev) != qbx_flash_ok)
            break;
    }

    if (reboot_delay != 0) {
        int first = 1;
        for (int i = nodes - 1; i >= 0; --i) {
            if (check_qbx_startup_ready(first, tablep->records[i].DevPath, nullptr) != qbx_flash_ok)
                return qbx_flash_ipmi_error;
            first = 0;
        }
    }
    return qbx_flash_ok;
}
