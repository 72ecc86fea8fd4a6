// A client's untyped text typed as the server types parameters and keys: byte 0 chooses the
// type (an array of it with its top bit), the rest is the text; and object paths, which read
// back from what they write.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <cimhost/value.h>

namespace {

const CMPIType kTypes[] = {CMPI_boolean, CMPI_uint8,  CMPI_sint8,  CMPI_uint16,   CMPI_sint16,
                           CMPI_uint32,  CMPI_sint32, CMPI_uint64, CMPI_sint64,   CMPI_real32,
                           CMPI_real64,  CMPI_char16, CMPI_string, CMPI_dateTime, CMPI_ref};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t n = sizeof kTypes / sizeof kTypes[0];
    if ((data[0] & 0x7f) < n) {
        CMPIType t = kTypes[(data[0] & 0x7f)];
        if (data[0] & 0x80)
            t |= CMPI_ARRAY;
        std::string why;
        auto v = cimhost::value_from_text(text, t, &why);
        if (!v && why.empty())
            std::abort();
        if (v && v->type != t && !(t == CMPI_ref && v->type == CMPI_ref))
            std::abort();
        return 0;
    }
    std::string why;
    auto p = cimhost::object_path_from_text(text, &why);
    if (!p) {
        if (why.empty())
            std::abort();
        return 0;
    }
    auto again = cimhost::object_path_from_text(p->to_string(), &why);
    if (!again || !(*again == *p))
        std::abort();
    return 0;
}
