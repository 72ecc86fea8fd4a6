// The command line's object paths (with a URL in front, or bare, or for the class
// enumerations), typed through a repository of a few classes. The URL's password is never
// part of what is read back or of an error text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli_paths.h"

namespace {

const char kClasses[] =
    "#pragma namespace(\"zyl/cimv2\")\n"
    "class CIM_ManagedElement { string Caption; };\n"
    "class ZYL_Slot : CIM_ManagedElement { [Key] uint16 Slot; [Key] string Name; "
    "[Key] boolean On; [Key] datetime When; };\n"
    "class ZYL_Link : CIM_ManagedElement { [Key] ZYL_Slot REF A; [Key] sint8 N; };\n";

const cimhost::ClassRepository &repo()
{
    static cimhost::ClassRepository *r = [] {
        auto *x = new cimhost::ClassRepository;
        if (!x->load_text(kClasses, "fuzz.mof"))
            std::abort();
        return x;
    }();
    return *r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    std::string why;
    cimhost::cli::Target t;
    bool ok = false;
    switch (data[0] % 3) {
    case 0: ok = cimhost::cli::parse_target(repo(), text, &t, &why); break;
    case 1: ok = cimhost::cli::parse_namespace_target(repo(), text, &t, &why); break;
    default: ok = cimhost::cli::parse_object_path(repo(), text, &t.path, &why); break;
    }
    if (!ok && why.empty())
        std::abort();
    // "scheme://user:SECRET@host" never shows again.
    // Only a URL the text starts with is one.
    const size_t scheme = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0
                              ? text.find("://")
                              : std::string::npos;
    const size_t slash = scheme == std::string::npos ? scheme : text.find('/', scheme + 3);
    const size_t at = scheme == std::string::npos ? scheme : text.find('@', scheme + 3);
    if (scheme != std::string::npos && at != std::string::npos && at < slash) {
        const std::string login = text.substr(scheme + 3, at - scheme - 3);
        const size_t colon = login.find(':');
        if (colon != std::string::npos && login.size() - colon > 8) {
            const std::string secret = login.substr(colon + 1);
            if (why.find(secret) != std::string::npos ||
                (ok && (t.path.to_string().find(secret) != std::string::npos ||
                        t.location.prefix().find(secret) != std::string::npos)))
                std::abort();
        }
    }
    return 0;
}
