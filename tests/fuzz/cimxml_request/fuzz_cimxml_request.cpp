// The CIM-XML request reader on arbitrary bytes: it must give a request or a parse error,
// never crash, hang or read outside the input.
#include "cimxml_request.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view body(reinterpret_cast<const char *>(data), size);
    cimhost::cimxml::ParseResult r = cimhost::cimxml::parse_request(body);
    if (r.error == cimhost::cimxml::ParseError::none) {
        // Walk what was read, so that every field is touched.
        size_t n = r.request.method.size() + r.request.name_space.size();
        for (const auto &p : r.request.params)
            n += p.name.size() + p.text.size() + p.texts.size() + p.paths.size();
        (void)r.request.param("ClassName");
        return n == static_cast<size_t>(-1);
    }
    (void)cimhost::cimxml::cim_error_header(r.error);
    return 0;
}
