#include "update/payload_type.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"

namespace {

constexpr char xml_start_tag[] = "<?xml";
constexpr size_t xml_start_tag_len = sizeof xml_start_tag - 1;
constexpr char payload_marker[23] = "ZYLVantorglideFWUpdFmt";
constexpr size_t payload_marker_len = 22;
// The byte count starts at 1; reaching this value means 400001 bytes were examined.
constexpr long scan_limit = 400002;
constexpr size_t window_size = 8192;
constexpr size_t window_read = window_size - 1;
constexpr int min_xml_len = 32;
constexpr char open_tag[] = "<firmware_type>";
constexpr size_t open_tag_len = sizeof open_tag - 1;
constexpr char close_tag[] = "</firmware_type>";
constexpr size_t blank_skip_limit = 4095;
// The type is sent to the QBX as one flash-manager string item.
constexpr size_t max_fw_type_len = 127;

constexpr int get_fw_type_error = -3;

constexpr size_t read_size = 64 * 1024;

// Where the payload's bytes come from: the file, or bytes already in memory.
struct payload_source {
    int fd = -1;
    const char *bytes = nullptr;
    size_t left = 0;
};

ssize_t read_some(payload_source &src, char *buf, size_t n)
{
    if (src.fd < 0) {
        const size_t got = std::min(n, src.left);
        memcpy(buf, src.bytes, got);
        src.bytes += got;
        src.left -= got;
        return static_cast<ssize_t>(got);
    }
    for (;;) {
        ssize_t got = read(src.fd, buf, n);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

// Reads the file until the start tag and copies up to `window_read` bytes after it into
// `window`; the count copied (0 when the file ends there or before any tag), or -1 when no tag
// ends within the limit. A byte that breaks a partial match resets it without being compared
// with the tag's first character again, so "<<?xml" is not recognised at that place. The
// file is read in blocks, and between matches the search skips ahead to the next '<'.
long read_after_start_tag(payload_source &fd, char *window)
{
    std::unique_ptr<char[]> block(new (std::nothrow) char[read_size]);
    if (!block)
        return -1;
    char *buf = block.get();
    // Bytes examined so far; the tag must end within the first scan_limit - 1 of them.
    const long max_examined = scan_limit - 1;
    long examined = 0;
    size_t matched = 0;
    for (;;) {
        const ssize_t got = read_some(fd, buf, read_size);
        if (got <= 0)
            return 0; // the file ended (or failed): nothing is read after it
        const size_t n = static_cast<size_t>(got);
        size_t i = 0;
        while (i < n) {
            if (matched == 0) {
                const void *lt = memchr(buf + i, xml_start_tag[0], n - i);
                const size_t skip =
                    lt != nullptr ? static_cast<size_t>(static_cast<const char *>(lt) - (buf + i))
                                  : n - i;
                if (examined + static_cast<long>(skip) >= max_examined)
                    return -1;
                examined += static_cast<long>(skip);
                i += skip;
                if (i == n)
                    break;
            }
            const char c = buf[i++];
            ++examined;
            if (c == xml_start_tag[matched]) {
                if (matched == xml_start_tag_len - 1) {
                    // The window: what is left of this block, then more of the file.
                    size_t have = std::min(n - i, window_read);
                    memcpy(window, buf + i, have);
                    while (have < window_read) {
                        const ssize_t more = read_some(fd, window + have, window_read - have);
                        if (more <= 0)
                            break;
                        have += static_cast<size_t>(more);
                    }
                    return static_cast<long>(have);
                }
                ++matched;
            } else {
                matched = 0;
            }
            if (examined >= max_examined)
                return -1;
        }
    }
}

int xml_data_from(payload_source &src, char *XMLBuf, int *XMLSearchOffset)
{
    const long got = read_after_start_tag(src, XMLBuf);
    if (got < 0)
        return 0;
    const size_t n = static_cast<size_t>(got);
    // The marker counts where one byte at least follows it in the window.
    if (n > payload_marker_len) {
        const void *m = memmem(XMLBuf, n - 1, payload_marker, payload_marker_len);
        if (m != nullptr)
            *XMLSearchOffset = static_cast<int>(static_cast<const char *>(m) - XMLBuf);
    }
    return static_cast<int>(n);
}

// The type out of the payload `src` reads.
int fw_type_from(payload_source *src, const char *file_path, char *fw_type)
{
    int offset = 0;
    std::unique_ptr<char[]> window(new (std::nothrow) char[window_size]());
    if (!window)
        return get_fw_type_error;
    char *buf = window.get();

    int n = src != nullptr ? xml_data_from(*src, buf, &offset)
                           : getXMLData(buf, const_cast<char *>(file_path), &offset);
    if (n < min_xml_len)
        return get_fw_type_error;

    char *tag = strstr(buf + offset, open_tag);
    if (tag == nullptr)
        return get_fw_type_error;
    char *start = tag + open_tag_len;
    while (*start == ' ' && static_cast<size_t>(start - buf) < blank_skip_limit)
        ++start;

    char *closing = strstr(start, close_tag);
    if (closing == nullptr)
        return get_fw_type_error;
    // Trailing blanks are dropped; a value that shrinks to one character or less is no type.
    char *end = closing - 1;
    for (;;) {
        if (end <= start)
            return get_fw_type_error;
        if (*end != ' ')
            break;
        --end;
    }

    size_t len = static_cast<size_t>(end - start) + 1;
    if (len > max_fw_type_len)
        return get_fw_type_error;
    memcpy(fw_type, start, len);
    fw_type[len] = '\0';
    return 0;
}

} // namespace

int getXMLData(char *XMLBuf, char *path, int *XMLSearchOffset)
{
    // A client names the payload: only a regular file (or a link to one) is read, checked on
    // the opened descriptor, so a FIFO or device there never holds the job.
    fw::unique_fd fd = fw::open_regular_file(path, O_RDONLY, 0, fw::final_link::follow);
    if (!fd.valid())
        return 0;
    payload_source src;
    src.fd = fd.get();
    return xml_data_from(src, XMLBuf, XMLSearchOffset);
}

int get_fw_type(char *file_path, char *fw_type)
{
    return fw_type_from(nullptr, file_path, fw_type);
}

int get_fw_type_of_bytes(const char *bytes, size_t size, char *fw_type)
{
    payload_source src;
    src.bytes = bytes;
    src.left = size;
    return fw_type_from(&src, nullptr, fw_type);
}
