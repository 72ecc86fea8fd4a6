#include "update/update_driver.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "qbx/qbx_flash.h"
#include "activation.h"
#include "image_transfer.h"
#include "update/payload_type.h"
#include "ssh/host_keys.h"
#include "state_wait.h"
#include "unreleased_transactions.h"
#include "util_nic_check.h"

int partitionNotEQcomplex = 0;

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

// Waits for an activated single node's QBX to go down and come back. 0 when it is back.
// Shares of the restart stage a person following the job sees: the QBX went down, it answers
// again (its services then settle), it is ready.
constexpr int restart_down_share = 25;
constexpr int restart_answers_share = 50;
constexpr int restart_back_share = 100;

int wait_for_restart(progress_sink &progress)
{
    fw_log(FW_DEBUG, "Fwupdate : update_firmware,  send IPMI begin %s", default_device);
    bool down = false;
    for (int i = 0; i < down_wait_pings; ++i) {
        fw_log(FW_DEBUG, "Fwupdate : update_firmware,  send IPMI begin %d", i);
        if (ipmi_ping(default_device) != qbx_flash_ok) {
            fw_log_text(FW_DEBUG, "Fwupdate : update_firmware,  QBX is rebooted");
            progress.report(STATUS_REBOOTING, restart_down_share);
            down = true;
            break;
        }
        fw::clock::sleep_seconds(down_wait_pause_s);
    }
    if (!down)
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware,  QBX rebooted timeout");
    int rc = check_qbx_startup_ready(
        startup_settling, default_device, nullptr,
        [](void *sink) {
            static_cast<progress_sink *>(sink)->report(STATUS_REBOOTING, restart_answers_share);
        },
        &progress);
    if (rc == qbx_flash_ok)
        progress.report(STATUS_REBOOTING, restart_back_share);
    return rc;
}

// One node's flash transaction for the length of an attempt. Leaving the attempt ends it as
// far as it got: the device closed before the transaction exists, the transaction destroyed
// after a refused open, torn down (cancel, close, destroy) once it was open; unless it is kept
// open for a deferred activation (only the device is closed) or was ended by the QBX's
// restart.
class scoped_transaction {
public:
    explicit scoped_transaction(unsigned int &handle) : handle_(handle) {}
    ~scoped_transaction()
    {
        switch (end_) {
        case ending::close_device: disconnect_kcs(); break;
        case ending::destroy: {
            const unsigned int handle = handle_;
            if (destroy_ipmi_transaction(&handle_) == qbx_flash_ok)
                forget_transaction(handle);
            disconnect_kcs();
            break;
        }
        case ending::tear_down: flash_disconnect(&handle_); break;
        case ending::nothing: break;
        }
    }
    scoped_transaction(const scoped_transaction &) = delete;
    scoped_transaction &operator=(const scoped_transaction &) = delete;

    void created() { end_ = ending::destroy; }
    void opened() { end_ = ending::tear_down; }
    void keep_for_deferred_activation()
    {
        forget_transaction(handle_);
        end_ = ending::close_device;
    }
    // The activated transaction ends with the QBX's restart; the device is closed now so that
    // the restart can be watched.
    void ended_by_restart()
    {
        forget_transaction(handle_);
        handle_ = QBX_FLASH_NO_HANDLE;
        disconnect_kcs();
        end_ = ending::nothing;
    }

private:
    enum class ending { close_device, destroy, tear_down, nothing };
    unsigned int &handle_;
    ending end_ = ending::close_device;
};

// How one attempt on a node ended.
struct attempt_outcome {
    int rc = qbx_flash_ok;
    bool pause = false;   // the retry pause is due before the next attempt
    bool give_up = false; // no further attempt on this node
};

// The state of one update_firmware call.
class update_run {
public:
    update_run(fw_update_thread_arg &args, int is_thread, progress_sink &progress)
        : args_(args), is_thread_(is_thread), progress_(progress)
    {
        memset(handler_, 0xFF, sizeof handler_);
    }

    int setup();
    int update_nodes();
    int finish(int rc);

private:
    int copy_node_table();
    int open_first_device();
    int identify_payload_and_qbx();
    int update_node(int k);
    attempt_outcome attempt(int k, int fail_count);
    const char *connect_node(int k);
    int prepare_transaction(int k, scoped_transaction &tx, attempt_outcome &out);
    int decide_reset(int k);
    int push_image(int k, const char *dest_ip);
    int activate_now(int k, const char *dest_ip, scoped_transaction &tx, attempt_outcome &out);
    int final_code();

