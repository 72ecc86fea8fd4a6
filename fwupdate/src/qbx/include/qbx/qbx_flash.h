// The QBX's flash manager (one OEM IPMI command carrying a small message), the controller-type
// and secure-mode queries, the QBX reachability checks, and the one IPMI device descriptor
// `kcs_fd` that the update and service-data code share.
#pragma once

// Result codes of the whole update engine.
enum qbx_flash_results {
    qbx_flash_ok = 0,
    qbx_flash_fail = -1,
    qbx_flash_ipmi_error = -2,
    qbx_flash_get_fw_type_error = -3,
    qbx_flash_wait_state_error = -4,
    qbx_flash_ftp_not_supported = -5,
    qbx_flash_prepare_for_ftp_error = -6,
    qbx_flash_start_ftp_error = -7,
    qbx_flash_ftp_process_error = -8,
    qbx_flash_ftp_xfer_cancel_error = -9,
    qbx_flash_update_process_error = -10,
    qbx_flash_qbx_comm_error = -11,
    qbx_flash_secure_mode_error = -12,
};

enum qbx_flash_opcodes : unsigned char {
    get_api_version = 0,
    create_transaction = 1,
    destroy_transaction = 2,
    open_transaction = 3,
    close_transaction = 4,
    request_space = 5,
    verify_image = 6,
    download_image = 7,
    begin_update = 8,
    get_status = 9,
    get_information = 10,
    send_alert = 11,
    enable_updates = 12,
    disable_updates = 13,
    cancel_transaction = 14,
    verify_image_file = 15,
    get_information_by_type = 16,
    activate = 17,
    set_information_by_type = 18,
    refresh_information_by_type = 19,
    set_transaction_attribute = 20,
    get_transaction_attribute = 21,
    get_application_information = 22,
    upload_image_begin = 23,
    upload_image_end = 24,
    get_handle = 25,
    get_status_extended = 26,
    register_proxy = 27,
    get_error_string = 28,
    invalid = 255,
};

enum qbx_flash_states : unsigned char {
    inactive = 0,
    open_pending_dead = 1,
    error = 2,
    update_completed = 3,
    transfer_completed = 4,
    ready = 64,
    preparing_to_download_dead = 80,
    downloading = 81,
    download_cancelled = 82,
    preparing_to_update_dead = 96,
    waiting_for_image_dead = 97,
    verifying_image_dead = 98,
    waiting_to_update_dead = 99,
    updating = 100,
    update_cancelled = 101,
    upload_initialization = 112,
    uploading = 113,
    upload_cancelled = 114,
    upload_completed = 115,
    dead = 255,
};

enum qbx_flash_errors : unsigned char {
    no_error = 0,
    protocol_error = 1,
    type_in_use = 2,
    type_not_supported = 3,
    type_mismatch = 4,
    space_not_available = 5,
    image_not_found = 6,
    image_invalid = 7,
    image_already_exists = 8,
    build_id_invalid = 9,
    build_id_mismatch = 10,
    uri_invalid = 11,
    transfer_error = 12,
    update_error = 13,
    operation_not_supported = 14,
    updates_disabled = 15,
    operation_cancelled = 16,
    transfer_data_timeout = 17,
    flash_memory_access_error = 18,
    flash_memory_size_error = 19,
    transfer_connection_timeout = 20,
    build_version_mismatch = 21,
    internal_error = 255,
};

// Size of a flash-manager request or response message (header and payload).
inline constexpr int QBX_FLASH_MSG_SIZE = 128;
// The handle value that means "no transaction held".
inline constexpr unsigned int QBX_FLASH_NO_HANDLE = 0xFFFFFFFFu;

// One flash-manager message as it travels (all fields single bytes).
typedef struct _qbx_flash_msg {
    unsigned char opcode;
    unsigned char flags;
    unsigned char rc;
    unsigned char length;
    unsigned char payload[QBX_FLASH_MSG_SIZE - 4];
} qbx_flash_msg;

// Status snapshot of a transaction.
typedef struct _flash_state {
    qbx_flash_states status;
    qbx_flash_errors last_error;
    unsigned char progress;
    qbx_flash_states previous_state;
} flash_state;

typedef struct _qbx_flash_mgr_api_version {
    unsigned char major;
    unsigned char minor;
} qbx_flash_mgr_api_version;

// ---- the shared IPMI device -------------------------------------------------------------

// The device of the flash-manager operations; -1 while closed. One user at a time.
extern int kcs_fd;

// Opens the device into kcs_fd (whatever the result); 0, or -2 when the open failed.
int connect_kcs(const char *device_path);
// Closes kcs_fd and sets it to -1.
void disconnect_kcs();
// The device kcs_fd is open on; "" while closed.
const char *kcs_device_path();
// One exchange on kcs_fd; 0, or -2 on any transport failure. Command first, netfn last.
int send_IPMI_command(unsigned char command, unsigned char *cmd_data, unsigned short cmd_data_len,
                      unsigned char *response_data, unsigned short *response_data_len,
                      unsigned char net_fn);

// ---- payload items (each returns the bytes written, header included) ---------------------

int build_dword_payload(unsigned char *payload, unsigned int *data, int len);
int build_byte_payload(unsigned char *payload, unsigned char *data, int len);
// Also writes a terminating zero after the characters, not counted.
int build_string_payload(unsigned char *payload, const char *data);

// ---- flash-manager operations (qbx_flash_results values) ---------------------------------

int create_ipmi_transaction(unsigned int *handler);
int open_ipmi_transaction(unsigned int handler, const char *fw_type, int flag);
int set_update_operations(unsigned int handler, const char *operation);
int get_flash_status(unsigned int handler, flash_state *status);
// Copies the answer's characters into info_buf without a terminator: pass a zeroed buffer
// of 272 bytes.
int get_flash_information(unsigned int handler, const char *infoname, char *info_buf);
int upload_firmware_begin(unsigned int handler, unsigned int size);
int upload_firmware_end(unsigned int handler);
int cancel_ipmi_transaction(unsigned int handler);
int close_ipmi_transaction(unsigned int handler);
// On success *handler becomes QBX_FLASH_NO_HANDLE.
int destroy_ipmi_transaction(unsigned int *handler);
// The activate request (opcode 17) on a transaction, judged like every other operation.
int activate_ipmi_transaction(unsigned int handler);
int get_api_ver(qbx_flash_mgr_api_version *version);
// *secure_mode becomes 1 when the answer contains "yes" (any case), else 0.
int get_secure_mode(int *secure_mode);

// Controller type: *BMC_type 1 (QBXv1), 2 (QBXv2) or 0 (other); -1 when the query failed.
int get_bmc_type(int *BMC_type);

// ---- reachability -----------------------------------------------------------------------

// 0 answered, -1 no answer or a non-zero completion code, -2 the device did not open.
// Uses and then closes kcs_fd.
int ipmi_ping(const char *dev_path);
// Waits for a restarted QBX: 0 back, -4 not back within the limit. delay_time not 0 adds the
// settling pause. bind_ip is not used.
int check_qbx_startup_ready(int delay_time, const char *dev_path, const char *bind_ip);
// The same, calling on_answer(context) once when the QBX answers again, before the settling
// pause: a caller may show that the QBX is back.
using startup_answer_fn = void (*)(void *context);
int check_qbx_startup_ready(int delay_time, const char *dev_path, const char *bind_ip,
                            startup_answer_fn on_answer, void *context);
// 1 the FPGA needs a system restart, 2 it does not, -1 failure or another answer.
int getQBXv2_FPGAstatus(const char *devPath);
