// The QBX's "update_filename" and "upload_creds" values, parsed into buffers of the push
// record's exact widths: nothing may be written past them, and what is taken comes from the
// value.
//
// Input: byte 0 picks the item, the rest is the value (at most 127 characters, as the item
// carries).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../sandbox.h"
#include "ftp_target.h"
#include "qbx/push_parameters.h"

namespace {

std::unique_ptr<char[]> field(size_t size)
{
    std::unique_ptr<char[]> f(new char[size]);
    memset(f.get(), 0, size);
    return f;
}

void check_from_value(const char *out, size_t cap, const std::string &value)
{
    fwfuzz::check_terminated(out, cap);
    if (value.find(out) == std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    fwfuzz::sandbox();
    std::string value(reinterpret_cast<const char *>(data + 1), std::min<size_t>(size - 1, 127));
    value = value.c_str(); // the item is a terminated string
    internal_ftp_target t{};
    auto filename = field(sizeof t.remote_file);
    auto user = field(sizeof t.user);
    auto pass = field(sizeof t.pass);
    auto port = field(sizeof t.port);
    if (data[0] % 2 == 0) {
        parse_update_filename(value.c_str(), filename.get());
        check_from_value(filename.get(), sizeof t.remote_file, value);
        if (strchr(filename.get(), '/') != nullptr)
            std::abort();
    } else {
        parse_upload_creds(value.c_str(), user.get(), pass.get(), port.get());
        check_from_value(user.get(), sizeof t.user, value);
        check_from_value(pass.get(), sizeof t.pass, value);
        check_from_value(port.get(), sizeof t.port, value);
        if (strchr(user.get(), ':') != nullptr || strchr(pass.get(), ':') != nullptr ||
            strchr(port.get(), ':') != nullptr)
            std::abort();
    }
    return 0;
}
