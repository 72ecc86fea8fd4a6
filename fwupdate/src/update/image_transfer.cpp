#include "update/image_transfer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string.h>
#include <sys/stat.h>

#include "clock.h"
#include "debug_log.h"
#include "host_paths.h"
#include "update/ftp_push.h"
#include "update/sftp_push.h"
#include "update/state_wait.h"

namespace {

constexpr int info_buf_size = 272;
constexpr unsigned updating_wait_polls = 200;

constexpr auto prepare_period = std::chrono::seconds(1);
constexpr int prepare_polls = 500;
constexpr int prepare_max_failures = 6;

constexpr auto upload_watch_period = std::chrono::microseconds(1250000);
constexpr int upload_watch_cycles = 2400;
constexpr int upload_watch_max_failures = 6;
// Cycles with the worker done and no rise in the manager's progress before the upload end is
// sent anyway.
constexpr int worker_done_cycles = 8;
constexpr auto before_upload_end = std::chrono::milliseconds(200);
constexpr auto after_upload_end = std::chrono::milliseconds(300);

constexpr auto flash_watch_period = std::chrono::seconds(1);
constexpr int flash_watch_cycles = 2400;
constexpr int flash_watch_max_failures = 6;

// The fixed-size fields of the push record.
constexpr size_t remote_file_size = sizeof(internal_ftp_target::remote_file);
constexpr size_t user_size = sizeof(internal_ftp_target::user);
constexpr size_t pass_size = sizeof(internal_ftp_target::pass);
constexpr size_t port_size = sizeof(internal_ftp_target::port);
constexpr size_t remote_path_size = sizeof(internal_ftp_target::remote_path);

// Copies [begin, end) into out when it fits a field of `size` bytes; a value that does not
// fit is not taken, so the field keeps its value.
void take(char *out, size_t size, const char *begin, const char *end)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n >= size)
        return;
    memcpy(out, begin, n);
    out[n] = '\0';
}

// Wipes a buffer that held a credential.
void wipe(char *buf, size_t n)
{
    explicit_bzero(buf, n);
}

struct push_method {
    const char *default_port;
    int (*start)(internal_ftp_target *);
    int (*stop)();
    bool sftp;
};

const push_method ftp_method{"21", start_ftp, stop_ftp, false};
const push_method sftp_method{"22", start_sftp, stop_sftp, true};

// Abandons the push and reclaims the worker.
void stop_worker(const push_method &m, internal_ftp_target &t)
{
    t.status = STOPPED;
    m.stop();
}

