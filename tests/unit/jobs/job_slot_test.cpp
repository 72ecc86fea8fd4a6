// The job slot across processes: a child process stands for the service or another tool.
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "jobs/job_slot.h"
#include "sandbox_root.h"

namespace {

class JobSlot : public ::testing::Test {
protected:
    void SetUp() override { root.mkdirs("/tmp/sfcb"); }
    void TearDown() override
    {
        if (child_ > 0) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
    }

    // A process that takes the slot, says so, and holds it until it is killed.
    void start_holder()
    {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            job_slot s = job_slot::take();
            char c = s && s.host_wide() ? 'y' : 'n';
            (void)!write(p[1], &c, 1);
            for (;;)
                pause();
        }
        close(p[1]);
        char c = 0;
        ASSERT_EQ(read(p[0], &c, 1), 1);
        close(p[0]);
        ASSERT_EQ(c, 'y');
    }
    void kill_holder()
    {
        ASSERT_EQ(kill(child_, SIGKILL), 0);
        ASSERT_EQ(waitpid(child_, nullptr, 0), child_);
        child_ = -1;
    }

    fwtest::SandboxRoot root;
    pid_t child_ = -1;
};

TEST_F(JobSlot, OneHolderInTheProcess)
{
    job_slot a = job_slot::take();
    ASSERT_TRUE(a);
    EXPECT_TRUE(a.host_wide());
    EXPECT_EQ(fup_thread_num.load(), 1);
    EXPECT_FALSE(job_slot::take());
    EXPECT_EQ(fup_thread_num.load(), 1);
    a.give_back();
    EXPECT_EQ(fup_thread_num.load(), 0);
    EXPECT_TRUE(job_slot::take());
}

TEST_F(JobSlot, AnotherProcessHoldsItUntilItDies)
{
    start_holder();
    EXPECT_FALSE(job_slot::take());
    EXPECT_EQ(fup_thread_num.load(), 0) << "a refusal by the host left the count raised";
    // Killed, as a crash ends it: the kernel frees the host.
    kill_holder();
    job_slot s = job_slot::take();
    EXPECT_TRUE(s);
    EXPECT_TRUE(s.host_wide());
}

TEST_F(JobSlot, WithoutAUsableStatusDirectoryOnlyTheProcessIsGuarded)
{
    rmdir(root.real("/tmp/sfcb").c_str());
    job_slot s = job_slot::take();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s.host_wide());
    EXPECT_FALSE(job_slot::take());
}

} // namespace
