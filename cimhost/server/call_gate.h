// How many operations may run at once, in all and per lane (the class a call goes to). Each
// request runs on its connection's own thread; a call whose lane or the whole is full waits
// there, holding nothing, so that calls which wait (on the network, on a platform library)
// fill at most their lane and the others' calls pass them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>

namespace cimhost::server {

class CallGate {
public:
    CallGate(unsigned total, unsigned per_lane);

    // Waits for a place in `lane` (none: only the total counts). False, at once or while
    // waiting, once the gate refuses: the call is then not made.
    bool enter(const std::string &lane);
    void leave(const std::string &lane);

    // From now on every enter fails, those waiting included; running calls go on.
    void refuse();
    // Waits up to `limit` until no call runs; false when some still did.
    bool wait_idle(std::chrono::steady_clock::duration limit);
    unsigned running();

private:
    // A caller waiting, woken alone when a place is handed to it (no crowd woken to race).
    struct Waiter {
        const std::string *lane;
        std::condition_variable cv;
        bool granted = false;
    };
    bool fits(const std::string &lane) const;
    void take(const std::string &lane);
    void hand_over();

    const unsigned total_, per_lane_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::list<Waiter *> waiters_; // in arrival order
    std::map<std::string, unsigned> lanes_;
    unsigned running_ = 0;
    bool refusing_ = false;
};

// Leaves the gate when it goes out of scope, if it was let in.
class GatePass {
public:
    GatePass(CallGate &gate, std::string lane) : gate_(gate), lane_(std::move(lane))
    {
        in_ = gate_.enter(lane_);
    }
    ~GatePass()
    {
        if (in_)
            gate_.leave(lane_);
    }
    GatePass(const GatePass &) = delete;
    GatePass &operator=(const GatePass &) = delete;
    explicit operator bool() const { return in_; }

private:
    CallGate &gate_;
    std::string lane_;
    bool in_ = false;
};

} // namespace cimhost::server
