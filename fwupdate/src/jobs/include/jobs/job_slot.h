// The one job slot: at most one update or FFDC run at a time in the provider.
#pragma once

#include <atomic>

// Number of update and FFDC runs in progress (0 or 1). While positive, new installations and
// FFDC collections are refused and the instance MI asks not to be unloaded.
extern std::atomic<int> fup_thread_num;

// The slot held by one request: taken in one atomic step (fup_thread_num 0 -> 1), so that of
// two requests arriving together exactly one proceeds; given back when the holder goes, or
// earlier with give_back(). A job thread takes it over by moving it.
class job_slot {
public:
    // The slot when it is free; an empty holder when a run is in progress.
    static job_slot take() noexcept;

    job_slot() = default;
    ~job_slot() { give_back(); }
    job_slot(job_slot &&o) noexcept : held_(o.held_) { o.held_ = false; }
    job_slot &operator=(job_slot &&o) noexcept;
    job_slot(const job_slot &) = delete;
    job_slot &operator=(const job_slot &) = delete;

    explicit operator bool() const { return held_; }
    void give_back() noexcept;

private:
    bool held_ = false;
};
