#include "push/image_push.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string.h>
#include <sys/stat.h>

#include "clock.h"
#include "debug_log.h"
#include "ftp_push.h"
#include "host_paths.h"
#include "owners.h"
#include "push_stages.h"
#include "qbx/push_parameters.h"
#include "qbx/status_watch.h"
#include "sftp_push.h"

namespace {

using namespace qbx_watch;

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

// ---- the watches: one sample per watch ------------------------------------------------

// The manager's share of the upload, when it gives one (0..100; 255 means none).
void report_share(upload_progress &sink, unsigned char progress)
{
    if (progress <= 100)
        sink.uploaded(progress);
}

// Until the manager is ready to receive (uploading).
class prepare_watch {
public:
    explicit prepare_watch(unsigned int handler) : handler_(handler) {}

    sample_result sample()
    {
        if (get_flash_status(handler_, &st_) != qbx_flash_ok) {
            if (++failures_ == prepare_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : prepare_for_ftp error  failed_count  %d", failures_);
                return qbx_flash_prepare_for_ftp_error;
            }
            return go_on;
        }
        if (st_.status == uploading)
            return qbx_flash_ok;
        if (st_.status == upload_initialization || st_.status == ready) {
            failures_ = 0;
            return go_on;
        }
        fw_log_text(FW_ERROR, "Fwupdate : prepare_for_ftp error");
        return qbx_flash_prepare_for_ftp_error;
    }

private:
    unsigned int handler_;
    flash_state st_ = record_of(ready, 0);
    int failures_ = 0;
};

// The upload, while the worker sends: tells the manager once when the upload is over.
class upload_watch {
public:
    upload_watch(unsigned int handler, internal_ftp_target &target, upload_progress &progress)
        : handler_(handler), target_(target), progress_(progress)
    {}

    sample_result sample()
    {
        const internal_ftp_status worker = target_.status.load();
        if (worker == SUCCESS) {
            ++completed_ftp_count_;
        } else if (worker == FAILED) {
            fw_log_text(FW_ERROR, "Fwupdate : ftp_progress error target->status == FAILED");
            return qbx_flash_ftp_process_error;
        }

        int rc = get_flash_status(handler_, &st_);
        if (rc != qbx_flash_ok) {
            if (++failures_ == upload_watch_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : ftp progress failed failed_count  %d ", failures_);
                return rc;
            }
            return go_on;
        }

        // A changed report that ends the upload phase still finishes this cycle.
        sample_result last = go_on;
        if (st_.status != prev_state_ || st_.progress != prev_progress_) {
            switch (st_.status) {
            case uploading:
                report_share(progress_, st_.progress);
                // The manager has all the bytes and the worker is no longer sending.
                if (!transfer_complete_ && target_.status.load() != RUNNING &&
                    st_.progress == 100) {
                    fw::clock::sleep_for(before_upload_end);
                    end_upload();
                }
                if (st_.progress > prev_progress_)
                    completed_ftp_count_ = 0;
                break;
            case update_completed:
            case updating:
            case upload_completed: last = qbx_flash_ok; break;
            case upload_cancelled:
                fw_log(FW_ERROR, "Fwupdate : ftp_progress error status  %d", st_.status);
                return qbx_flash_ftp_xfer_cancel_error;
            default:
                fw_log_text(FW_ERROR, "Fwupdate : ftp_progress error  default status .");
                last = qbx_flash_ftp_process_error;
                break;
            }
            prev_state_ = st_.status;
            prev_progress_ = st_.progress;
        }
        // The worker is done but the manager's count does not show it: end the upload anyway.
        if (!transfer_complete_ && completed_ftp_count_ > worker_done_cycles)
            end_upload();
        failures_ = 0;
        return last;
    }

private:
    void end_upload()
    {
        upload_firmware_end(handler_); // its result is not examined
        fw::clock::sleep_for(after_upload_end);
        transfer_complete_ = true;
    }

    unsigned int handler_;
    internal_ftp_target &target_;
    upload_progress &progress_;
    flash_state st_ = record_of(ready, 255);
    int prev_state_ = ready;
    int prev_progress_ = 255;
    bool transfer_complete_ = false;
    int completed_ftp_count_ = 0;
    int failures_ = 0;
};

// ---- the push: one table row per transport -----------------------------------------------

// What differs between the FTP and the SFTP push: the worker, the default port and the texts
// of the log lines (their wording, level and fields differ).
struct push_method {
    const char *default_port;
    int (*start)(internal_ftp_target *);
    int (*stop)();
    void (*log_parameters)(const internal_ftp_target &t);
    const char *after_upload_watch; // logged when the upload watch ends, or nullptr
    void (*log_watch_failed)(int result, int worker_status);
    void (*log_worker_failed)(int result);
};

const push_method ftp_method{
    "21",
    start_ftp,
    stop_ftp,
    [](const internal_ftp_target &t) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  %s,%s,%s", t.remote_path, t.remote_file,
               t.port);
    },
    nullptr,
    [](int result, int worker_status) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish 1  %d  rc %d", result,
               worker_status);
    },
    [](int result) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish 2 %d", result);
    },
};

const push_method sftp_method{
    "22",
    start_sftp,
    stop_sftp,
    [](const internal_ftp_target &t) {
        fw_log(FW_DEBUG, "Fwupdate : sftp_file_to_bmc %s,%s,%s,%s", t.host, t.remote_path,
               t.remote_file, t.port);
    },
    "Fwupdate : sftp_file_to_bmc ftp_progress exit",
    [](int result, int) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish 1 %d", result);
    },
    [](int result) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  transfer can not finish %d", result);
    },
};

// One push of one image into one transaction.
class image_push {
public:
    image_push(const push_method &m, unsigned int handler, push_failure *failure)
        : m_(m), handler_(handler), failure_(failure)
    {}

