#include "login_queue.h"

#include <algorithm>

namespace cimhost::server {

LoginQueue::LoginQueue(LoginPolicy policy) : policy_(policy)
{
    for (unsigned i = 0; i < std::max(1u, policy_.threads); ++i)
        threads_.emplace_back([this] { loop(); });
}

LoginQueue::~LoginQueue()
{
    stop();
}

std::chrono::milliseconds LoginQueue::delay_for(unsigned failures) const
{
    if (failures < policy_.free_failures)
        return std::chrono::milliseconds(0);
    const unsigned doublings = std::min(failures - policy_.free_failures, 20u);
    return std::min<std::chrono::milliseconds>(policy_.first_delay * (1ll << doublings),
                                               policy_.max_delay);
}

std::chrono::milliseconds LoginQueue::delay_of(const std::string &address)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = addresses_.find(address);
    if (it == addresses_.end())
        return std::chrono::milliseconds(0);
    const auto now = Clock::now();
    if (now - it->second.last_failure > policy_.forget_after)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(it->second.next_allowed - now, Clock::duration::zero()));
}

bool LoginQueue::submit(const std::string &address, std::function<bool()> check,
                        std::function<void()> dropped)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_)
        return false;
    if (addresses_.size() > 4096) {
        // Many addresses come and go: forget those with nothing queued and no recent failure.
        const auto now = Clock::now();
        for (auto it = addresses_.begin(); it != addresses_.end();)
            it = !it->second.busy && it->second.jobs.empty() &&
                         now - it->second.last_failure > policy_.forget_after
                     ? addresses_.erase(it)
                     : std::next(it);
    }
    addresses_[address].jobs.push_back(Job{std::move(check), std::move(dropped)});
    cv_.notify_one();
    return true;
}

void LoginQueue::stop()
{
    std::deque<Job> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ && threads_.empty())
            return;
        stopping_ = true;
        for (auto &[addr, a] : addresses_)
            while (!a.jobs.empty()) {
                dropped.push_back(std::move(a.jobs.front()));
                a.jobs.pop_front();
            }
    }
    cv_.notify_all();
    for (auto &t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
    for (auto &j : dropped)
        if (j.dropped)
            j.dropped();
}

void LoginQueue::loop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (stopping_)
            return;
        const auto now = Clock::now();
        // The next address after the last one served whose check may run now; else the
        // earliest time one may.
        auto pick = addresses_.end();
        Clock::time_point wake = Clock::time_point::max();
        auto start = addresses_.upper_bound(turn_);
        for (size_t n = 0; n < addresses_.size(); ++n, ++start) {
            if (start == addresses_.end())
                start = addresses_.begin();
            Address &a = start->second;
            if (a.busy || a.jobs.empty())
                continue;
            if (a.failures && now - a.last_failure > policy_.forget_after)
                a.failures = 0, a.next_allowed = now;
            if (a.next_allowed <= now) {
                pick = start;
                break;
            }
            wake = std::min(wake, a.next_allowed);
        }
        if (pick == addresses_.end()) {
            if (wake == Clock::time_point::max())
                cv_.wait(lock);
            else
                cv_.wait_until(lock, wake);
            continue;
        }
        turn_ = pick->first;
        const std::string address = pick->first;
        Job job = std::move(pick->second.jobs.front());
        pick->second.jobs.pop_front();
        pick->second.busy = true;
        lock.unlock();
        const bool ok = job.check();
        job = Job{};
        lock.lock();
        Address &a = addresses_[address];
        a.busy = false;
        const auto done = Clock::now();
        if (ok) {
            a.failures = 0;
            a.next_allowed = done;
        } else {
            ++a.failures;
            a.last_failure = done;
            a.next_allowed = done + delay_for(a.failures);
        }
        if (a.jobs.empty() && a.failures == 0)
            addresses_.erase(address);
        cv_.notify_all();
    }
}

} // namespace cimhost::server
