// After an SFTP push by keyboard-interactive login, no copy of the password is left in the
// process's memory (what a core dump would hold): neither in the module's buffers nor in the
// blocks libssh2 used and released. The test itself holds the password only masked, and
// scans every writable mapping of its own process through /proc/self/mem.
#include "push_fixture.h"

#include "sftp_push.h"

#include "memory_scan.h"

using namespace push_test;
using namespace memory_scan;

namespace {

class SecretsInMemory : public PushTest {};

TEST_F(SecretsInMemory, NoPasswordLeftAfterAKeyboardInteractivePush)
{
    if (!kScanUsable)
        GTEST_SKIP() << "a sanitizer's reserved memory cannot be scanned";
    // Made at run time, so that the test's binary does not hold it either.
    std::string secret = masked("Kb");
    for (int i = 0; i < 14; ++i)
        secret += static_cast<char>(('a' + (getpid() * 7 + i * 13) % 26) ^ kMask);

    // The server's password file, written from a buffer cleared at once.
    {
        char plain[64];
        unmask_into(secret, plain, sizeof plain);
        int fd = open((dir_ / "password").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, plain, strlen(plain)), static_cast<ssize_t>(strlen(plain)));
        close(fd);
        explicit_bzero(plain, sizeof plain);
    }
    // The scan finds a copy where there is one.
    {
        std::vector<char> probe(64);
        unmask_into(secret, probe.data(), probe.size());
        EXPECT_FALSE(places_holding(secret).empty()) << "the scan does not see the heap";
        explicit_bzero(probe.data(), probe.size());
    }
    ASSERT_TRUE(places_holding(secret).empty()) << "a copy before the push";

    ServerOptions kbd;
    kbd.password.clear();
    kbd.own_password_file = true;
    kbd.methods = {"keyboard-interactive"};
    kbd.prompts = {"Password:"};
    start_server(true, 2222, kbd);
    std::string image = make_image(random_bytes(20000, 8));
    auto t = std::make_unique<internal_ftp_target>();
    fill_target(*t, 2222, image, "upload", "fw.img", kbd);
    unmask_into(secret, t->pass, sizeof t->pass);
    EXPECT_EQ(run_push(*t, start_sftp, stop_sftp).status, SUCCESS);
    // The caller's record is its own to clear.
    explicit_bzero(t->pass, sizeof t->pass);

    const std::vector<std::string> places = places_holding(secret);
    EXPECT_TRUE(places.empty()) << "the password is still in " << places.size()
                                << " mapping(s), the first " << places.front();
}

} // namespace
