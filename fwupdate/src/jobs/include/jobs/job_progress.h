// A job's progress sink: every change of stage becomes the job's latest status code in its
// status file, and the share of a running stage that is done goes to the job's progress file
// beside it, which the job provider turns into the job's PercentComplete.
#pragma once

#include "update/progress.h"

class status_file_progress final : public progress_sink {
public:
    explicit status_file_progress(int jobid) : jobid_(jobid) {}
    // A stage reported without a share (stage()) is written to the status file as before,
    // and starts its progress at 0; a share within the stage already written only rewrites
    // the progress file.
    void report(update_status stage, int percent) override;

private:
    int jobid_;
    int written_stage_ = -1;
    int written_percent_ = -1;
};

// Whether `code` is one of an update's running stages (0xf1 to 0xf4), the only ones with a
// progress of their own.
bool is_running_stage(int code);
