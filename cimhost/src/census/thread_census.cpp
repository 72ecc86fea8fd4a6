#include "cimhost/thread_census.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace cimhost {
namespace {

unsigned long long blocked_signals(const std::filesystem::path &task)
{
    std::ifstream status(task / "status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("SigBlk:", 0) == 0)
            return std::strtoull(line.c_str() + 7, nullptr, 16);
    return 0;
}

// A thread being born has every signal blocked too, for a moment, so the mask is read again a
// little later before a thread is left out. Threads inherit their creator's mask, so this tells
// only when the main thread itself leaves those signals open (a parent may have started the
// process with every signal blocked).
bool is_runtime_thread(const std::filesystem::path &task)
{
    unsigned long long faults = 0;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        faults |= 1ULL << (sig - 1);
    static const bool main_open =
        (blocked_signals("/proc/self/task/" + std::to_string(getpid())) & faults) != faults;
    if (!main_open || (blocked_signals(task) & faults) != faults)
        return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return (blocked_signals(task) & faults) == faults;
}

} // namespace

std::vector<pid_t> thread_ids()
{
    std::error_code ec;
    std::vector<pid_t> ids;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
         it.increment(ec))
        if (!is_runtime_thread(it->path()))
            ids.push_back(
                static_cast<pid_t>(std::strtol(it->path().filename().c_str(), nullptr, 10)));
    if (ec)
        ids.clear();
    return ids;
}

int thread_count()
{
    return static_cast<int>(thread_ids().size());
}

} // namespace cimhost
