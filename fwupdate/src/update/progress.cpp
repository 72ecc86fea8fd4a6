/*
 * Hands every caller one shared, stateless sink that discards progress reports.
 */
#include "update/progress.h"

namespace {

class dropped_progress final : public progress_sink {
public:
    void report(update_status, int) override {}
};

} // namespace

progress_sink &no_progress()
{
    // Static, so the returned reference outlives the call.
    static dropped_progress sink;
    return sink;
}
