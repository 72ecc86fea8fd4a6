// The one job slot: at most one update or FFDC run at a time on the host, whichever process
// (the service, the tool, another broker) asks.
#pragma once

#include <atomic>

// Number of update and FFDC runs in progress in this process (0 or 1). While positive, new
// installations and FFDC collections are refused and the instance MI asks not to be unloaded.
extern std::atomic<int> fup_thread_num;

// The host-wide lock file beside the job status files. Its holder keeps an exclusive kernel
// lock (flock) on it for the length of a run; the kernel drops it when the process dies, so a
// crash never blocks the host.
inline constexpr const char JOB_SLOT_LOCK_PATH[] = "/tmp/sfcb/job_slot.lock";

// The slot held by one request: taken in one atomic step in this process (fup_thread_num
// 0 -> 1), then the host's lock without waiting, so that of two requests arriving together,
// in one process or in two, exactly one proceeds. Given back when the holder goes, or earlier
// with give_back(). A job thread takes it over by moving it. When the status directory cannot
// hold the lock file (missing, or open to others) only this process is guarded; such a
// directory keeps jobs from starting anyway.
class job_slot {
public:
    // The slot when it is free; an empty holder when a run is in progress here or elsewhere.
    static job_slot take() noexcept;

    job_slot() = default;
    ~job_slot() { give_back(); }
    job_slot(job_slot &&o) noexcept : held_(o.held_), lock_fd_(o.lock_fd_)
    {
        o.held_ = false;
        o.lock_fd_ = -1;
    }
    job_slot &operator=(job_slot &&o) noexcept;
    job_slot(const job_slot &) = delete;
    job_slot &operator=(const job_slot &) = delete;

    explicit operator bool() const { return held_; }
    // Whether the host's lock is held too (not only this process's count).
    bool host_wide() const { return lock_fd_ >= 0; }
    void give_back() noexcept;

private:
    bool held_ = false;
    int lock_fd_ = -1;
};
