// Threads started since a moment are told apart by id: a thread that ended meanwhile does not
// hide one that started, as it would in a comparison of counts.
#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "cli_wait.h"
#include <cimhost/thread_census.h>

namespace {

// A thread that runs until it is let go, and tells its id.
class HeldThread {
public:
    HeldThread()
        : thread_([this] {
              id_.store(gettid());
              std::unique_lock<std::mutex> lock(mutex_);
              cv_.wait(lock, [this] { return go_; });
          })
    {
        while (id_.load() == 0)
            std::this_thread::yield();
    }
    ~HeldThread() { release(); }
    HeldThread(const HeldThread &) = delete;
    HeldThread &operator=(const HeldThread &) = delete;
    pid_t id() const { return id_.load(); }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            go_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool go_ = false;
    std::atomic<pid_t> id_{0};
    std::thread thread_;
};

TEST(ThreadCensus, AThreadThatEndedDoesNotHideOneThatStarted)
{
    auto transient = std::make_unique<HeldThread>();
    const std::vector<pid_t> before = cimhost::thread_ids();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(cimhost::cli::threads_started_since(before), 0);

    transient.reset(); // a thread of the moment `before` was taken ends...
    HeldThread job;    // ...and another starts: as many threads as before
    EXPECT_EQ(cimhost::thread_count(), static_cast<int>(before.size()));
    EXPECT_EQ(cimhost::cli::threads_started_since(before), 1);
    // A thread known otherwise (a connection's) is not counted.
    EXPECT_EQ(cimhost::cli::threads_started_since(before, {job.id()}), 0);
    EXPECT_FALSE(cimhost::cli::wait_for_threads(before, 0.05));

    job.release();
    EXPECT_EQ(cimhost::cli::threads_started_since(before), 0);
    EXPECT_TRUE(cimhost::cli::wait_for_threads(before, 0.05));
}

} // namespace
