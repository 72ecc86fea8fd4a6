// A provider library made of the real provider objects plus a scripted job engine, so that
// the dispatcher's job paths (thread, record copy, slot, status file, job reference) run
// through the host as they will with the real engine. Loaded as lib<location>.so.
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "core/job_engine.h"
#include "update/update_driver.h"
#include "jobs/status_store.h"

namespace {

std::mutex mu;
std::condition_variable cv;
int result_to_give = 0;
bool hold = false;
int calls = 0;
int running = 0;
fw_update_thread_arg last_record;
int last_is_thread = -1;

void wait_if_held()
{
    std::unique_lock<std::mutex> g(mu);
    ++running;
    cv.notify_all();
    cv.wait(g, [] { return !hold; });
    --running;
    cv.notify_all();
}

int scripted_update(fw_update_thread_arg *args, int is_thread)
{
    {
        std::lock_guard<std::mutex> g(mu);
        ++calls;
        last_record = *args;
        last_is_thread = is_thread;
    }
    wait_if_held();
    if (is_thread)
        util_write_update_status(args->jobid, 0xf3);
    int r;
    {
        std::lock_guard<std::mutex> g(mu);
        r = result_to_give;
    }
    if (is_thread)
        util_write_update_status(args->jobid, r == 0 ? 0 : 0x3e);
    return r;
}

int scripted_ffdc()
{
    {
        std::lock_guard<std::mutex> g(mu);
        ++calls;
    }
    wait_if_held();
    std::lock_guard<std::mutex> g(mu);
    return result_to_give;
}

const job_engine scripted = {scripted_update, scripted_ffdc};
// An engine of a build without the FFDC collection.
const job_engine scripted_without_ffdc = {scripted_update, nullptr};

__attribute__((constructor)) void install_scripted_engine()
{
    install_job_engine(&scripted);
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void fixture_engine_script(int result, int hold_runs)
{
    std::lock_guard<std::mutex> g(mu);
    result_to_give = result;
    hold = hold_runs != 0;
    cv.notify_all();
}

// Drops the FFDC collection from the engine (1) or puts it back (0).
__attribute__((visibility("default"))) void fixture_engine_without_ffdc(int without)
{
    install_job_engine(without != 0 ? &scripted_without_ffdc : &scripted);
}

// Waits (at most about 10 s) until `n` runs are held inside the engine.
__attribute__((visibility("default"))) int fixture_engine_wait_running(int n)
{
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(10), [n] { return running >= n; }) ? 0 : 1;
}

// Waits (at most about 10 s) until no run is inside the engine any more.
__attribute__((visibility("default"))) int fixture_engine_wait_idle()
{
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(10), [] { return running == 0; }) ? 0 : 1;
}

__attribute__((visibility("default"))) int fixture_engine_calls(fw_update_thread_arg *last,
                                                                int *is_thread)
{
    std::lock_guard<std::mutex> g(mu);
    if (last != nullptr)
        *last = last_record;
    if (is_thread != nullptr)
        *is_thread = last_is_thread;
    return calls;
}
}

extern "C" __attribute__((visibility("default"))) int fixture_partition_flag()
{
    return partitionNotEQcomplex;
}
