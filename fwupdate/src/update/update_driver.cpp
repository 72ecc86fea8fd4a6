#include "update/update_driver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "clock.h"
#include "core/provider_state.h"
#include "core/status_store.h"
#include "debug_log.h"
#include "host_paths.h"
#include "qbx/qbx_flash.h"
#include "update/activation.h"
#include "update/image_transfer.h"
#include "update/payload_type.h"
#include "update/qbx_known_hosts.h"
#include "update/state_wait.h"
#include "util_nic_check.h"

namespace {

using std::chrono::milliseconds;

constexpr const char default_device[] = "/dev/ipmi0";
constexpr unsigned ready_wait_polls = 30;
constexpr int down_wait_pings = 12;
constexpr unsigned down_wait_pause_s = 20;
constexpr int startup_settling = 600; // any non-zero value adds the settling pause
constexpr unsigned after_restart_pause_s = 10;
constexpr auto after_open_pause = milliseconds(100);
constexpr auto after_create_pause = milliseconds(100);
constexpr auto before_ready_wait_pause = milliseconds(300);
constexpr auto retry_pause = milliseconds(200);
constexpr auto after_delete_pause = milliseconds(200);
constexpr int first_node_budget = 10;
constexpr int budget_step_per_node = 3;

constexpr int bmc_qbxv1 = 1;
constexpr int bmc_qbxv2 = 2;

// The driver's private copy of the node mapping. It lives as long as the module so that the
// mapping module's buffers are handed out once and reused by every run (one runs at a time).
MappingTable tableL;

void report(int is_thread, int jobid, int code)
{
    if (is_thread == 1)
        util_write_update_status(jobid, code);
}

// kcs_fd is one descriptor: close the one in use before opening another device.
int reconnect_kcs(const char *path)
{
    if (kcs_fd >= 0)
        disconnect_kcs();
    return connect_kcs(path);
}

void copy_field(char *dst, const char *src)
{
    snprintf(dst, MAPPING_FIELD_SIZE, "%s", src != nullptr ? src : "");
}

const char *operation_for(const char *fw_type, unsigned update_operation)
{
    static const char *const qbx2_ops[] = {"primary", "backup", "both", "recovery"};
    static const char *const bios_ops[] = {"primary", "backup"};
    if (strcmp(fw_type, "qbx2") == 0 && update_operation < 4)
        return qbx2_ops[update_operation];
    if (strcmp(fw_type, "bios") == 0 && update_operation < 2)
        return bios_ops[update_operation];
    return nullptr;
}

int final_code(const char *fw_type, int bmc_type)
{
    if (strcmp(fw_type, "qbx2") == 0 && bmc_type == bmc_qbxv2 &&
        getQBXv2_FPGAstatus(default_device) == 1)
        return STATUS_DONE_SYSTEM_RESTART;
    return STATUS_DONE;
}

// Waits for an activated single node's QBX to go down and come back. 0 when it is back.
int wait_for_restart()
{
    fw_log(FW_DEBUG, "Fwupdate : update_firmware,  send IPMI begin %s", default_device);
    bool down = false;
    for (int i = 0; i < down_wait_pings; ++i) {
        fw_log(FW_DEBUG, "Fwupdate : update_firmware,  send IPMI begin %d", i);
        if (ipmi_ping(default_device) != qbx_flash_ok) {
            fw_log_text(FW_DEBUG, "Fwupdate : update_firmware,  QBX is rebooted");
            down = true;
            break;
        }
        fw::clock::sleep_seconds(down_wait_pause_s);
    }
    if (!down)
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware,  QBX rebooted timeout");
    return check_qbx_startup_ready(startup_settling, default_device, nullptr);
}

} // namespace

