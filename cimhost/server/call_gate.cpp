#include "call_gate.h"

#include <algorithm>

namespace cimhost::server {

CallGate::CallGate(unsigned total, unsigned per_lane)
    : total_(std::max(1u, total)), per_lane_(std::max(1u, per_lane))
{}

bool CallGate::fits(const std::string &lane) const
{
    if (running_ >= total_)
        return false;
    if (lane.empty())
        return true;
    auto it = lanes_.find(lane);
    return it == lanes_.end() || it->second < per_lane_;
}

void CallGate::take(const std::string &lane)
{
    ++running_;
    if (!lane.empty())
        ++lanes_[lane];
}

bool CallGate::enter(const std::string &lane)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (refusing_)
        return false;
    // Every place freed went at once to a waiter that fits (hand_over), so a place free now
    // is one no waiter can use.
    if (fits(lane)) {
        take(lane);
        return true;
    }
    Waiter me{&lane, {}, false};
    auto at = waiters_.insert(waiters_.end(), &me);
    me.cv.wait(lock, [&] { return me.granted || refusing_; });
    if (!me.granted)
        waiters_.erase(at);
    return me.granted;
}

// The places free go to the waiters that fit, oldest first; each is counted in for it.
void CallGate::hand_over()
{
    for (auto it = waiters_.begin(); it != waiters_.end() && running_ < total_;) {
        Waiter *w = *it;
        if (!fits(*w->lane)) {
            ++it;
            continue;
        }
        take(*w->lane);
        w->granted = true;
        w->cv.notify_one();
        it = waiters_.erase(it);
    }
}

void CallGate::leave(const std::string &lane)
{
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    if (!lane.empty()) {
        auto it = lanes_.find(lane);
        if (it != lanes_.end() && --it->second == 0)
            lanes_.erase(it);
    }
    if (refusing_) {
        if (running_ == 0)
            idle_.notify_all();
        return;
    }
    hand_over();
}

void CallGate::refuse()
{
    std::lock_guard<std::mutex> lock(mutex_);
    refusing_ = true;
    for (Waiter *w : waiters_)
        w->cv.notify_one();
    idle_.notify_all();
}

bool CallGate::wait_idle(std::chrono::steady_clock::duration limit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
}

unsigned CallGate::running()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

} // namespace cimhost::server
