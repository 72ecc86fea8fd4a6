// The status codes of an update job and the text each one shows to the job's client.
//
// An update reports its stages and its end as one of these codes; the job status store keeps
// the latest in the job's status file and reads the text back from `jobstatus`. 0xf1 to 0xf4
// mean running, 0 and 1 completed, every other code failed.
#pragma once

#include <cstdint>

enum update_status : int {
    STATUS_DONE = 0x00,
    STATUS_DONE_SYSTEM_RESTART = 0x01,
    STATUS_THREAD_FAILED = 0x04,
    STATUS_LOCAL_FILE = 0x05,
    STATUS_NO_NETWORK = 0x06,
    STATUS_DEVICE = 0x07,
    STATUS_NO_LOCK = 0x08,
    STATUS_NO_FW_TYPE = 0x09,
    STATUS_CREATE = 0x12,
    STATUS_OPEN = 0x13,
    STATUS_SECURE_MODE = 0x14,
    STATUS_VERSION_CHECK = 0x15,
    STATUS_OPTION_CONFLICT = 0x16,
    STATUS_QBX_BUSY = 0x18,
    STATUS_QBX_UNKNOWN = 0x1a,
    STATUS_QBX_ABNORMAL = 0x1c,
    STATUS_QBX_UNEXPECTED = 0x1d,
    STATUS_PUSH_PARAMETERS = 0x21,
    STATUS_ABORTED = 0x22,
    STATUS_NO_SERVER = 0x23,
    STATUS_PUSH_FAILED = 0x24,
    STATUS_TRANSFER = 0x2a,
    STATUS_NO_PROGRESS = 0x2b,
    STATUS_QBX_ABNORMAL_REPORT = 0x2c,
    STATUS_NOT_UPDATED = 0x3e,
    STATUS_ACTIVATION = 0x40,
    STATUS_VERSION_MISMATCH = 0x41,
    STATUS_NO_ANSWER_AFTER_REBOOT = 0x42,
    STATUS_INITIALIZATION = 0xf1,
    STATUS_PUSHING = 0xf2,
    STATUS_TRANSFERRING = 0xf3,
    STATUS_REBOOTING = 0xf4,
};

// Not an update's own end, so kept apart from the update's codes and their table: the process
// running the job died (killed, crashed) and a later start found the job at a running stage.
inline constexpr int STATUS_INTERRUPTED = 0x43;
inline constexpr const char INTERRUPTED_STATUS_TEXT[] =
    "0x43|Interrupted: the process running the update ended";

// One row of the status-text table.
struct ConStatus {
    uint16_t status;
    char job_status[256];
};