int file_to_bmc(const push_method &m, unsigned int handler, const char *local_file, const char *ip,
                char *fw_type, int *status, progress_sink &progress)
{
    internal_ftp_target t{};
    snprintf(t.port, sizeof t.port, "%s", m.default_port);
    t.status = RUNNING;
    // Paths and addresses that do not fit the record cannot be pushed.
    const bool local_fits = local_file != nullptr && strlen(local_file) < sizeof t.local_file;
    if (local_fits)
        snprintf(t.local_file, sizeof t.local_file, "%s", local_file);
    if (ip != nullptr && strlen(ip) < sizeof t.host)
        snprintf(t.host, sizeof t.host, "%s", ip);

    int rc = get_ftp_parameter(handler, t.remote_path, t.remote_file, t.user, t.pass, t.port);
    if (rc < 0) {
        *status = STATUS_PUSH_PARAMETERS;
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  get_ftp_parameter error %d", rc);
        wipe(t.pass, sizeof t.pass);
        return rc;
    }
    if (m.sftp)
        fw_log(FW_DEBUG, "Fwupdate : sftp_file_to_bmc %s,%s,%s,%s", t.host, t.remote_path,
               t.remote_file, t.port);
    else
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  %s,%s,%s", t.remote_path, t.remote_file,
               t.port);

    int result = qbx_flash_fail;
    if (t.remote_path[0] == '\0') {
        *status = STATUS_PUSH_PARAMETERS;
        fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc remote path is NULL");
    } else if (t.remote_file[0] == '\0' || t.user[0] == '\0' || t.pass[0] == '\0' ||
               t.port[0] == '\0' || t.host[0] == '\0') {
        *status = STATUS_PUSH_PARAMETERS;
        fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc cred is NULL");
    } else {
        struct stat st;
        if (!local_fits || stat(fw::host_path(t.local_file).c_str(), &st) != 0) {
            *status = STATUS_LOCAL_FILE;
            fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  get local file size error %d", rc);
        } else if ((result = upload_firmware_begin(handler, static_cast<unsigned>(st.st_size))) <
                   0) {
            *status = STATUS_TRANSFER;
            fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  upload_image_begin  error %d", result);
        } else if ((result = prepare_for_ftp(handler)) < 0) {
            *status = STATUS_TRANSFER;
            fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  qbx is not ready for the ftp %d", result);
        } else if ((result = m.start(&t)) < 0) {
            *status = STATUS_LOCAL_FILE;
            fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  start ftp thread failed %d", result);
        } else {
            result = ftp_progress(handler, &t);
            if (m.sftp)
                fw_log_text(FW_DEBUG, "Fwupdate : sftp_file_to_bmc ftp_progress exit");
            const int worker_status = t.status.load();
            if (result < 0) {
                *status = STATUS_TRANSFER;
                if (m.sftp)
                    fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish 1 %d",
                           result);
                else
                    fw_log(FW_ERROR,
                           "Fwupdate : ftp_file_to_bmc  transfer can not finish 1  %d  rc %d",
                           result, worker_status);
                stop_worker(m, t);
            } else if (worker_status != SUCCESS) {
                *status = STATUS_TRANSFER;
                if (m.sftp)
                    fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish %d",
                           result);
                else
                    fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish 2 %d",
                           result);
                stop_worker(m, t);
                result = qbx_flash_ftp_process_error;
            } else {
                // The worker has written its final status and only cleans up; reclaim it now
                // so that no thread outlives the push.
                m.stop();
                progress.stage(STATUS_TRANSFERRING);
                result = wait_for_state(handler, updating, updating_wait_polls, fw_type);
                if (result != qbx_flash_ok) {
                    *status = STATUS_TRANSFER;
                    if (m.sftp)
                        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  updating failed %d", result);
                    else
                        fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc  updating failed");
                } else if ((result = update_progress(handler)) != qbx_flash_ok) {
                    *status = STATUS_TRANSFER;
                    fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  update_progress failed %d",
                           result);
                }
            }
        }
    }
    wipe(t.pass, sizeof t.pass);
    return result;
}

// Each watch keeps its status record across polls, starting from the state it expects: a
// query answered with a non-zero completion code leaves the record as it was, so the watch goes
// on from the last state received.
flash_state record_of(qbx_flash_states state, unsigned char progress)
{
    flash_state st{};
    st.status = state;
    st.progress = progress;
    return st;
}

} // namespace

int get_ftp_parameter(unsigned int handler, char *path, char *filename, char *username,
                      char *password, char *port)
{
    snprintf(path, remote_path_size, "%s", "upload");

    char buf[info_buf_size] = {};
    int rc = get_flash_information(handler, "update_filename", buf);
    if (rc < 0) {
        fw_log_text(FW_ERROR, "Fwupdate : get_ftp_parameter  get update_filename failed ");
        return rc;
    }
    if (const char *slash = strrchr(buf, '/'); slash != nullptr)
        take(filename, remote_file_size, slash + 1, slash + 1 + strlen(slash + 1));

    memset(buf, 0, sizeof buf);
    rc = get_flash_information(handler, "upload_creds", buf);
    if (rc < 0) {
        fw_log_text(FW_ERROR, "Fwupdate : get_ftp_parameter  get upload_creds failed ");
        wipe(buf, sizeof buf);
        return rc;
    }
    // user:password:port; a fourth and further fields are ignored.
    const char *end = buf + strlen(buf);
    const char *c1 = strchr(buf, ':');
    if (c1 == nullptr) {
        if (buf[0] != '\0')
            take(username, user_size, buf, end);
    } else {
        take(username, user_size, buf, c1);
        const char *c2 = strchr(c1 + 1, ':');
        if (c2 == nullptr) {
            take(password, pass_size, c1 + 1, end);
        } else {
            take(password, pass_size, c1 + 1, c2);
            const char *c3 = strchr(c2 + 1, ':');
            take(port, port_size, c2 + 1, c3 != nullptr ? c3 : end);
        }
    }
    wipe(buf, sizeof buf);
    return rc;
}

