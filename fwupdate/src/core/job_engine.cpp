/*
 * Keeps the engine in use behind one atomic pointer that is never null, because installing nullptr
 * stores the built-in engine instead.
 */
#include "core/job_engine.h"

#include <atomic>

#include "core/job_runner.h"
#include "ffdc/ffdc.h"

namespace {

const job_engine builtin_engine = {execute_update, GetFFDC};

std::atomic<const job_engine *> engine_in_use{&builtin_engine};

} // namespace

const job_engine &current_job_engine()
{
    return *engine_in_use.load();
}

// Only the pointer is kept, so the caller's engine must outlive its use. The exchange makes swap
// and return of the previous engine one step.
const job_engine *install_job_engine(const job_engine *engine)
{
    const job_engine *prev = engine_in_use.exchange(engine != nullptr ? engine : &builtin_engine);
    return prev == &builtin_engine ? nullptr : prev;
}
