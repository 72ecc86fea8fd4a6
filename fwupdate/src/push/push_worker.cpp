#include "push_worker.h"

#include <cerrno>
#include <mutex>

#include "clock.h"
#include "debug_log.h"
#include "owners.h"

namespace {

constexpr int start_ftp_error = -7;
constexpr int max_interrupted_waits = 20;
constexpr unsigned interrupted_wait_pause_s = 6;

// Serialises start and join of both slots; one push runs at a time anyway.
std::mutex slot_mutex;

int join_locked(push_worker_slot &slot)
{
    if (slot.joinable) {
        pthread_join(*slot.worker, nullptr);
        slot.joinable = false;
    }
    return 0;
}

} // namespace

int start_push_worker(push_worker_slot &slot, void *(*fn)(void *), internal_ftp_target *target)
{
    std::lock_guard<std::mutex> g(slot_mutex);
    join_locked(slot);

    target->status = RUNNING;
    sem_init(slot.started_event, 0, 0);
    // The worker posts once, before it could outlive the wait; the start's end destroys it.
    fw::scope_guard destroy_event([&slot] { sem_destroy(slot.started_event); });
    if (pthread_create(slot.worker, nullptr, fn, target) != 0)
        return start_ftp_error;
    slot.joinable = true;

    int result = 0;
    int retries = 0;
    while (sem_wait(slot.started_event) != 0) {
        if (errno != EINTR)
            break;
        if (retries == max_interrupted_waits) {
            fw_log_text(FW_ERROR, slot.timeout_message);
            target->status = STOPPED;
            join_locked(slot);
            result = start_ftp_error;
            break;
        }
        ++retries;
        fw::clock::sleep_seconds(interrupted_wait_pause_s);
    }
    return result;
}

int join_push_worker(push_worker_slot &slot)
{
    std::lock_guard<std::mutex> g(slot_mutex);
    return join_locked(slot);
}
