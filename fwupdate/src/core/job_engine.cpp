#include "core/job_engine.h"

#include <atomic>

namespace {

// The update engine and the FFDC collection are not part of this build yet.
const job_engine builtin_engine = {nullptr, nullptr};

std::atomic<const job_engine *> engine_in_use{&builtin_engine};

}  // namespace

const job_engine &current_job_engine() { return *engine_in_use.load(); }

const job_engine *install_job_engine(const job_engine *engine)
{
    const job_engine *prev = engine_in_use.exchange(engine != nullptr ? engine : &builtin_engine);
    return prev == &builtin_engine ? nullptr : prev;
}
