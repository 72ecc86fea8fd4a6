#include "call_gate.h"

#include <algorithm>

namespace cimhost::server {

CallGate::CallGate(unsigned total, unsigned per_lane)
    : total_(std::max(1u, total)), per_lane_(std::max(1u, per_lane))
{}

bool CallGate::enter(const std::string &lane)
{
    std::unique_lock<std::mutex> lock(mutex_);
    auto full = [&] {
        if (running_ >= total_)
            return true;
        if (lane.empty())
            return false;
        auto it = lanes_.find(lane);
        return it != lanes_.end() && it->second >= per_lane_;
    };
    if (!refusing_ && full()) {
        ++waiting_;
        cv_.wait(lock, [&] { return refusing_ || !full(); });
        --waiting_;
    }
    if (refusing_)
        return false;
    ++running_;
    if (!lane.empty())
        ++lanes_[lane];
    return true;
}

void CallGate::leave(const std::string &lane)
{
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        if (!lane.empty()) {
            auto it = lanes_.find(lane);
            if (it != lanes_.end() && --it->second == 0)
                lanes_.erase(it);
        }
        // Only a waiter or a stop cares: the common case wakes nobody.
        wake = waiting_ > 0 || (refusing_ && running_ == 0);
    }
    if (wake)
        cv_.notify_all();
}

void CallGate::refuse()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refusing_ = true;
    }
    cv_.notify_all();
}

bool CallGate::wait_idle(std::chrono::steady_clock::duration limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return running_ == 0; });
}

unsigned CallGate::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

} // namespace cimhost::server
