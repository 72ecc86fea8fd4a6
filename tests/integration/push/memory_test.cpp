// After an SFTP push by keyboard-interactive login, no copy of the password is left in the
// process's memory (what a core dump would hold): neither in the module's buffers nor in the
// blocks libssh2 used and released. The test itself holds the password only masked, and
// scans every writable mapping of its own process through /proc/self/mem.
#include "push_fixture.h"

#include "update/sftp_push.h"

#include <sys/mman.h>

#include <fstream>
#include <sstream>

using namespace push_test;

namespace {

constexpr unsigned char kMask = 0x5a;

std::string masked(const std::string &plain)
{
    std::string m = plain;
    for (auto &c : m)
        c = static_cast<char>(c ^ kMask);
    return m;
}

// Writes the unmasked secret into `dest` (size `n`, NUL-terminated).
void unmask_into(const std::string &m, char *dest, size_t n)
{
    size_t i = 0;
    for (; i < m.size() && i + 1 < n; ++i)
        dest[i] = static_cast<char>(m[i] ^ kMask);
    dest[i] = '\0';
}

// Where the secret (given masked) still is in this process's writable memory: mapping names
// of each place found. The scan buffer is a mapping of its own, left out and cleared after
// each piece.
std::vector<std::string> places_holding(const std::string &masked_secret)
{
    std::vector<std::string> found;
    const size_t chunk = 1 << 20;
    void *raw =
        mmap(nullptr, chunk + 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return {"(no scan buffer)"};
    auto *buf = static_cast<unsigned char *>(raw);
    const auto own = reinterpret_cast<uintptr_t>(raw);
    int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream in(line);
        std::string range, perms, offset, dev, inode, name;
        in >> range >> perms >> offset >> dev >> inode;
        std::getline(in, name);
        if (perms.size() < 2 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        uintptr_t lo = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
        uintptr_t hi = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
        if (lo == own || name.find("[vvar]") != std::string::npos)
            continue;
        // Pieces overlap by the secret's length, so that none is missed at a border.
        for (uintptr_t at = lo; at < hi; at += chunk) {
            size_t n = std::min<uintptr_t>(chunk + masked_secret.size(), hi - at);
            ssize_t got = pread(mem, buf, n, static_cast<off_t>(at));
            if (got <= 0)
                continue;
            for (ssize_t i = 0; i < got; ++i)
                buf[i] ^= kMask;
            std::string_view view(reinterpret_cast<const char *>(buf), static_cast<size_t>(got));
            if (view.find(masked_secret) != std::string_view::npos)
                found.push_back(range + name);
            explicit_bzero(buf, static_cast<size_t>(got));
        }
    }
    close(mem);
    munmap(raw, chunk + 4096);
    return found;
}

class SecretsInMemory : public PushTest {};

TEST_F(SecretsInMemory, NoPasswordLeftAfterAKeyboardInteractivePush)
{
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
