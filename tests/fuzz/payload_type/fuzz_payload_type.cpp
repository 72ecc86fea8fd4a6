// The payload type reader on arbitrary payload files, compared with the rule written out here
// on its own: the start tag within the first 400,001 bytes, the 8,191-byte window after it,
// the marker, the element, blanks skipped only below window index 4,095, trailing blanks
// dropped, at most 127 characters.
//
// Small inputs must reach those limits, so the input is expanded: bytes 0-3 give a count of
// filler bytes (byte 3) put before the rest (a long count only when byte 0 is 0xff), bytes
// 4-5 a run of blanks (a long one only when byte 4 is 0xe0 or more) put into the rest at the
// offset of bytes 6-7.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "update/payload_type.h"

namespace {

constexpr size_t scan_limit = 400001;
constexpr size_t window_read = 8191;
constexpr size_t blank_limit = 4095;

// Into *file, whose buffer is kept from one input to the next: a fresh one of hundreds of kB
// would be new pages, faulted in, for every long input.
void expand(const uint8_t *data, size_t size, std::string *file)
{
    if (size < 8) {
        file->assign(reinterpret_cast<const char *>(data), size);
        return;
    }
    // A long filler (up to the scan limit and past it) only when byte 0 is 0xff, its count
    // from bytes 1-2 and the low bits of byte 3, else a short one: a file of hundreds of kB
    // for many inputs would make every execution slow.
    size_t filler =
        data[0] == 0xff
            ? ((size_t{data[1]} << 11) | (size_t{data[2]} << 3) | (size_t{data[3]} & 7)) % 400100
            : data[2] % 64;
    // Likewise a long run of blanks (past the window's blank limit) only when byte 4 is 0xe0
    // or more.
    size_t blanks = data[4] >= 0xe0 ? ((size_t{data[4]} & 0x1f) << 8) | data[5] : data[5] % 32;
    std::string rest(reinterpret_cast<const char *>(data + 8), size - 8);
    size_t at = ((size_t{data[6]} << 8) | data[7]) % (rest.size() + 1);
    rest.insert(at, blanks, ' ');
    // A long filler of '<' would walk the reader's partial match byte by byte for hundreds of
    // kB; the partial matches, also at the scan limit, are reached by short fillers and by
    // the rest after a long one.
    char fill = static_cast<char>(data[3]);
    if (data[0] == 0xff && fill == '<')
        fill = '.';
    file->assign(filler, fill);
    file->append(rest);
}

// The type the rule gives, or nothing (-3). Not instrumented for coverage: the fuzzer learns
// nothing from the rule's branches.
#if defined(__clang__) && __clang_major__ >= 13
__attribute__((no_sanitize("coverage")))
#endif
std::optional<std::string>
expected_type(const std::string &file)
{
    // The start tag: each '<' is followed as far as it matches; the byte that breaks the match
    // is used up, and the search goes on after it. The tag must end within the first
    // scan_limit bytes; the file ending first leaves nothing to read.
    static const char tag[] = "<?xml";
    size_t from = 0, pos = 0;
    for (;;) {
        const size_t lt = file.find('<', from);
        if (lt == std::string::npos || lt >= scan_limit)
            return std::nullopt;
        size_t j = lt + 1, k = 1;
        while (k < 5 && j < file.size() && j < scan_limit && file[j] == tag[k]) {
            ++j;
            ++k;
        }
        if (k == 5) {
            pos = j - 1;
            break;
        }
        if (j >= file.size() || j >= scan_limit)
            return std::nullopt;
        from = j + 1;
    }
    std::string window = file.substr(pos + 1, window_read);
    if (window.size() < 32)
        return std::nullopt;
    size_t offset = 0;
    if (window.size() > 22) {
        size_t m = window.find("ZYLVantorglideFWUpdFmt");
        if (m != std::string::npos && m + 23 <= window.size())
            offset = m;
    }
    // The window is searched as a C string from the offset: up to the next zero byte.
    size_t stop = window.find('\0', offset);
    std::string_view text(window.data(), stop == std::string::npos ? window.size() : stop);
    size_t open = text.find("<firmware_type>", offset);
    if (open == std::string_view::npos)
        return std::nullopt;
    size_t start = open + 15;
    while (start < text.size() && text[start] == ' ' && start < blank_limit)
        ++start;
    size_t close = text.find("</firmware_type>", start);
    if (close == std::string_view::npos)
        return std::nullopt;
    size_t end = close - 1;
    for (;;) {
        if (end <= start || close == 0)
            return std::nullopt;
        if (text[end] != ' ')
            break;
        --end;
    }
    size_t len = end - start + 1;
    if (len > 127)
        return std::nullopt;
    return std::string(text.substr(start, len));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string file;
    expand(data, size, &file);
    // Read from memory: the file reader reads the file through the same scan.
    char fw_type[256];
    memset(fw_type, 0, sizeof fw_type);
    int rc = get_fw_type_of_bytes(file.data(), file.size(), fw_type);
    std::optional<std::string> want = expected_type(file);
    if (!want) {
        if (rc != -3 || fw_type[0] != '\0')
            std::abort();
        return 0;
    }
    if (rc != 0 || std::string(fw_type) != *want)
        std::abort();
    for (size_t i = want->size(); i < sizeof fw_type; ++i)
        if (fw_type[i] != '\0')
            std::abort();
    return 0;
}
