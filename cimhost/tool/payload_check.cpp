#include "payload_check.h"

#include "layout.h"

#include <cstdlib>
#include <dlfcn.h>
#include <iostream>
#include <string>

namespace cimhost::cli {
namespace {

// The provider's entry point: the report into the buffer; 0 taken, 1 not, -1 bad arguments.
using check_fn = int (*)(const char *path, char *report, int size);
constexpr char kProvider[] = "libfwupdate.so";
constexpr char kEntry[] = "FirmwareUpdateCheckPayload";

const char usage[] = "usage: cimhost payload [--root DIR] [--provider-dir DIR] FILE\n"
                     "  FILE is the local path an InstallFromURI URI would name (under --root,\n"
                     "  the providers' sandbox root, when given). Exit 0: an update would take\n"
                     "  it; 2: it would not.\n";

struct library {
    void *handle = nullptr;
    ~library()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
};

} // namespace

int payload_main(int argc, char **argv)
{
    std::string root, provider_dir = layout().provider_dir, file;
    if (provider_dir.empty())
        provider_dir = CIMHOST_PROVIDER_DIR;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            std::cout << usage;
            return 0;
        }
        if ((a == "--root" || a == "--provider-dir") && i + 1 < argc) {
            (a == "--root" ? root : provider_dir) = argv[++i];
        } else if (file.empty() && !a.empty() && a[0] != '-') {
            file = a;
        } else {
            std::cerr << "cimhost payload: unexpected argument " << a << "\n" << usage;
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << usage;
        return 2;
    }
    // The provider resolves the path under its sandbox root, as it does for a request.
    if (!root.empty())
        setenv("FWUPDATE_ROOT", root.c_str(), 1);
    const std::string path = provider_dir + "/" + kProvider;
    library lib;
    lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib.handle == nullptr) {
        std::cerr << "cimhost payload: cannot load " << path << ": " << dlerror() << "\n";
        return 1;
    }
    auto check = reinterpret_cast<check_fn>(dlsym(lib.handle, kEntry));
    if (check == nullptr) {
        std::cerr << "cimhost payload: " << path << " has no " << kEntry << "\n";
        return 1;
    }
    char report[1024] = {};
    const int r = check(file.c_str(), report, sizeof report);
    if (r < 0) {
        std::cerr << "cimhost payload: the provider could not check " << file << "\n";
        return 2;
    }
    std::cout << report << std::flush;
    return r == 0 ? 0 : 2;
}

} // namespace cimhost::cli
