// The host configuration file as any program of the host may leave it: the status scan, and
// the rewrite of both directions checked against a chunking of our own.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "../sandbox.h"
#include "host/firewall.h"

namespace {

constexpr std::string_view ON = "/firewall/services/enabled = \"true\"\n";
constexpr std::string_view OFF = "/firewall/services/enabled = \"false\"\n";

// The configuration in the reader's chunks: up to a line feed, at most 119 bytes.
std::vector<std::string_view> chunks_of(std::string_view text)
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

std::string rewritten(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    for (std::string_view c : chunks_of(text))
        out.append(c == from ? to : c);
    return out;
}

// What the status scan must give for a text.
int expected_status(std::string_view text)
{
    auto chunks = chunks_of(text);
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    fwfuzz::put(ESX_CONF_PATH, data, size);
    if (GetEsxiFirewallStatus() != expected_status(text))
        std::abort();
    for (int op : {2, 1}) {
        fwfuzz::put(ESX_CONF_PATH, data, size);
        if (rewrite_firewall_setting(op) != 0)
            std::abort();
        std::string want = op == 2 ? rewritten(text, ON, OFF) : rewritten(text, OFF, ON);
        std::string got = fwfuzz::get(ESX_CONF_PATH);
        if (got != want)
            std::abort();
        if (GetEsxiFirewallStatus() != expected_status(got))
            std::abort();
    }
    return 0;
}
