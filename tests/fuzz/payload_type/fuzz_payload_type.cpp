// The payload type reader on arbitrary payload files: whatever it answers must be a value
// that stands between the element tags in the file, trimmed and bounded, and nothing may
// be written past it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "update/payload_type.h"

namespace {

std::string sandbox;

void remove_sandbox()
{
    std::filesystem::remove_all(sandbox);
}

const std::string &payload_path()
{
    static const std::string logical = "/payload.bin";
    if (sandbox.empty()) {
        char tmpl[] = "/tmp/fwfuzz-payload-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            std::abort();
        sandbox = tmpl;
        setenv("FWUPDATE_ROOT", sandbox.c_str(), 1);
        std::atexit(remove_sandbox);
    }
    return logical;
}

bool closed_value_in(std::string_view content, std::string_view type)
{
    for (size_t pos = content.find(type); pos != std::string_view::npos;
         pos = content.find(type, pos + 1)) {
        size_t end = pos + type.size();
        while (end < content.size() && content[end] == ' ')
            ++end;
        if (content.substr(end, 16) == "</firmware_type>")
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string logical = payload_path();
    FILE *f = fopen((sandbox + logical).c_str(), "wb");
    if (f == nullptr)
        std::abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        std::abort();
    fclose(f);

    char fw_type[256];
    memset(fw_type, 0, sizeof fw_type);
    int rc = get_fw_type(logical.data(), fw_type);
    if (rc == -3) {
        if (fw_type[0] != '\0')
            std::abort();
        return 0;
    }
    if (rc != 0)
        std::abort();
    size_t len = strnlen(fw_type, sizeof fw_type);
    if (len < 2 || len > 127 || fw_type[0] == ' ' || fw_type[len - 1] == ' ')
        std::abort();
    for (size_t i = len; i < sizeof fw_type; ++i)
        if (fw_type[i] != '\0')
            std::abort();
    std::string_view content(reinterpret_cast<const char *>(data), size);
    if (!closed_value_in(content, std::string_view(fw_type, len)))
        std::abort();
    return 0;
}
