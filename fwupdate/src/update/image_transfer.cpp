#include "image_transfer.h"

#include <chrono>

#include "debug_log.h"
#include "push/image_push.h"
#include "qbx/status_watch.h"
#include "state_wait.h"

namespace {

using namespace qbx_watch;

constexpr unsigned updating_wait_polls = 200;

constexpr auto flash_watch_period = std::chrono::seconds(1);
constexpr int flash_watch_cycles = 2400;
constexpr int flash_watch_max_failures = 6;

// The manager's progress within a stage, when it gives one (0..100; 255 means none).
void report_share(progress_sink &sink, update_status stage, unsigned char progress)
{
    if (progress <= 100)
        sink.report(stage, progress);
}

// The flashing, until the manager reports it complete.
class flash_watch {
public:
    flash_watch(unsigned int handler, progress_sink &progress)
        : handler_(handler), progress_(progress)
    {}

    sample_result sample()
    {
        if (get_flash_status(handler_, &st_) != qbx_flash_ok) {
            if (++failures_ == flash_watch_max_failures) {
                fw_log(FW_ERROR, "Fwupdate : update_progress failed_count %d  ", failures_);
                return qbx_flash_update_process_error;
            }
            return go_on;
        }
        sample_result last = go_on;
        if (st_.status != prev_state_ || st_.progress != prev_progress_) {
            switch (st_.status) {
            case update_completed:
                progress_.report(STATUS_TRANSFERRING, 100);
                last = qbx_flash_ok;
                break;
            case updating: report_share(progress_, STATUS_TRANSFERRING, st_.progress); break;
            case inactive:
            case dead:
                fw_log(FW_ERROR, "Fwupdate : update_progress  inactive /dead %d  ", st_.status);
                last = qbx_flash_update_process_error;
                break;
            default:
                fw_log_text(FW_ERROR, "Fwupdate : update_progress  error default");
                last = qbx_flash_update_process_error;
                break;
            }
            prev_state_ = st_.status;
            prev_progress_ = st_.progress;
        }
        failures_ = 0;
        return last;
    }

private:
    unsigned int handler_;
    progress_sink &progress_;
    flash_state st_ = record_of(updating, 255);
    int prev_state_ = updating;
    int prev_progress_ = 255;
    int failures_ = 0;
};

// The upload's share as the running stage 0xf2 of the update.
class pushing_stage final : public upload_progress {
public:
    explicit pushing_stage(progress_sink &sink) : sink_(sink) {}
    void uploaded(int percent) override { sink_.report(STATUS_PUSHING, percent); }

private:
    progress_sink &sink_;
};

int status_of(push_failure why)
{
    switch (why) {
    case push_failure::parameters: return STATUS_PUSH_PARAMETERS;
    case push_failure::local_file: return STATUS_LOCAL_FILE;
    case push_failure::none:
    case push_failure::transfer: break;
    }
    return STATUS_TRANSFER;
}

// The push, then the flashing; the texts of the flashing's failure differ by transport.
int transfer(push_transport how, unsigned int handler, const char *local_file, const char *ip,
             char *fw_type, int *status, progress_sink &progress)
{
    push_failure failure = push_failure::none;
    pushing_stage pushing(progress);
    int rc = push_image(how, handler, local_file, ip, &failure, pushing);
    if (rc != qbx_flash_ok) {
        *status = status_of(failure);
        return rc;
    }
    progress.stage(STATUS_TRANSFERRING);
    rc = wait_for_state(handler, updating, updating_wait_polls, fw_type);
    if (rc != qbx_flash_ok) {
        if (how == push_transport::ftp)
            fw_log_text(FW_ERROR, "Fwupdate : ftp_file_to_bmc  updating failed");
        else
            fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  updating failed %d", rc);
        *status = STATUS_TRANSFER;
        return rc;
    }
    rc = update_progress(handler, progress);
    if (rc != qbx_flash_ok) {
        fw_log(FW_ERROR, "Fwupdate : ftp_file_to_bmc  update_progress failed %d", rc);
        *status = STATUS_TRANSFER;
        return rc;
    }
    return qbx_flash_ok;
}

} // namespace

int update_progress(unsigned int handler, progress_sink &progress)
{
    flash_watch w(handler, progress);
    // Out of time while the manager still reports updating is not a failure here.
    return watch(flash_watch_period, flash_watch_cycles, [&] { return w.sample(); })
        .value_or(qbx_flash_ok);
}

int ftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                    int *status, progress_sink &progress)
{
    return transfer(push_transport::ftp, handler, local_file, ip, fw_type, status, progress);
}

int sftp_file_to_bmc(unsigned int handler, char *local_file, const char *ip, char *fw_type,
                     int *status, progress_sink &progress)
{
    return transfer(push_transport::sftp, handler, local_file, ip, fw_type, status, progress);
}
