// In-process EnumerateInstances through cimhost::Host with the real provider loaded as a
// broker loads it and the debug log off: what the host and the provider cost per request,
// without HTTP or XML. Google Benchmark runs it; tools/bench-server prints its median.
// Every answer is checked, so a failing provider cannot pass for a fast one.
#include <cimhost/host.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sandbox_root.h"

namespace fs = std::filesystem;

namespace {

struct Loaded {
    fwtest::SandboxRoot root{{false, {"/tmp", "/etc/cim/zyl", "/usr/lib/cim"}}};
    std::unique_ptr<cimhost::Host> host;

    Loaded()
    {
        // The sandbox asks every copy of the log to test its flag at each message; a
        // deployment tests it once a second, and that is what is measured here.
        unsetenv("FWUPDATE_LOG_FLAG_RETEST_MS");
        cimhost::HostOptions opts;
        opts.provider_dir = FW_BUILD_DIR "/lib";
        host = std::make_unique<cimhost::Host>(opts);
        std::vector<std::string> mofs;
        for (auto &e : fs::directory_iterator(FW_SOURCE_DIR "/cimhost/mof"))
            if (e.path().extension() == ".mof")
                mofs.push_back(e.path().string());
        std::sort(mofs.begin(), mofs.end());
        mofs.push_back(FW_SOURCE_DIR "/fwupdate/mof/ZYL_FirmwareUpdate.mof");
        mofs.push_back(FW_SOURCE_DIR "/concretejob/mof/ZYL_ConcreteJob.mof");
        cimhost::Status st = host->load_mof(mofs);
        if (st.ok())
            st = host->load_registrations({FW_SOURCE_DIR "/fwupdate/mof/fwupdate.reg"});
        if (st.ok())
            st = host->load_provider("FirmwareUpdate");
        if (!st.ok()) {
            std::fprintf(stderr, "host_enumerate_bench: %s\n", st.message.c_str());
            std::exit(1);
        }
    }
};

Loaded &loaded()
{
    static Loaded l;
    return l;
}

void enumerate(benchmark::State &state, const char *cls)
{
    cimhost::Host &host = *loaded().host;
    const cimhost::ObjectPath path("zyl/cimv2", cls, {});
    for (auto _ : state) {
        cimhost::Result r = host.enumerate_instances(path);
        if (!r.status.ok() || r.instances.size() != 1 || r.return_done != 1) {
            state.SkipWithError("the provider did not answer with one instance");
            break;
        }
        benchmark::DoNotOptimize(r);
    }
}

BENCHMARK_CAPTURE(enumerate, RegisteredProfile, "ZYL_RegisteredProfile");
BENCHMARK_CAPTURE(enumerate, SoftwareInstallationService, "ZYL_SoftwareInstallationService");

} // namespace

BENCHMARK_MAIN();