int prepare_for_ftp(unsigned int handler)
{
    int failures = 0;
    flash_state st = record_of(ready, 0);
    for (int poll = 0; poll < prepare_polls; ++poll) {
        fw::clock::sleep_for(prepare_period);
        if (get_flash_status(handler, &st) != qbx_flash_ok) {
            if (++failures == prepare_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : prepare_for_ftp error  failed_count  %d", failures);
                return qbx_flash_prepare_for_ftp_error;
            }
            continue;
        }
        if (st.status == uploading)
            return qbx_flash_ok;
        if (st.status == upload_initialization || st.status == ready) {
            failures = 0;
            continue;
        }
        fw_log_text(FW_ERROR, "Fwupdate : prepare_for_ftp error");
        return qbx_flash_prepare_for_ftp_error;
    }
    fw_log_text(FW_ERROR, "Fwupdate : prepare_for_ftp error  time out");
    return qbx_flash_prepare_for_ftp_error;
}

int ftp_progress(unsigned int handler, internal_ftp_target *target)
{
    int prev_state = ready;
    int prev_progress = 255;
    flash_state st = record_of(ready, 255);
    bool transfer_complete = false;
    int completed_ftp_count = 0;
    int failures = 0;
    int result = qbx_flash_ok;
    bool over = false;
    fw_log_text(FW_DEBUG, "Fwupdate : ftp_progress enter ");

    for (int cycle = 0; cycle < upload_watch_cycles && result == qbx_flash_ok && !over; ++cycle) {
        fw::clock::sleep_for(upload_watch_period);

        const internal_ftp_status worker = target->status.load();
        if (worker == SUCCESS) {
            ++completed_ftp_count;
        } else if (worker == FAILED) {
            fw_log_text(FW_ERROR, "Fwupdate : ftp_progress error target->status == FAILED");
            return qbx_flash_ftp_process_error;
        }

        int rc = get_flash_status(handler, &st);
        if (rc != qbx_flash_ok) {
            if (++failures == upload_watch_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : ftp progress failed failed_count  %d ", failures);
                return rc;
            }
            continue;
        }

        if (st.status != prev_state || st.progress != prev_progress) {
            switch (st.status) {
            case uploading:
                // The manager has all the bytes and the worker is no longer sending.
                if (!transfer_complete && target->status.load() != RUNNING && st.progress == 100) {
                    fw::clock::sleep_for(before_upload_end);
                    upload_firmware_end(handler);
                    fw::clock::sleep_for(after_upload_end);
                    transfer_complete = true;
                }
                if (st.progress > prev_progress)
                    completed_ftp_count = 0;
                break;
            case update_completed:
            case updating:
            case upload_completed: over = true; break;
            case upload_cancelled:
                fw_log(FW_ERROR, "Fwupdate : ftp_progress error status  %d", st.status);
                return qbx_flash_ftp_xfer_cancel_error;
            default:
                fw_log_text(FW_ERROR, "Fwupdate : ftp_progress error  default status .");
                result = qbx_flash_ftp_process_error;
                break;
            }
            prev_state = st.status;
            prev_progress = st.progress;
        }
        // The worker is done but the manager's count does not show it: end the upload anyway.
        if (!transfer_complete && completed_ftp_count > worker_done_cycles) {
            upload_firmware_end(handler);
            fw::clock::sleep_for(after_upload_end);
            transfer_complete = true;
        }
        failures = 0;
    }
    return result;
}

int update_progress(unsigned int handler)
{
    int prev_state = updating;
    int prev_progress = 255;
    flash_state st = record_of(updating, 255);
    int failures = 0;
    int result = qbx_flash_ok;
    bool over = false;

    for (int cycle = 0; cycle < flash_watch_cycles && result == qbx_flash_ok && !over; ++cycle) {
        fw::clock::sleep_for(flash_watch_period);
        if (get_flash_status(handler, &st) != qbx_flash_ok) {
            if (++failures == flash_watch_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : update_progress failed_count %d  ", failures);
                return qbx_flash_update_process_error;
            }
            continue;
        }
        if (st.status != prev_state || st.progress != prev_progress) {
            switch (st.status) {
            case update_completed: over = true; break;
            case updating: break;
            case inactive:
            case dead:
                fw_log(FW_ERROR, "Fwupdate : update_progress  inactive /dead %d  ", st.status);
                result = qbx_flash_update_process_error;
                break;
            default:
                fw_log_text(FW_ERROR, "Fwupdate : update_progress  error default");
                result = qbx_flash_update_process_error;
                break;
            }
            prev_state = st.status;
            prev_progress = st.progress;
        }
        failures = 0;
    }
    return result;
}

int ftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                    int *status, progress_sink &progress)
{
    return file_to_bmc(ftp_method, handler, local_file, ip, fw_type, status, progress);
}

int sftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                     int *status, progress_sink &progress)
{
    return file_to_bmc(sftp_method, handler, local_file, ip, fw_type, status, progress);
}