    int run(const char *local_file, const char *ip, upload_progress &progress);

private:
    int fetch_parameters(const char *local_file, const char *ip);
    int check_parameters();
    int announce_and_start();
    int watch_upload(upload_progress &progress);
    int fail(push_failure why, int result)
    {
        *failure_ = why;
        return result;
    }

    const push_method &m_;
    const unsigned int handler_;
    push_failure *failure_;
    internal_ftp_target t_{};
    bool local_fits_ = false;
    int parameter_rc_ = 0;
};

int image_push::run(const char *local_file, const char *ip, upload_progress &progress)
{
    // The password never outlives the push.
    fw::scope_guard wipe([this] { explicit_bzero(t_.pass, sizeof t_.pass); });
    int rc = fetch_parameters(local_file, ip);
    if (rc == qbx_flash_ok)
        rc = check_parameters();
    if (rc == qbx_flash_ok)
        rc = announce_and_start();
    if (rc == qbx_flash_ok)
        rc = watch_upload(progress);
    return rc;
}

int image_push::fetch_parameters(const char *local_file, const char *ip)
{
    snprintf(t_.port, sizeof t_.port, "%s", m_.default_port);
    t_.status = RUNNING;
    // Paths and addresses that do not fit the record cannot be pushed.
    local_fits_ = local_file != nullptr && strlen(local_file) < sizeof t_.local_file;
    if (local_fits_)
        snprintf(t_.local_file, sizeof t_.local_file, "%s", local_file);
    if (ip != nullptr && strlen(ip) < sizeof t_.host)
        snprintf(t_.host, sizeof t_.host, "%s", ip);

    parameter_rc_ =
        get_ftp_parameter(handler_, t_.remote_path, t_.remote_file, t_.user, t_.pass, t_.port);
    if (parameter_rc_ < 0) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  get_ftp_parameter error %d", parameter_rc_);
        return fail(push_failure::parameters, parameter_rc_);
    }
    m_.log_parameters(t_);
    return qbx_flash_ok;
}

int image_push::check_parameters()
{
    if (t_.remote_path[0] == '\0') {
        fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc remote path is NULL");
        return fail(push_failure::parameters, qbx_flash_fail);
    }
    if (t_.remote_file[0] == '\0' || t_.user[0] == '\0' || t_.pass[0] == '\0' ||
        t_.port[0] == '\0' || t_.host[0] == '\0') {
        fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc cred is NULL");
        return fail(push_failure::parameters, qbx_flash_fail);
    }
    return qbx_flash_ok;
}

// The image's size to the manager, the wait until it receives, the worker.
int image_push::announce_and_start()
{
    struct stat st;
    if (!local_fits_ || stat(fw::host_path(t_.local_file).c_str(), &st) != 0) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  get local file size error %d", parameter_rc_);
        return fail(push_failure::local_file, qbx_flash_fail);
    }
    // The worker pushes this very file and these bytes, or fails.
    t_.announced = identity_of(st);
    int rc = upload_firmware_begin(handler_, static_cast<unsigned>(st.st_size));
    if (rc < 0) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  upload_image_begin  error %d", rc);
        return fail(push_failure::transfer, rc);
    }
    rc = prepare_for_ftp(handler_);
    if (rc < 0) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  qbx is not ready for the ftp %d", rc);
        return fail(push_failure::transfer, rc);
    }
    rc = m_.start(&t_);
    if (rc < 0) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  start ftp thread failed %d", rc);
        return fail(push_failure::local_file, rc);
    }
    return qbx_flash_ok;
}

// The upload watch; an upload that did not end well is abandoned and its worker reclaimed.
// The worker is reclaimed after a good upload too, so that no thread outlives the push.
int image_push::watch_upload(upload_progress &progress)
{
    int rc = ftp_progress(handler_, &t_, progress);
    if (m_.after_upload_watch != nullptr)
        fw_log_text(FW_DEBUG, m_.after_upload_watch);
    const int worker_status = t_.status.load();
    if (rc < 0) {
        m_.log_watch_failed(rc, worker_status);
        t_.status = STOPPED;
        m_.stop();
        return fail(push_failure::transfer, rc);
    }
    if (worker_status != SUCCESS) {
        m_.log_worker_failed(rc);
        t_.status = STOPPED;
        m_.stop();
        return fail(push_failure::transfer, qbx_flash_ftp_process_error);
    }
    m_.stop();
    return qbx_flash_ok;
}

} // namespace

int prepare_for_ftp(unsigned int handler)
{
    prepare_watch w(handler);
    if (sample_result r = watch(prepare_period, prepare_polls, [&] { return w.sample(); }))
        return *r;
    fw_log_text(FW_ERROR, "Fwupdate : prepare_for_ftp error  time out");
    return qbx_flash_prepare_for_ftp_error;
}

int ftp_progress(unsigned int handler, internal_ftp_target *target, upload_progress &progress)
{
    fw_log_text(FW_DEBUG, "Fwupdate : ftp_progress enter ");
    upload_watch w(handler, *target, progress);
    // Out of budget: the caller looks at the worker's status.
    return watch(upload_watch_period, upload_watch_cycles, [&] { return w.sample(); })
        .value_or(qbx_flash_ok);
}

upload_progress &no_upload_progress()
{
    struct nothing final : upload_progress {
        void uploaded(int) override {}
    };
    static nothing sink;
    return sink;
}

int push_image(push_transport how, unsigned int handler, const char *local_file, const char *ip,
               push_failure *failure, upload_progress &progress)
{
    const push_method &m = how == push_transport::ftp ? ftp_method : sftp_method;
    return image_push(m, handler, failure).run(local_file, ip, progress);
}
