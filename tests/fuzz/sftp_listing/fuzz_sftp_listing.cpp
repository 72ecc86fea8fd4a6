// The FFDC download's reading of the SFTP server's directory listing and its choice of the
// archive's name. Bytes 0 and 1 give the lengths of the local and the remote directory path;
// then entries, each a length byte and that many bytes of name (0xff: a failed read, 0xfe: the
// end of the listing; a name too long for the buffer fails as libssh2 fails it). The first
// name of more than four characters is taken, and appended to both paths only when it stays
// one file inside them; a refused name leaves the paths as they were.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sftp_listing.h"

namespace {

constexpr int read_failed = -31;      // LIBSSH2_ERROR_SFTP_PROTOCOL
constexpr int buffer_too_small = -38; // LIBSSH2_ERROR_BUFFER_TOO_SMALL

struct Listing {
    const uint8_t *data;
    size_t size;
    size_t at = 2;

    // One entry, as the server and libssh2 give it.
    int next(char *buf, size_t cap, std::string *name)
    {
        if (at >= size)
            return 0;
        const uint8_t n = data[at++];
        if (n == 0xff)
            return read_failed;
        if (n == 0xfe)
            return 0;
        const size_t len = std::min<size_t>(n, size - at);
        name->assign(reinterpret_cast<const char *>(data + at), len);
        at += len;
        if (len >= cap)
            return buffer_too_small;
        memcpy(buf, name->data(), len);
        buf[len] = '\0';
        return static_cast<int>(len);
    }
};

void fill_path(char *path, size_t cap, size_t len)
{
    len = std::min(len, cap - 1);
    memset(path, 0, cap);
    if (len > 0)
        path[0] = '/';
    for (size_t i = 1; i < len; ++i)
        path[i] = i % 8 == 7 ? '/' : 'd';
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    sftp_date_struct d;
    memset(&d, 0x5a, sizeof d);
    fill_path(d.local_file_path, sizeof d.local_file_path, data[0]);
    fill_path(d.remote_file_path, sizeof d.remote_file_path, data[1]);
    const sftp_date_struct before = d;

    // What the reader is expected to stop at, from a listing of its own.
    Listing expected{data, size};
    int want = 0;
    std::string want_name;
    char scratch[512];
    for (;;) {
        want = expected.next(scratch, sizeof scratch, &want_name);
        if (want <= 0 || want > 4)
            break;
    }

    Listing listing{data, size};
    std::string last;
    char name[512];
    const int len = first_archive_entry(
        [&](char *buf, size_t cap) { return listing.next(buf, cap, &last); }, name, sizeof name);
    if (len != want)
        std::abort();
    if (len <= 0)
        return 0;
    if (std::string(name, static_cast<size_t>(len)) != want_name || name[len] != '\0')
        std::abort();

    const bool taken = take_archive_name(name, static_cast<size_t>(len), &d);
    const bool one_file = want_name.find('\0') == std::string::npos &&
                          want_name.find('/') == std::string::npos && want_name != "." &&
                          want_name != "..";
    const std::string local = std::string(before.local_file_path) + want_name;
    const std::string remote = std::string(before.remote_file_path) + want_name;
    const bool fits =
        local.size() < sizeof d.local_file_path && remote.size() < sizeof d.remote_file_path;
    if (taken != (one_file && fits))
        std::abort();
    if (!taken) {
        if (memcmp(&d, &before, sizeof d) != 0)
            std::abort();
        return 0;
    }
    if (local != d.local_file_path || remote != d.remote_file_path)
        std::abort();
    // Nothing else of the record changed.
    if (memcmp(d.hostname, before.hostname, offsetof(sftp_date_struct, local_file_path)) != 0 ||
        d.status != before.status || memcmp(d.message, before.message, sizeof d.message) != 0)
        std::abort();
    return 0;
}
