// A sandbox root for a fuzz target: made once under /tmp, FWUPDATE_ROOT pointing at it, removed
// at exit, so that nothing the parsers open is a file of the machine's.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fwfuzz {

inline const std::string &sandbox()
{
    static const std::string dir = [] {
        // In memory where the machine has it: the parsers' files are written for every input.
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fwfuzz-XXXXXX";
        std::vector<char> tmpl(pattern.begin(), pattern.end());
        tmpl.push_back('\0');
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        setenv("FWUPDATE_ROOT", tmpl.data(), 1);
        std::atexit([] {
            const char *d = getenv("FWUPDATE_ROOT");
            if (d != nullptr)
                std::filesystem::remove_all(d);
        });
        return std::string(tmpl.data());
    }();
    return dir;
}

// Writes `bytes` to the logical path under the sandbox, making its folders.
inline void put(const std::string &logical, const void *bytes, size_t size)
{
    std::filesystem::path real = sandbox() + logical;
    std::filesystem::create_directories(real.parent_path());
    FILE *f = fopen(real.c_str(), "wb");
    if (f == nullptr || (size > 0 && fwrite(bytes, 1, size, f) != size))
        std::abort();
    fclose(f);
}

inline std::string get(const std::string &logical)
{
    std::string out;
    FILE *f = fopen((sandbox() + logical).c_str(), "rb");
    if (f == nullptr)
        return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    fclose(f);
    return out;
}

// Aborts unless a zero byte ends the text inside its buffer.
inline void check_terminated(const char *buf, size_t cap)
{
    if (std::char_traits<char>::find(buf, cap, '\0') == nullptr)
        std::abort();
}

} // namespace fwfuzz
