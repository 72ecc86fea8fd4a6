// Where a running update reports how far it has come.
//
// The engine never writes a job's status itself: whoever starts it hands down a sink, which
// turns the reports into the job's status file (a job) or drops them (a synchronous run).
#pragma once

#include "update/update_status.h"

class progress_sink {
public:
    // The share of a stage that is done is not known.
    static constexpr int unknown_percent = -1;

    virtual ~progress_sink() = default;

    // The update is in `stage` (a running stage, or the code it ends with), `percent` (0..100)
    // of the way through it when known.
    virtual void report(update_status stage, int percent) = 0;

    void stage(update_status code) { report(code, unknown_percent); }
};

// A sink that keeps nothing: a synchronous run has no job to report to.
progress_sink &no_progress();
