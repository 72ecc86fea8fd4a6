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

struct Read {
    bool ok = false;
    std::string why, path, location;
};

Read read(uint8_t mode, const std::string &text)
{
    Read r;
    cimhost::cli::Target t;
    switch (mode % 3) {
    case 0: r.ok = cimhost::cli::parse_target(repo(), text, &t, &r.why); break;
    case 1: r.ok = cimhost::cli::parse_namespace_target(repo(), text, &t, &r.why); break;
    default: r.ok = cimhost::cli::parse_object_path(repo(), text, &t.path, &r.why); break;
    }
    if (r.ok) {
        r.path = t.path.to_string();
        r.location = t.location.prefix();
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const Read r = read(data[0], text);
    if (!r.ok && r.why.empty())
        std::abort();
    // What is read never depends on the URL's password, and the error never shows it: the
    // same text with another password of the same length reads the same.
    const size_t scheme = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0
                              ? text.find("://")
                              : std::string::npos;
    if (scheme == std::string::npos)
        return 0;
    const size_t slash = text.find('/', scheme + 3);
    const size_t at = text.find('@', scheme + 3);
    const size_t colon = text.find(':', scheme + 3);
    if (at == std::string::npos || at > slash || colon > at)
        return 0;
    std::string other = text;
    for (size_t i = colon + 1; i < at; ++i)
        other[i] = text[i] == '\x01' ? '\x02' : '\x01';
    // The password must occur once, and its stand-in nowhere else, for the two readings to
    // compare (error texts may mask the password wherever it occurs).
    const std::string password = text.substr(colon + 1, at - colon - 1);
    const std::string stand_in = other.substr(colon + 1, at - colon - 1);
    if (password.empty() || password.find('*') != std::string::npos ||
        text.find(password, colon + 2) != std::string::npos ||
        text.find(stand_in) != std::string::npos)
        return 0;
    const Read r2 = read(data[0], other);
    // The password shows in the error only when the stand-in's error does not have it too
    // (as a word of the text itself).
    if (r2.ok != r.ok || r2.path != r.path || r2.location != r.location ||
        (r.why.find(password) != std::string::npos && r2.why.find(password) == std::string::npos))
        std::abort();
    return 0;
}
