#include "update/payload_type.h"

#include <cstdio>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <memory>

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

// Leaves the stream right after the start tag; false when it is not found within the limit.
// A byte that breaks a partial match resets it without being compared with the tag's first
// character again, so "<<?xml" is not recognised at that place.
bool find_start_tag(FILE *f)
{
    size_t matched = 0;
    long count = 1;
    for (;;) {
        int c = fgetc(f);
        if (c == EOF)
            return true; // the read that follows finds nothing
        if (c == static_cast<unsigned char>(xml_start_tag[matched])) {
            if (matched == xml_start_tag_len - 1)
                return true;
            ++matched;
        } else {
            matched = 0;
        }
        if (++count >= scan_limit)
            return false;
    }
}

} // namespace

int getXMLData(char *XMLBuf, char *path, int *XMLSearchOffset)
{
    // A client names the payload: only a regular file (or a link to one) is read, checked on
    // the opened descriptor, so a FIFO or device there never holds the job.
    fw::unique_fd fd = fw::open_regular_file(path, O_RDONLY, 0, fw::final_link::follow);
    if (!fd.valid())
        return 0;
    fw::unique_file f(fdopen(fd.get(), "rb"));
    if (!f)
        return 0;
    (void)fd.release(); // the stream closes it now
    if (!find_start_tag(f.get()))
        return 0;
    size_t n = fread(XMLBuf, 1, window_read, f.get());
    if (n > payload_marker_len) {
        for (size_t off = 0; off + payload_marker_len + 1 <= n; ++off) {
            if (memcmp(XMLBuf + off, payload_marker, payload_marker_len) == 0) {
                *XMLSearchOffset = static_cast<int>(off);
                break;
            }
        }
    }
    return static_cast<int>(n);
}

int get_fw_type(char *file_path, char *fw_type)
{
    int offset = 0;
    std::unique_ptr<char[]> window(new (std::nothrow) char[window_size]());
    if (!window)
        return get_fw_type_error;
    char *buf = window.get();

    int n = getXMLData(buf, file_path, &offset);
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
