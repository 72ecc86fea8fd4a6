#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "active_lock.h"
#include "sandbox_root.h"

namespace {

constexpr const char ID[] = "xfer_fw";

class ActiveLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.write("/var/tmp/filestore/fw.bin", "payload");
        root.write("/var/tmp/filestore/fw.bin.new", "payload");
    }
    fwtest::SandboxRoot root;
};

TEST_F(ActiveLock, TakeRefuseReleaseTakeAgain)
{
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
    EXPECT_TRUE(root.exists("/var/tmp/filestore/fw.binxfer_fw.!lock"));
    EXPECT_EQ(root.read("/var/tmp/filestore/fw.binxfer_fw.!lock"), "");
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), -1);
    EXPECT_EQ(release_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
    EXPECT_FALSE(root.exists("/var/tmp/filestore/fw.binxfer_fw.!lock"));
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
}

TEST_F(ActiveLock, AnyRelatedLockFileRefusesThePayload)
{
    // A payload whose name is a prefix of another payload being updated is refused ...
    ASSERT_EQ(get_active_lock("/var/tmp/filestore/fw.bin.new", ID), 0);
    // The directory now holds fw.bin.newxfer_fw.!lock, whose name begins with "fw.bin", and that
    // shared beginning is enough for a refusal.
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), -1);
    // ... and so is one with a lock of another identity.
    root.write("/var/tmp/filestore/other.imgsomeone.!lock", "");
    root.write("/var/tmp/filestore/other.img", "x");
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/other.img", ID), -1);
    // Lock files of unrelated payloads do not matter.
    root.write("/var/tmp/filestore/third.img", "x");
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/third.img", ID), 0);
}

TEST_F(ActiveLock, UnlockablePaths)
{
    root.write("/fw.bin", "x");
    EXPECT_EQ(get_active_lock("/fw.bin", ID), -1); // right under "/"
    EXPECT_EQ(get_active_lock("fw.bin", ID), -1);  // no directory at all
    EXPECT_EQ(get_active_lock("/no/such/dir/fw.bin", ID), -1);
    EXPECT_EQ(get_active_lock(nullptr, ID), -1);
    // The file name would be 240 + 7 + 6 = 253 characters, and the whole path 272 with its
    // 19-character directory.
    std::string long_name = "/var/tmp/filestore/" + std::string(240, 'a');
    EXPECT_EQ(get_active_lock(long_name.c_str(), ID), -1); // lock name would not fit
    EXPECT_FALSE(root.exists("/fw.binxfer_fw.!lock"));
}

TEST_F(ActiveLock, ConcurrentTakersOnlyOneWins)
{
    constexpr int takers = 16;
    std::atomic<int> won{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < takers; ++i)
        threads.emplace_back([&] {
            // The threads spin here until go is set, so that they reach the lock call close
            // together; without this the early ones could finish before the late ones start.
            while (!go.load()) {
            }
            if (get_active_lock("/var/tmp/filestore/fw.bin", ID) == 0)
                won.fetch_add(1);
        });
    go = true;
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(won.load(), 1);
}

TEST_F(ActiveLock, LockFileIs0644WhateverTheUmask)
{
    {
        // A plain create under this mask would give 0644 & ~077 = 0600. The inner scope ends the
        // mask before the mode is examined.
        fwtest::ScopedUmask mask(077);
        ASSERT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
    }
    struct stat st;
    ASSERT_EQ(stat(root.real("/var/tmp/filestore/fw.binxfer_fw.!lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ActiveLock, ReleaseWithoutLockAndReleaseAll)
{
    // Releasing a lock that is not held counts as success, while a bulk release in a missing
    // directory is an error.
    EXPECT_EQ(release_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
    EXPECT_EQ(release_all_active_locks("/no/such/dir/", ID), -1);

    root.write("/var/tmp/filestore/axfer_fw.!lock", "");
    root.write("/var/tmp/filestore/bxfer_fw.!lock", "");
    // Two near misses: this one has the suffix but another identity, and the next has the identity
    // but not the lock suffix. Both must survive the bulk release.
    root.write("/var/tmp/filestore/cother.!lock", "");
    root.write("/var/tmp/filestore/xfer_fw.txt", "");
    EXPECT_EQ(release_all_active_locks("/var/tmp/filestore/", ID), 0);
    EXPECT_FALSE(root.exists("/var/tmp/filestore/axfer_fw.!lock"));
    EXPECT_FALSE(root.exists("/var/tmp/filestore/bxfer_fw.!lock"));
    EXPECT_TRUE(root.exists("/var/tmp/filestore/cother.!lock"));
    EXPECT_TRUE(root.exists("/var/tmp/filestore/xfer_fw.txt"));
    EXPECT_TRUE(root.exists("/var/tmp/filestore/fw.bin"));
}

} // namespace

// A lock file of a run that died (its kernel lock gone with it) never refuses the payload
// again; a live holder in another process still does, until it dies.
TEST_F(ActiveLock, OnlyALiveHolderRefuses)
{
    const std::string lock = "/var/tmp/filestore/fw.binxfer_fw.!lock";
    root.write(lock, ""); // what a killed run leaves
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
    EXPECT_TRUE(root.exists(lock));
    EXPECT_EQ(release_active_lock("/var/tmp/filestore/fw.bin", ID), 0);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char c = get_active_lock("/var/tmp/filestore/fw.bin", ID) == 0 ? 'y' : 'n';
        (void)!write(p[1], &c, 1);
        for (;;)
            pause();
    }
    close(p[1]);
    char c = 0;
    ASSERT_EQ(read(p[0], &c, 1), 1);
    close(p[0]);
    ASSERT_EQ(c, 'y');
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), -1);
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin.new", ID), 0) << "another payload";
    EXPECT_EQ(release_active_lock("/var/tmp/filestore/fw.bin.new", ID), 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(get_active_lock("/var/tmp/filestore/fw.bin", ID), 0);
}
