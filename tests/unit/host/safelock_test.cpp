// Safelock files and restart requests in a sandbox root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "host/safelock.h"
#include "hook_clock.h"
#include "sandbox_root.h"

using fwtest::SandboxRoot;

namespace {

// Adds and removes lock files named after a process and raises the two restart requests, all
// inside a sandbox root. The tests name logical host paths, and root.real gives the place in the
// sandbox when they go to the file system directly. Return codes are checked together with the
// files left behind, so a refused call is also shown to have changed nothing.
std::string lock_of(const std::string &name)
{
    return "/tmp/sfcb/" + name + ".safelock";
}

// The mask drops the file type bits. st starts zeroed, so a failed stat yields 0 and cannot pass
// for the expected 0644.
mode_t mode_of(const std::filesystem::path &p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class Safelock : public ::testing::Test {
protected:
    SandboxRoot root{fwtest::host_folders};
};

TEST_F(Safelock, AddWritesTheLifeTimeAndRemoveDeletesIt)
{
    // A fixed umask of 022 makes the expected 0644 independent of the shell that started the
    // tests. It applies to the whole process, hence the restore right after the call.
    mode_t old = umask(022);
    EXPECT_EQ(0, AddSFCBSafelockFlag(300, "sfcbd")); // creates /tmp/sfcb as well
    umask(old);
    EXPECT_EQ("SFCB Safelock Life:300\n", root.read(lock_of("sfcbd")));
    EXPECT_EQ(0644u, mode_of(root.real(lock_of("sfcbd"))));
    EXPECT_TRUE(root.logged("DEBUG SetSFCBSafelockFlag: Enter \n"));

    // Adding again overwrites the life time; the unsigned argument is written signed.
    EXPECT_EQ(0, AddSFCBSafelockFlag(static_cast<int>(4294967295u), "sfcbd"));
    EXPECT_EQ("SFCB Safelock Life:-1\n", root.read(lock_of("sfcbd")));

    const std::string longest(SAFELOCK_MAX_NAME, 'n');
    EXPECT_EQ(0, AddSFCBSafelockFlag(0, longest.c_str()));
    EXPECT_EQ("SFCB Safelock Life:0\n", root.read(lock_of(longest)));

    EXPECT_EQ(0, RemoveSFCBSafelockFlag("sfcbd"));
    EXPECT_FALSE(root.exists(lock_of("sfcbd")));
    EXPECT_TRUE(root.logged("DEBUG RemoveSFCBSafelockFlag: processName is sfcbd \n"));
    EXPECT_EQ(0, RemoveSFCBSafelockFlag("sfcbd")); // nothing left to remove
    EXPECT_EQ(0, RemoveSFCBSafelockFlag(longest.c_str()));
    EXPECT_FALSE(root.exists(lock_of(longest)));
}

TEST_F(Safelock, UnacceptableNamesAreRefusedByBoth)
{
    // A file the refused names could reach if they were used as they are.
    root.write("/tmp/.safelock", "keep");
    // Joined unchecked, "../sfcb" would become /tmp/sfcb/../sfcb.safelock, which is this very
    // file.
    root.write("/tmp/sfcb.safelock", "keep");
    const std::string too_long(SAFELOCK_MAX_NAME + 1, 'n');
    const char *names[] = {nullptr, "", ".", "..", "../sfcb", "a/b", "/", too_long.c_str()};
    for (const char *name : names) {
        SCOPED_TRACE(name == nullptr ? "(null)" : name);
        EXPECT_EQ(1, AddSFCBSafelockFlag(300, name));
        EXPECT_EQ(1, RemoveSFCBSafelockFlag(name));
    }
    EXPECT_EQ("keep", root.read("/tmp/.safelock"));
    EXPECT_EQ("keep", root.read("/tmp/sfcb.safelock"));
    // The lock directory must not appear either, so a name has to be refused before anything is
    // created.
    EXPECT_FALSE(root.exists("/tmp/sfcb"));
    EXPECT_FALSE(root.logged("DEBUG RemoveSFCBSafelockFlag: processName is .. \n"));
}

TEST_F(Safelock, PlantedLinksAreNotFollowed)
{
    root.write("/var/tmp/victim", "precious");
    std::filesystem::create_directories(root.real("/tmp/sfcb"));
    std::filesystem::create_symlink(root.real("/var/tmp/victim"), root.real(lock_of("p")));
    EXPECT_EQ(1, AddSFCBSafelockFlag(300, "p"));
    EXPECT_EQ("precious", root.read("/var/tmp/victim"));
    EXPECT_TRUE(root.logged("ERROR SetSFCBSafelockFlag:can not open file /tmp/sfcb/p.safelock\n"));

    // The directory itself replaced by a link to another one.
    std::filesystem::remove_all(root.real("/tmp/sfcb"));
    std::filesystem::create_symlink(root.real("/var/tmp"), root.real("/tmp/sfcb"));
    EXPECT_EQ(1, AddSFCBSafelockFlag(300, "q"));
    EXPECT_FALSE(root.exists("/var/tmp/q.safelock"));
    root.write("/var/tmp/r.safelock", "theirs");
    // A return of 0 does not prove that a file was deleted: behind the linked directory r.safelock
    // is still there afterwards.
    EXPECT_EQ(0, RemoveSFCBSafelockFlag("r"));
    EXPECT_EQ("theirs", root.read("/var/tmp/r.safelock"));

    // Removing a link removes the link, never its target.
    std::filesystem::remove(root.real("/tmp/sfcb"));
    std::filesystem::create_directories(root.real("/tmp/sfcb"));
    std::filesystem::create_symlink(root.real("/var/tmp/victim"), root.real(lock_of("p")));
    EXPECT_EQ(0, RemoveSFCBSafelockFlag("p"));
    EXPECT_FALSE(root.exists(lock_of("p")));
    EXPECT_EQ("precious", root.read("/var/tmp/victim"));
}

TEST_F(Safelock, RestartRequestsAreEmptyFiles)
{
    // Old contents show that a request empties a file that already exists.
    root.write("/etc/cim/zyl/restartsfcb", "old");
    EXPECT_EQ(0, restartSFCB());
    EXPECT_EQ(0, restartESXi());
    EXPECT_EQ(0, restartESXi()); // a second request leaves one file
    EXPECT_EQ("", root.read("/etc/cim/zyl/restartsfcb"));
    EXPECT_TRUE(root.exists("/etc/cim/zyl/restartesxi"));
    EXPECT_EQ("", root.read("/etc/cim/zyl/restartesxi"));

    // Unlike the lock directory, this one is not created on demand: without it both requests
    // return 1.
    std::filesystem::remove_all(root.real("/etc/cim/zyl"));
    EXPECT_EQ(1, restartSFCB());
    EXPECT_EQ(1, restartESXi());
    EXPECT_TRUE(root.logged("ERROR Fwupdate: can not open file /etc/cim/zyl/restartsfcb\n"));
    EXPECT_TRUE(root.logged("ERROR Fwupdate:can not open file /etc/cim/zyl/restartesxi\n"));
}

} // namespace
