// Writing a whole buffer: the bytes arrive complete and in order even when the writes are cut
// short or interrupted by a signal, and a descriptor that takes no bytes is a failure.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unistd.h>

#include "write_all.h"

namespace {

void on_alarm(int) {}

// A timer that interrupts the calling thread's blocking calls every 100 microseconds, with no
// restart, for as long as it lives.
class interrupting_timer {
public:
    interrupting_timer()
    {
        struct sigaction sa {};
        sa.sa_handler = on_alarm;
        sa.sa_flags = 0; // no SA_RESTART: a blocked write returns short or fails with EINTR
        sigaction(SIGALRM, &sa, &old_);
        itimerval every{{0, 100}, {0, 100}};
        setitimer(ITIMER_REAL, &every, nullptr);
    }
    ~interrupting_timer()
    {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_, nullptr);
    }

private:
    struct sigaction old_ {};
};

TEST(WriteAll, EveryByteArrivesInOrderThroughInterruptedWrites)
{
    std::string data(8 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 131 + i / 4096);
    int p[2];
    ASSERT_EQ(pipe(p), 0);

    // The reader takes small bites, so the pipe is often full and the writer blocked; it does
    // not take the alarms, which are for the writer.
    sigset_t alarm, old;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, &old);
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        ssize_t n;
        while ((n = read(p[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
    });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    bool ok;
    {
        interrupting_timer timer;
        ok = fw::write_all(p[1], data.data(), data.size());
    }
    close(p[1]);
    reader.join();
    close(p[0]);
    EXPECT_TRUE(ok);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
}

TEST(WriteAll, ADescriptorThatTakesNoBytesFails)
{
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(fw::write_all(fd, "abc", 3));
    close(fd);
    EXPECT_FALSE(fw::write_all(-1, "abc", 3));
    EXPECT_TRUE(fw::write_all(-1, "", 0)) << "nothing to write is no failure";
}

} // namespace
