// Many broker threads enumerating and traversing at once, each request calling back into the
// broker and, for the capabilities, into the support library and the QBX.
#include <atomic>
#include <functional>
#include <sstream>
#include <thread>

#include "env_guard.h"
#include "model_fixture.h"

namespace modeltest {
namespace {

// Turns a result into text so that two can be compared with one string comparison and shown when
// they differ. Order counts, and the type is written beside each value, so equal text of different
// types does not match.
std::string fingerprint(const cimhost::Result &r)
{
    std::ostringstream s;
    s << r.status.code << "|" << r.status.message << "|" << r.return_done << "\n";
    for (const auto &p : r.paths)
        s << p.to_string() << "\n";
    for (const auto &i : r.instances) {
        s << i.path.to_string();
        for (const auto &[name, value] : i.properties)
            s << " " << name << ":" << value.type << "=" << value.to_text();
        s << "\n";
    }
    return s.str();
}

using ProfileConcurrency = ModelTest;

TEST_F(ProfileConcurrency, SixteenThreadsGetTheSameAnswers)
{
    // Nothing here waits on a limit, while sixteen requests at once keep the simulator busy:
    // the QBX's answers get their real budget, not the scaled one that a loaded host can miss.
    fwtest::EnvGuard unscaled("FWUPDATE_TIME_SCALE", nullptr);
    using op = std::function<cimhost::Result()>;
    std::vector<op> ops;
    for (const auto &cls : {kService, kCapabilities, kSystem, kHosted, kElementCaps, kProfile}) {
        ops.push_back([this, cls] { return host->enumerate_instances(path(cls)); });
        ops.push_back([this, cls] { return host->enumerate_instance_names(path(cls)); });
    }
    ops.push_back([this] { return host->get_instance(capabilities_path()); });
    ops.push_back([this] { return host->associators(service_path()); });
    ops.push_back([this] { return host->associator_names(service_path()); });
    ops.push_back([this] { return host->references(service_path()); });
    ops.push_back([this] { return host->reference_names(system_path()); });
    ops.push_back([this] { return host->associators(capabilities_path()); });

    std::vector<std::string> expected;
    for (const auto &o : ops) {
        cimhost::Result r = o();
        ASSERT_TRUE(r.status.ok()) << r.status.message;
        ASSERT_EQ(r.return_done, 1);
        expected.push_back(fingerprint(r));
    }

    constexpr int threads = 16, rounds = 4;
    std::atomic<int> mismatches{0};
    std::vector<std::string> first_mismatch(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round)
                for (size_t k = 0; k < ops.size(); ++k) {
                    const size_t i = (k + static_cast<size_t>(t)) % ops.size();
                    std::string got = fingerprint(ops[i]());
                    if (got != expected[i] && mismatches.fetch_add(1) == 0)
                        first_mismatch[static_cast<size_t>(t)] =
                            "op " + std::to_string(i) + ":\n" + got + "expected:\n" + expected[i];
                }
        });
    for (auto &th : pool)
        th.join();
    std::string detail;
    for (const auto &m : first_mismatch)
        detail += m;
    EXPECT_EQ(mismatches.load(), 0) << detail;
    EXPECT_TRUE(sim->events("malformed").empty());
}

} // namespace
} // namespace modeltest