// The status-text table; the row with code 0xff and an empty text ends it.
inline constexpr ConStatus jobstatus[33] = {
    {STATUS_DONE, "0x0|Process Completed"},
    {STATUS_DONE_SYSTEM_RESTART, "0x1|Completed, need restart system to active FPGA."},
    {STATUS_THREAD_FAILED, "0X04|Create update thread fail"},
    {STATUS_LOCAL_FILE, "0x05|Error with local file"},
    {STATUS_NO_NETWORK, "0x06|Unable to ping through QBX IP address"},
    {STATUS_DEVICE, "0x07|Unable to connect QBX through IPMI over KCS"},
    {STATUS_NO_LOCK, "0x08|Get active lock failed"},
    {STATUS_NO_FW_TYPE, "0x09|Get firmware type from firmware payload error"},
    {STATUS_CREATE, "0x12|Create ipmi transaction failed"},
    {STATUS_OPEN, "0x13|Open ipmi transaction failed"},
    {STATUS_SECURE_MODE, "0x14|Secure mode check error on target firmware fail"},
    {STATUS_VERSION_CHECK, "0x15|Version check error on target firmware fail."},
    {STATUS_OPTION_CONFLICT, "0x16|User option is conflict with QBX setting."},
    {STATUS_QBX_BUSY, "0x18|QBX is still busy after timeout waiting."},
    {STATUS_QBX_UNKNOWN, "0x1a|Unable to determine QBX status"},
    {STATUS_QBX_ABNORMAL, "0x1c|QBX reported abnormal status"},
    {STATUS_QBX_UNEXPECTED, "0x1d|QBX state machine went unexpected"},
    {STATUS_PUSH_PARAMETERS, "0x21|Get FTP/SFTP cred failed"},
    {STATUS_ABORTED, "0x22|System(OS or QBX) aborted this flashing."},
    {STATUS_NO_SERVER, "0x23|Unable to connect to FTP/SFTP server."},
    {STATUS_PUSH_FAILED, "0x24|FTP/SFTP transfer failed."},
    {STATUS_TRANSFER, "0x2a|FTP/SFTP transfer failed."},
    {STATUS_NO_PROGRESS, "0x2b|QBX transfer progress has no change"},
    {STATUS_QBX_ABNORMAL_REPORT, "0x2c|QBX reported abormal status"},
    {STATUS_NOT_UPDATED, "0x3e|Unable to update firmware"},
    {STATUS_ACTIVATION, "0x40|Unable to active firmware"},
    {STATUS_VERSION_MISMATCH, "0x41|New version is not matched up with what we're expecting"},
    {STATUS_NO_ANSWER_AFTER_REBOOT, "0x42|QBX has no response within allocated time after reboot"},
    {STATUS_INITIALIZATION, "0xf1|Initialization"},
    {STATUS_PUSHING, "0xf2|Transfering file to QBX"},
    {STATUS_TRANSFERRING, "0xf3|updating firmware"},
    {STATUS_REBOOTING, "0xf4|QBX rebooting"},
    {0xff, ""},
};

namespace update_status_check {

// Names every code once; a code added to the enumeration and not here fails the build
// (-Wswitch), so the checks below cover the whole enumeration.
constexpr bool is_code(int value)
{
    switch (static_cast<update_status>(value)) {
    case STATUS_DONE:
    case STATUS_DONE_SYSTEM_RESTART:
    case STATUS_THREAD_FAILED:
    case STATUS_LOCAL_FILE:
    case STATUS_NO_NETWORK:
    case STATUS_DEVICE:
    case STATUS_NO_LOCK:
    case STATUS_NO_FW_TYPE:
    case STATUS_CREATE:
    case STATUS_OPEN:
    case STATUS_SECURE_MODE:
    case STATUS_VERSION_CHECK:
    case STATUS_OPTION_CONFLICT:
    case STATUS_QBX_BUSY:
    case STATUS_QBX_UNKNOWN:
    case STATUS_QBX_ABNORMAL:
    case STATUS_QBX_UNEXPECTED:
    case STATUS_PUSH_PARAMETERS:
    case STATUS_ABORTED:
    case STATUS_NO_SERVER:
    case STATUS_PUSH_FAILED:
    case STATUS_TRANSFER:
    case STATUS_NO_PROGRESS:
    case STATUS_QBX_ABNORMAL_REPORT:
    case STATUS_NOT_UPDATED:
    case STATUS_ACTIVATION:
    case STATUS_VERSION_MISMATCH:
    case STATUS_NO_ANSWER_AFTER_REBOOT:
    case STATUS_INITIALIZATION:
    case STATUS_PUSHING:
    case STATUS_TRANSFERRING:
    case STATUS_REBOOTING: return true;
    }
    return false;
}

constexpr int rows_with(int code)
{
    int n = 0;
    for (const ConStatus &row : jobstatus)
        n += row.status == code ? 1 : 0;
    return n;
}

// Every code has exactly one row, and every row but the end row belongs to a code.
constexpr bool table_matches_codes()
{
    for (int code = 0; code < 0xff; ++code)
        if (rows_with(code) != (is_code(code) ? 1 : 0))
            return false;
    return jobstatus[sizeof jobstatus / sizeof jobstatus[0] - 1].status == 0xff &&
           jobstatus[sizeof jobstatus / sizeof jobstatus[0] - 1].job_status[0] == '\0';
}
static_assert(table_matches_codes(), "every status code needs exactly one text row");

} // namespace update_status_check
