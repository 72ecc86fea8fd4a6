// The host configuration file as any program of the host may leave it: the status scan, and
// the rewrite of both directions checked against a chunking of our own. The readers' own parts
// read the input from memory (the file readers open the file and call them).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/firewall.h"

namespace {

constexpr std::string_view ON = "/firewall/services/enabled = \"true\"\n";
constexpr std::string_view OFF = "/firewall/services/enabled = \"false\"\n";

// The model below is not instrumented for coverage (the fuzzer learns nothing from its
// branches, and their hooks cost more than the reader's own).
#if defined(__clang__) && __clang_major__ >= 13
#define MODEL __attribute__((no_sanitize("coverage")))
#else
#define MODEL
#endif

// The configuration in the reader's chunks: up to a line feed, at most 119 bytes.
MODEL std::vector<std::string_view> chunks_of(std::string_view text)
{
    std::vector<std::string_view> out;
    while (!text.empty()) {
        size_t n = 0;
        while (n < text.size() && n < 119) {
            if (text[n++] == '\n')
                break;
        }
        out.push_back(text.substr(0, n));
        text.remove_prefix(n);
    }
    return out;
}

MODEL std::string rewritten(const std::vector<std::string_view> &chunks, std::string_view from,
                            std::string_view to)
{
    std::string out;
    for (std::string_view c : chunks)
        out.append(c == from ? to : c);
    return out;
}

// What the status scan must give for a text.
MODEL int expected_status(const std::vector<std::string_view> &chunks)
{
    size_t i = 0;
    while (i < chunks.size() && chunks[i] != OFF)
        ++i;
    if (i == chunks.size())
        return 0;
    for (++i; i < chunks.size(); ++i)
        if (chunks[i] == ON)
            return 0;
    return 1;
}

// A stream reading `text` as a file holding it would. One is open at a time: they share one
// buffer instead of allocating 4 kB each.
FILE *open_text(std::string_view text)
{
    static char empty = '\0';
    static char buffer[4096];
    FILE *f = text.empty() ? fmemopen(&empty, 0, "r")
                           : fmemopen(const_cast<char *>(text.data()), text.size(), "r");
    if (f == nullptr || setvbuf(f, buffer, _IOFBF, sizeof buffer) != 0)
        std::abort();
    return f;
}

int status_of(std::string_view text)
{
    FILE *f = open_text(text);
    const int status = firewall_status_in(f);
    fclose(f);
    return status;
}

bool append(void *sink, const char *bytes, size_t size)
{
    static_cast<std::string *>(sink)->append(bytes, size);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::vector<std::string_view> chunks = chunks_of(text);
    if (status_of(text) != expected_status(chunks))
        std::abort();
    for (int op : {2, 1}) {
        FILE *in = open_text(text);
        std::string got;
        const bool copied = copy_firewall_setting(in, op, append, &got);
        fclose(in);
        std::string want = op == 2 ? rewritten(chunks, ON, OFF) : rewritten(chunks, OFF, ON);
        if (!copied || got != want)
            std::abort();
        if (status_of(got) != expected_status(chunks_of(got)))
            std::abort();
    }
    return 0;
}