    fw_update_thread_arg &args_;
    const int is_thread_;
    progress_sink &progress_;

    char fw_type_[256] = {};
    unsigned int handler_[MAPPING_MAX_NODES];
    int BMC_type_ = 0;
    int secure_mode_ = 0;
    int defer_reset_ = 0;
    int status_ = 0;
    int nodes_ = 0;
    const char *operation_ = nullptr;
    int FTP_flag_tmp_ = 1; // flipped before each attempt: the very first one uses SFTP
};

int update_run::setup()
{
    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware enter .");
    progress_.stage(STATUS_INITIALIZATION);
    int rc = copy_node_table();
    if (rc == qbx_flash_ok)
        rc = open_first_device();
    if (rc != qbx_flash_ok)
        return rc;
    // A failed identification closes the device again.
    fw::scope_guard close_device([] { disconnect_kcs(); });
    rc = identify_payload_and_qbx();
    if (rc == qbx_flash_ok)
        close_device.dismiss();
    return rc;
}

int update_run::copy_node_table()
{
    if (InitializeTable(&tableL) != 0) {
        progress_.stage(STATUS_DEVICE);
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
    nodes_ = tableL.nodeNumber;
    return qbx_flash_ok;
}

int update_run::open_first_device()
{
    if (nodes_ > 1) {
        if (reconnect_kcs(tableL.records[0].DevPath) != qbx_flash_ok) {
            progress_.stage(STATUS_DEVICE);
            fw_log(FW_ERROR, "Fwupdate : update_firmware , connect_kcs failed, %s!!!!!!!",
                   tableL.records[0].DevPath);
            return qbx_flash_ipmi_error;
        }
    } else if (reconnect_kcs(default_device) != qbx_flash_ok) {
        progress_.stage(STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , connect_kcs failed");
        return qbx_flash_ipmi_error;
    }
    return qbx_flash_ok;
}

// Firmware type, controller type and secure mode.
int update_run::identify_payload_and_qbx()
{
    if (get_fw_type(args_.path, fw_type_) != 0) {
        progress_.stage(STATUS_NO_FW_TYPE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_fw_type failed");
        return qbx_flash_get_fw_type_error;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware , firmware type is %s", fw_type_);

    int rc = get_bmc_type(&BMC_type_);
    if (rc != qbx_flash_ok) {
        progress_.stage(STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_bmc_type failed");
        return rc;
    }
    if (BMC_type_ != bmc_qbxv1 && BMC_type_ != bmc_qbxv2) {
        progress_.stage(STATUS_DEVICE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , not support BMC type");
        return qbx_flash_fail;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware , BMC  type is %s",
           BMC_type_ == bmc_qbxv1 ? "QBXv1" : "QBXv2");

    if (BMC_type_ == bmc_qbxv2 && get_secure_mode(&secure_mode_) != qbx_flash_ok) {
        progress_.stage(STATUS_SECURE_MODE);
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , get_secure_mode failed");
        return qbx_flash_secure_mode_error;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware get_secure_mode  %s ",
           secure_mode_ == 1 ? "SecureMode" : "No SecureMode");

    operation_ = BMC_type_ == bmc_qbxv2 ? operation_for(fw_type_, args_.update_operation) : nullptr;
    return qbx_flash_ok;
}

// Node 0 is processed even when the table holds none; a node that fails for good ends the loop.
int update_run::update_nodes()
{
    int rc = qbx_flash_ok;
    const int loop_nodes = nodes_ > 0 ? nodes_ : 1;
    for (int k = 0; k < loop_nodes; ++k) {
        rc = update_node(k);
        if (rc != qbx_flash_ok)
            break;
    }
    return rc;
}

// Attempts on node k until one completes or its budget (10 retries for node 0, 3 more for each
// later node) is spent; the result of the last attempt.
int update_run::update_node(int k)
{
    int fail_count = first_node_budget + budget_step_per_node * k;
    for (;;) {
        FTP_flag_tmp_ = !FTP_flag_tmp_;
        fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop  %d:%d:%d ", nodes_, k, fail_count);
        const attempt_outcome out = attempt(k, fail_count);
        if (out.pause)
            fw::clock::sleep_for(retry_pause);
        if (out.rc == qbx_flash_ok)
            return qbx_flash_ok;
        if (out.give_up || fail_count <= 0)
            return out.rc;
        --fail_count;
    }
}

// One attempt: device, transaction ready, push, then activation now or later.
attempt_outcome update_run::attempt(int k, int fail_count)
{
    attempt_outcome out;
    const char *dest_ip = connect_node(k);
    if (dest_ip == nullptr) {
        status_ = STATUS_DEVICE;
        out.rc = qbx_flash_ipmi_error;
        return out;
    }
    fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop2  ip %s ", dest_ip);
    fw::clock::sleep_for(after_open_pause);

    scoped_transaction tx(handler_[k]);
    out.rc = prepare_transaction(k, tx, out);
    if (out.rc != qbx_flash_ok)
        return out;

    int need_reset = decide_reset(k);
    if (need_reset < 0) {
        // Unknown whether the image needs its activation: flashing it anyway could end in a
        // success whose firmware never runs, so the attempt fails and is tried again.
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , firmware_reboot_needed failed");
        status_ = STATUS_OPEN;
        out.rc = need_reset;
        out.pause = true;
        return out;
    }
    progress_.stage(STATUS_PUSHING);
    out.rc = push_image(k, dest_ip);
    if (out.rc != qbx_flash_ok) {
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , ftp/sftp to bmc failed");
        out.pause = fail_count > 0;
        return out; // the push stored its status code
    }
    if (need_reset == 1) {
        out.rc = activate_now(k, dest_ip, tx, out);
        return out;
    }
    status_ = 0;
    if (defer_reset_ == 1)
        tx.keep_for_deferred_activation();
    return out;
}

// The node's device in kcs_fd; the node's QBX address, or nullptr when the device did not open.
const char *update_run::connect_node(int k)
{
    if (nodes_ > 1) {
        fw_log(FW_DEBUG, "Fwupdate : update_firmware , loop  dev %s", tableL.records[k].DevPath);
        if (reconnect_kcs(tableL.records[k].DevPath) != qbx_flash_ok)
            return nullptr;
        return tableL.records[k].QBXIP;
    }
    if (kcs_fd == -1 && connect_kcs(default_device) != qbx_flash_ok)
        return nullptr;
    return tableL.records[0].QBXIP;
}

// Create, open, wait for ready and set the update operation.
int update_run::prepare_transaction(int k, scoped_transaction &tx, attempt_outcome &out)
{
    release_unreleased_transactions();
    int rc = create_ipmi_transaction(&handler_[k]);
    if (rc != qbx_flash_ok) {
        status_ = STATUS_CREATE;
        out.pause = true;
        return rc;
    }
    tx.created();
    // From here until its teardown the transaction is on record, so that a process that dies
    // meanwhile leaves the next run what to end.
    record_transaction(handler_[k]);
    fw::clock::sleep_for(after_create_pause);
    // The SFTP flag asks a QBX outside secure mode to take this attempt's image by SFTP.
    const int open_flag = BMC_type_ == bmc_qbxv2 && FTP_flag_tmp_ == 0 && secure_mode_ == 0 ? 1 : 0;
    rc = open_ipmi_transaction(handler_[k], fw_type_, open_flag);
    if (rc != qbx_flash_ok) {
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , open_ipmi_transaction failed");
        status_ = STATUS_OPEN;
        out.pause = true;
        return rc;
    }
    tx.opened();
    fw::clock::sleep_for(before_ready_wait_pause);
    rc = wait_for_state(handler_[k], ready, ready_wait_polls, fw_type_);
    if (rc != qbx_flash_ok) {
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , wait_for_state ready status  failed");
        status_ = STATUS_OPEN;
        out.pause = true;
        return rc;
    }
    if (operation_ != nullptr) {
        rc = set_update_operations(handler_[k], operation_);
        if (rc != qbx_flash_ok) {
            fw_log_text(FW_ERROR, "Fwupdate : update_firmware , set_update_operations failed");
            status_ = STATUS_OPEN;
            out.pause = true;
            return rc;
        }
    }
    return qbx_flash_ok;
}

// 1 when this node is activated right after its push, 0 when not, negative when the QBX did
// not answer whether the image needs an activation (and the answer matters). Several nodes are
// activated together at the end instead; a partition smaller than the complex is not activated
// at all.
int update_run::decide_reset(int k)
{
    int need_reset = firmware_reboot_needed(handler_[k]);
    if (args_.reboot_option == 0) {
        need_reset = 0;
    } else if (need_reset == 1 && nodes_ > 1) {
        need_reset = 0;
        defer_reset_ = partitionNotEQcomplex == 0 ? 1 : 0;
    }
    return need_reset;
}

int update_run::push_image(int k, const char *dest_ip)
{
    const bool use_ftp = BMC_type_ == bmc_qbxv1 || (secure_mode_ == 0 && FTP_flag_tmp_ == 1);
    return use_ftp
               ? ftp_file_to_bmc(handler_[k], args_.path, dest_ip, fw_type_, &status_, progress_)
               : sftp_file_to_bmc(handler_[k], args_.path, dest_ip, fw_type_, &status_, progress_);
}

// Activation right after the push, then the wait for the QBX to go down and come back. A QBX
// that does not come back ends the node's attempts.
int update_run::activate_now(int k, const char *dest_ip, scoped_transaction &tx,
                             attempt_outcome &out)
{
    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware, need reset");
    int rc = _activate_firmware(handler_[k], fw_type_);
    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware, need reset _active out");
    if (rc != qbx_flash_ok) {
        // Torn down (by tx), so that the next attempt starts from a fresh transaction.
        status_ = STATUS_ACTIVATION;
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , _activate_firmware failed");
        return rc;
    }
    // The restarted QBX may show a new SSH host key.
    forget_qbx_host_key(dest_ip);
    progress_.stage(STATUS_REBOOTING);
    tx.ended_by_restart();
    rc = wait_for_restart(progress_);
    if (rc != qbx_flash_ok) {
        status_ = STATUS_ACTIVATION;
        fw_log_text(FW_ERROR, "Fwupdate : update_firmware , rebooting qbx  failed");
        out.give_up = true;
    }
    fw::clock::sleep_seconds(after_restart_pause_s);
    if (rc == qbx_flash_ok)
        status_ = 0;
    return rc;
}

// The job's final code; the FPGA question is only asked for QBXv2 firmware.
int update_run::final_code()
{
    if (strcmp(fw_type_, "qbx2") == 0 && BMC_type_ == bmc_qbxv2 &&
        getQBXv2_FPGAstatus(default_device) == 1)
        return STATUS_DONE_SYSTEM_RESTART;
    return STATUS_DONE;
}

// The end of the job: the failing step's code, or the deferred activation of every node, the
// final code and (for a job) the payload's removal.
int update_run::finish(int rc)
{
    if (rc != qbx_flash_ok) {
        progress_.stage(static_cast<update_status>(status_));
    } else if (defer_reset_ == 1) {
        progress_.stage(STATUS_REBOOTING);
        rc = activate_firmwares(handler_, fw_type_, &tableL);
        if (rc != qbx_flash_ok) {
            progress_.stage(STATUS_ACTIVATION);
            fw_log_text(FW_ERROR, "Fwupdate : activate_firmwares  failed");
        }
    } else if (is_thread_ == 1) {
        // The FPGA answer only picks the job's final code: a synchronous run has none to write.
        progress_.stage(static_cast<update_status>(final_code()));
    }
    if (rc == qbx_flash_ok && is_thread_ == 1) {
        unlink(fw::host_path(args_.path).c_str());
        fw::clock::sleep_for(after_delete_pause);
    }
    fw_log_text(FW_DEBUG, "Fwupdate : update_firmware , finish");
    if (rc == qbx_flash_ok && is_thread_ == 1) {
        progress_.stage(static_cast<update_status>(final_code()));
        return qbx_flash_ok;
    }
    return rc;
}

} // namespace

int update_firmware(multinode_info *nodes_info, int is_multinode, fw_update_thread_arg *args,
                    char *ip, int is_thread, progress_sink &progress)
{
    (void)nodes_info;
    (void)is_multinode;
    (void)ip;
    update_run run(*args, is_thread, progress);
    int rc = run.setup();
    if (rc != qbx_flash_ok)
        return rc;
    return run.finish(run.update_nodes());
}
