// EnumerateInstances of the profile's service and registered profile through the host, with
// the real provider loaded as a broker loads it: each call timed on its own, after a warm-up.
// Prints, per class, the median, the 99th percentile, the mean and the slowest call. Every
// answer is checked (status OK, one instance of the class, the result ended), so a failing
// provider cannot pass for a fast one.
#include <cimhost/host.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sandbox_root.h"

namespace fs = std::filesystem;

namespace {

// All four come from one sorted list of samples, so median, p99 and maximum never decrease in that
// order. The mean can lie above p99 when a few calls are very slow.
struct Figures {
    double median_us, p99_us, mean_us, max_us;
};

// Takes its own copy because it sorts it. The list must hold at least one sample, which main
// ensures by refusing a call count below 1.
Figures figures(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    const size_t n = us.size();
    const double median = n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2;
    // The p99 index is n * 99 / 100 rounded down: 10000 samples give index 9900, with 99 samples
    // above it. Up to 100 samples it is the last index, so p99 equals the maximum.
    return {median, us[std::min(n - 1, n * 99 / 100)], sum / static_cast<double>(n), us.back()};
}

// Each stage runs only when the one before it succeeded, so the status printed at the end is that
// of the first failure.
bool load(cimhost::Host &host)
{
    std::vector<std::string> mofs;
    for (auto &e : fs::directory_iterator(FW_SOURCE_DIR "/cimhost/mof"))
        if (e.path().extension() == ".mof")
            mofs.push_back(e.path().string());
    // A directory is listed in no fixed order; sorting gives each run the same load order. The two
    // provider files are appended after the sort so that they stay behind the host's own.
    std::sort(mofs.begin(), mofs.end());
    mofs.push_back(FW_SOURCE_DIR "/fwupdate/mof/ZYL_FirmwareUpdate.mof");
    mofs.push_back(FW_SOURCE_DIR "/concretejob/mof/ZYL_ConcreteJob.mof");
    cimhost::Status st = host.load_mof(mofs);
    if (st.ok())
        st = host.load_registrations({FW_SOURCE_DIR "/fwupdate/mof/fwupdate.reg"});
    if (st.ok())
        st = host.load_provider("FirmwareUpdate");
    if (!st.ok())
        std::fprintf(stderr, "bench_profile: %s\n", st.message.c_str());
    return st.ok();
}

} // namespace

int main(int argc, char **argv)
{
    int calls = 10000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
            calls = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: bench_profile [--calls N]\n");
            return 2;
        }
    }
    if (calls < 1) {
        std::fprintf(stderr, "bench_profile: --calls must be positive\n");
        return 2;
    }

    fwtest::SandboxRoot root({false, {"/tmp", "/etc/cim/zyl", "/usr/lib/cim"}});
    // The sandbox asks the log to test its flag at every message; a deployment does not.
    unsetenv("FWUPDATE_LOG_FLAG_RETEST_MS");
    cimhost::HostOptions opts;
    opts.provider_dir = FW_BUILD_DIR "/lib";
    cimhost::Host host(opts);
    if (!load(host))
        return 1;

    std::printf("EnumerateInstances through the host, %d calls each, one thread\n", calls);
    std::printf("%-46s %10s %10s %10s %10s\n", "class", "median us", "p99 us", "mean us", "max us");
    for (const char *cls : {"ZYL_SoftwareInstallationService", "ZYL_RegisteredProfile"}) {
        const cimhost::ObjectPath path("zyl/cimv2", cls, {});
        std::vector<double> us;
        us.reserve(static_cast<size_t>(calls));
        for (int i = -calls / 10; i < calls; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            cimhost::Result r = host.enumerate_instances(path);
            const auto t1 = std::chrono::steady_clock::now();
            if (!r.status.ok() || r.instances.size() != 1 ||
                r.instances[0].path.class_name != cls || r.return_done != 1) {
                std::fprintf(stderr, "bench_profile: %s answered %d \"%s\" with %zu instances\n",
                             cls, static_cast<int>(r.status.code), r.status.message.c_str(),
                             r.instances.size());
                return 1;
            }
            if (i >= 0)
                us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
        const Figures f = figures(std::move(us));
        std::printf("%-46s %10.1f %10.1f %10.1f %10.1f\n", cls, f.median_us, f.p99_us, f.mean_us,
                    f.max_us);
    }
    return 0;
}
