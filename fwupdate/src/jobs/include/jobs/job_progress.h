// A job's progress sink: every report becomes the job's latest status code in its status file.
#pragma once

#include "update/progress.h"

class status_file_progress final : public progress_sink {
public:
    explicit status_file_progress(int jobid) : jobid_(jobid) {}
    // Only the stage reaches the file; the share within it is not kept.
    void report(update_status stage, int percent) override;

private:
    int jobid_;
};
