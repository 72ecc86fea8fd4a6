// Linked into every test binary: after the last test, no thread that the binary or the code
// under test started may still be alive (the sanitizer runtimes' own are left out by the
// census). A thread left behind would run on after its test's sandbox is gone, and hide in a
// per-test run what a run of the whole binary shows.
#include <cimhost/thread_census.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string thread_names()
{
    std::string names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += " " + it->path().filename().string() + "(" + name + ")";
    }
    return names;
}

class NoThreadLeftAtExit : public ::testing::Environment {
public:
    void TearDown() override
    {
        // A thread that its test has told to end may still be on its way out.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (cimhost::thread_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int left = cimhost::thread_count();
        EXPECT_LE(left, 1) << left - 1
                           << " thread(s) besides the main one alive at exit:" << thread_names();
    }
};

[[maybe_unused]] ::testing::Environment *const no_thread_left =
    ::testing::AddGlobalTestEnvironment(new NoThreadLeftAtExit);

} // namespace
