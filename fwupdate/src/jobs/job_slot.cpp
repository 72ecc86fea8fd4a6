/*
 * Admits one job at a time through a shared counter: take moves it from 0 to 1, and the holding
 * slot lowers it once.
 */
#include "jobs/job_slot.h"

#include <utility>

std::atomic<int> fup_thread_num{0};

job_slot job_slot::take() noexcept
{
    job_slot s;
    int expected = 0;
    s.held_ = fup_thread_num.compare_exchange_strong(expected, 1);
    return s;
}

job_slot &job_slot::operator=(job_slot &&o) noexcept
{
    if (this != &o) {
        give_back();
        held_ = std::exchange(o.held_, false);
    }
    return *this;
}

void job_slot::give_back() noexcept
{
    if (!std::exchange(held_, false))
        return;
    // Never below zero.
    int cur = fup_thread_num.load();
    // A failed exchange reloads cur, so the test is repeated on the fresh value.
    while (cur > 0 && !fup_thread_num.compare_exchange_weak(cur, cur - 1)) {
    }
}
