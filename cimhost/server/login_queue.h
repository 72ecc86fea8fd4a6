// Password checks, run off the HTTP I/O thread on a few threads of their own. Each client
// address has its own queue, served in turn, one check at a time per address, so that a
// flood from one address neither starves the others nor takes more than one thread. After
// `free_failures` failed logins an address's next check waits `first_delay`, doubling with
// each further failure up to `max_delay`; a success, or `forget_after` without a failure,
// ends the wait. A real operator sharing the address waits at most `max_delay` once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cimhost::server {

struct LoginPolicy {
    unsigned threads = 2;
    unsigned free_failures = 5;
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds max_delay{8000};
    std::chrono::milliseconds forget_after{60000};
};

class LoginQueue {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginQueue(LoginPolicy policy);
    ~LoginQueue();
    LoginQueue(const LoginQueue &) = delete;
    LoginQueue &operator=(const LoginQueue &) = delete;

    // `check` runs on a login thread and says whether the login succeeded; when the queue
    // stops first, `dropped` runs instead (on the stopping thread). False when already
    // stopping (neither runs).
    bool submit(const std::string &address, std::function<bool()> check,
                std::function<void()> dropped);
    // Drops what waits, waits for the checks running, joins.
    void stop();
    // The wait an address's next check would have now (for the log and the tests).
    std::chrono::milliseconds delay_of(const std::string &address);

private:
    struct Job {
        std::function<bool()> check;
        std::function<void()> dropped;
    };
    struct Address {
        std::deque<Job> jobs;
        bool busy = false;
        unsigned failures = 0;
        Clock::time_point last_failure{}, next_allowed{};
    };
    std::chrono::milliseconds delay_for(unsigned failures) const;
    void loop();

    LoginPolicy policy_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, Address> addresses_;
    std::string turn_; // the address served last, so that the next one is served next
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace cimhost::server
