// A scan of this process's own writable memory for a secret that the test itself holds only
// masked (each byte XOR kMask), through /proc/self/mem: what a core dump would show.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace memory_scan {

// A sanitizer's shadow and allocator regions are terabytes of reserved memory; reading them
// would fault every page in. The scan is for the ordinary build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kScanUsable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kScanUsable = false;
#else
inline constexpr bool kScanUsable = true;
#endif
#else
inline constexpr bool kScanUsable = true;
#endif

inline constexpr unsigned char kMask = 0x5a;

inline std::string masked(const std::string &plain)
{
    std::string m = plain;
    for (auto &c : m)
        c = static_cast<char>(c ^ kMask);
    return m;
}

// Writes the unmasked secret into `dest` (size `n`, NUL-terminated).
inline void unmask_into(const std::string &m, char *dest, size_t n)
{
    size_t i = 0;
    for (; i < m.size() && i + 1 < n; ++i)
        dest[i] = static_cast<char>(m[i] ^ kMask);
    dest[i] = '\0';
}

// Where the secret (given masked) still is in this process's writable memory: mapping names
// of each place found. The scan buffer is a mapping of its own, left out and cleared after
// each piece.
inline std::vector<std::string> places_holding(const std::string &masked_secret)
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

} // namespace memory_scan
