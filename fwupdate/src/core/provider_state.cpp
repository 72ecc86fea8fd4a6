#include "core/provider_state.h"

const CMPIBroker *_broker = nullptr;
std::atomic<int> fup_thread_num{0};

bool take_job_slot() noexcept
{
    int expected = 0;
    return fup_thread_num.compare_exchange_strong(expected, 1);
}

void release_job_slot() noexcept
{
    // Never below zero, even if a caller releases twice.
    int cur = fup_thread_num.load();
    while (cur > 0 && !fup_thread_num.compare_exchange_weak(cur, cur - 1)) {
    }
}
