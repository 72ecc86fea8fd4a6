// In the sanitizer build, loading the provider libraries must bring no library with
// thread-local data: such data would be dynamic TLS, which the sanitizer runtime may size
// wrongly for the leak check at exit (see fw_load_provider_deps_at_start in FwTesting.cmake).
#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

std::set<std::string> modules_with_tls()
{
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            if (info->dlpi_tls_modid != 0)
                static_cast<std::set<std::string> *>(data)->insert(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

TEST(StaticTls, LoadingTheProvidersBringsNoThreadLocalData)
{
#ifndef FW_SANITIZER_BUILD
    GTEST_SKIP() << "only the sanitizer build loads the providers' libraries at start";
#endif
    const std::set<std::string> before = modules_with_tls();
    std::vector<void *> loaded;
    for (const char *name : {"libfwupdate.so", "libconcretejob.so", "libcimfwupdate.so"}) {
        const std::string path = std::string(FW_BUILD_DIR "/lib/") + name;
        void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(lib, nullptr) << dlerror();
        loaded.push_back(lib);
    }
    for (const std::string &m : modules_with_tls())
        EXPECT_TRUE(before.count(m)) << "the providers bring " << m << ", whose TLS is dynamic";
    for (void *lib : loaded)
        dlclose(lib);
}

} // namespace
