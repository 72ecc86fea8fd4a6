// What the operator's log needs beside the line itself: text from a client made safe to
// print (no control byte can start a forged line), and a limit on how often a kind of line
// is written, with the count of those held back.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

namespace cimhost::server {

// Printable ASCII as it is, '\\' and every other byte as \xNN (\n, \r, \t by name), cut
// to `max` bytes of the input with "..." after.
std::string escaped(const std::string &text, size_t max = 64);

// At most `burst` lines per `period`; the lines held back are counted and reported with the
// next line let through, or by flush() once the period is over.
class LineLimit {
public:
    using Clock = std::chrono::steady_clock;
    LineLimit(unsigned burst, std::chrono::milliseconds period) : burst_(burst), period_(period) {}

    // True when the line may be written now; *held_back then says how many were not since
    // the last written one.
    bool allow(unsigned long *held_back, Clock::time_point now = Clock::now());
    // The count held back when the period is over (0 otherwise, or when none was); resets it.
    unsigned long flush(Clock::time_point now = Clock::now());

private:
    unsigned burst_;
    std::chrono::milliseconds period_;
    std::mutex mutex_;
    Clock::time_point window_{};
    unsigned in_window_ = 0;
    unsigned long held_ = 0;
};

} // namespace cimhost::server