int update_firmware(multinode_info *nodes_info, int is_multinode, fw_update_thread_arg *args,
                    char *ip, int is_thread)
{
    (void)nodes_info;
    (void)is_multinode;
    (void)ip;
    const int jobid = args->jobid;

    char fw_type[256] = {};
    unsigned int handler[MAPPING_MAX_NODES];
    memset(handler, 0xFF, sizeof handler);
    int BMC_type = 0;
    int secure_mode = 0;
    int defer_reset = 0;
    int status = 0;

    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware enter .");
    report(is_thread, jobid, STATUS_INITIALIZATION);

    if (InitializeTable(&tableL) != 0) {
        report(is_thread, jobid, STATUS_DEVICE);
        fw_log_text(FW_DEBUG, "Fwupdate : update_firmware , InitializeTable failed");
        return qbx_flash_fail;
    }
    tableL.nodeNumber = table.nodeNumber;
    if (tableL.nodeNumber > MAPPING_MAX_NODES)
        tableL.nodeNumber = MAPPING_MAX_NODES;
    for (int i = 0; i < MAPPING_MAX_NODES; ++i) {
        MappingRecord &dst = tableL.records[i];
        const MappingRecord &src = table.records[i];
        const bool used = i < tableL.nodeNumber;
        copy_field(dst.DevPath, used ? src.DevPath : "");
        copy_field(dst.ESXiIP, used ? src.ESXiIP : "");
        copy_field(dst.QBXIP, used ? src.QBXIP : "");
        if (used)
            fw_log(FW_DEBUG, "Fwupdate : update_firmware enter tableL %d,%s,%s,%s .",
                   tableL.nodeNumber, dst.DevPath, dst.QBXIP, dst.ESXiIP);
    }
    const int nodes = tableL.nodeNumber;

    if (nodes > 1) {
        if (reconnect_kcs(tableL.records[0].DevPath) != qbx_flash_ok) {
            report(is_thread, jobid, STATUS_DEVICE);
            fw_log(FW_ERROR, "Fwupdate : update_firmware , connect_kcs failed, %s!!!!!!!",
                   tableL.records[0].DevPath);
            return qbx_flash_ipmi_error;
        }
    } else if (reconnect_kcs(default_device) != qbx_flash_ok) {
        report(is_thread, jobid, STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , connect_kcs failed");
        return qbx_flash_ipmi_error;
    }

    if (get_fw_type(args->path, fw_type) != 0) {
        report(is_thread, jobid, STATUS_NO_FW_TYPE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_fw_type failed");
        disconnect_kcs();
        return qbx_flash_get_fw_type_error;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware , firmware type is %s", fw_type);

    int rc = get_bmc_type(&BMC_type);
    if (rc != qbx_flash_ok) {
        report(is_thread, jobid, STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_bmc_type failed");
        disconnect_kcs();
        return rc;
    }
    if (BMC_type != bmc_qbxv1 && BMC_type != bmc_qbxv2) {
        report(is_thread, jobid, STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , not support BMC type");
        disconnect_kcs();
        return qbx_flash_fail;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware , BMC  type is %s",
           BMC_type == bmc_qbxv1 ? "QBXv1" : "QBXv2");

    if (BMC_type == bmc_qbxv2 && get_secure_mode(&secure_mode) != qbx_flash_ok) {
        report(is_thread, jobid, STATUS_SECURE_MODE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_secure_mode failed");
        disconnect_kcs();
        return qbx_flash_secure_mode_error;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware get_secure_mode  %s ",
           secure_mode == 1 ? "SecureMode" : "No SecureMode");

    const char *operation =
        BMC_type == bmc_qbxv2 ? operation_for(fw_type, args->update_operation) : nullptr;

    int FTP_flag_tmp = 1; // flipped before each attempt: the very first one uses SFTP
    rc = qbx_flash_ok;
    const int loop_nodes = nodes > 0 ? nodes : 1;
    for (int k = 0; k < loop_nodes; ++k) {
        int fail_count = first_node_budget + budget_step_per_node * k;
        bool node_done = false;
        while (!node_done) {
            FTP_flag_tmp = !FTP_flag_tmp;
            fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop  %d:%d:%d ", nodes, k, fail_count);

            const char *dest_ip = nullptr;
            bool attempt_failed = true;
            do {
                if (nodes > 1) {
                    fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop  dev %s",
                           tableL.records[k].DevPath);
                    if (reconnect_kcs(tableL.records[k].DevPath) != qbx_flash_ok) {
                        status = STATUS_DEVICE;
                        rc = qbx_flash_ipmi_error;
                        break;
                    }
                    dest_ip = tableL.records[k].QBXIP;
                } else {
                    if (kcs_fd == -1 && connect_kcs(default_device) != qbx_flash_ok) {
                        status = STATUS_DEVICE;
                        rc = qbx_flash_ipmi_error;
                        break;
                    }
                    dest_ip = tableL.records[0].QBXIP;
                }
                fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop2  ip %s ", dest_ip);
                fw::clock::sleep_for(after_open_pause);

                rc = create_ipmi_transaction(&handler[k]);
                if (rc != qbx_flash_ok) {
                    disconnect_kcs();
                    fw::clock::sleep_for(retry_pause);
                    status = STATUS_CREATE;
                    break;
                }
                fw::clock::sleep_for(after_create_pause);
                const int open_flag =
                    BMC_type == bmc_qbxv2 && FTP_flag_tmp == 0 && secure_mode == 0 ? 1 : 0;
                rc = open_ipmi_transaction(handler[k], fw_type, open_flag);
                if (rc != qbx_flash_ok) {
                    destroy_ipmi_transaction(&handler[k]);
                    disconnect_kcs();
                    fw::clock::sleep_for(retry_pause);
                    fw_log_text(FW_ERROR,
                                "Fwupdate : update_firmware , open_ipmi_transaction failed");
                    status = STATUS_OPEN;
                    break;
                }
                fw::clock::sleep_for(before_ready_wait_pause);
                rc = wait_for_state(handler[k], ready, ready_wait_polls, fw_type);
                if (rc != qbx_flash_ok) {
                    flash_disconnect(&handler[k]);
                    fw::clock::sleep_for(retry_pause);
                    fw_log_text(FW_ERROR,
                                "Fwupdate : update_firmware , wait_for_state ready status  failed");
                    status = STATUS_OPEN;
                    break;
                }
                if (operation != nullptr) {
                    rc = set_update_operations(handler[k], operation);
                    if (rc != qbx_flash_ok) {
                        fw_log_text(FW_ERROR,
                                    "Fwupdate : update_firmware , set_update_operations failed");
                        flash_disconnect(&handler[k]);
                        status = STATUS_OPEN;
                        fw::clock::sleep_for(retry_pause);
                        break;
                    }
                }

                int need_reset = firmware_reboot_needed(handler[k]);
                if (args->reboot_option == 0) {
                    need_reset = 0;
                } else if (need_reset == 1 && nodes > 1) {
                    need_reset = 0;
                    // A partition smaller than the complex is not activated at all.
                    defer_reset = partitionNotEQcomplex == 0 ? 1 : 0;
                }

                report(is_thread, jobid, STATUS_PUSHING);
                const bool use_ftp =
                    BMC_type == bmc_qbxv1 || (secure_mode == 0 && FTP_flag_tmp == 1);
                rc = use_ftp ? ftp_file_to_bmc(handler[k], args->path, dest_ip, fw_type, &status,
                                               is_thread, jobid)
                             : sftp_file_to_bmc(handler[k], args->path, dest_ip, fw_type, &status,
                                                is_thread, jobid);
                if (rc != qbx_flash_ok) {
                    fw_log_text(FW_ERROR, "Fwupdate : update_firmware , ftp/sftp to bmc failed");
                    flash_disconnect(&handler[k]);
                    if (fail_count > 0)
                        fw::clock::sleep_for(retry_pause);
                    break;
                }

                if (need_reset == 1) {
                    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware, need reset");
                    rc = _activate_firmware(handler[k], fw_type);
                    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware, need reset _active out");
                    if (rc != qbx_flash_ok) {
                        status = STATUS_ACTIVATION;
                        fw_log_text(FW_ERROR,
                                    "Fwupdate : update_firmware , _activate_firmware failed");
                        // Torn down, so that the next attempt starts from a fresh transaction.
                        flash_disconnect(&handler[k]);
                        break;
                    }
                    // The restarted QBX may show a new SSH host key.
                    forget_qbx_host_key(dest_ip);
                    report(is_thread, jobid, STATUS_REBOOTING);
                    disconnect_kcs();
                    // The activated transaction ends with the restart.
                    handler[k] = QBX_FLASH_NO_HANDLE;
                    rc = wait_for_restart();
                    if (rc != qbx_flash_ok) {
                        status = STATUS_ACTIVATION;
                        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , rebooting qbx  failed");
                        fail_count = -1;
                    }
                    fw::clock::sleep_seconds(after_restart_pause_s);
                    if (rc != qbx_flash_ok)
                        break;
                    status = 0;
                } else {
                    status = 0;
                    if (defer_reset == 1)
                        disconnect_kcs(); // the transaction stays open for the activation
                    else
                        flash_disconnect(&handler[k]);
                }
                attempt_failed = false;
            } while (false);

            if (!attempt_failed) {
                node_done = true;
            } else if (fail_count > 0) {
                --fail_count;
            } else {
                break;
            }
        }
        if (!node_done)
            break;
    }

    if (rc != qbx_flash_ok) {
        report(is_thread, jobid, status);
    } else if (defer_reset == 1) {
        report(is_thread, jobid, STATUS_REBOOTING);
        rc = activate_firmwares(handler, fw_type, &tableL);
        if (rc != qbx_flash_ok) {
            report(is_thread, jobid, STATUS_ACTIVATION);
            fw_log_text(FW_ERROR, "Fwupdate : activate_firmwares  failed");
        }
    } else if (is_thread == 1) {
        // The FPGA answer only picks the job's final code: a synchronous run has none to write.
        report(is_thread, jobid, final_code(fw_type, BMC_type));
    }
    if (rc == qbx_flash_ok && is_thread == 1) {
        unlink(fw::host_path(args->path).c_str());
        fw::clock::sleep_for(after_delete_pause);
    }
    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware , finish");
    if (rc == qbx_flash_ok && is_thread == 1) {
        report(is_thread, jobid, final_code(fw_type, BMC_type));
        return qbx_flash_ok;
    }
    return rc;
}
