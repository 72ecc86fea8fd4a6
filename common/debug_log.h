// The one debug log of the system.
//
// A message is written only while the flag file "/tmp/ZYLQBXLOG" exists. Each message is one
// line of "/tmp/ZYLQBXLog.log": the 24-character asctime stamp of the local time, " DEBUG ",
// " ERROR " or " WARNING ", the message, a newline. Logging never fails towards its caller.
// Credentials never go through here; log their length at most.
#pragma once

#include <atomic>
#include <cstdarg>

enum fw_log_level { FW_DEBUG = 0, FW_ERROR = 1, FW_WARNING = 2 };

inline constexpr const char FW_LOG_FLAG_PATH[] = "/tmp/ZYLQBXLOG";
inline constexpr const char FW_LOG_FILE_PATH[] = "/tmp/ZYLQBXLog.log";

// A printf-style message.
void fw_log(fw_log_level level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fw_vlog(fw_log_level level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// A text written unchanged ('%' included).
void fw_log_text(fw_log_level level, const char *text);

// True while the flag file exists. While the log is off, the flag is tested at most about once
// a second per process (a log switched on from outside shows its first line within a second)
// and a message costs a coarse clock read, a load and a branch; while it is on, every message
// tests it. FWUPDATE_LOG_FLAG_RETEST_MS (0 to 1000)
// shortens the period; 0 tests at every message.
bool fw_log_enabled();

// The flag was just created or removed by this process (or the sandbox root changed): the next
// message tests it again.
void fw_log_flag_changed();

namespace fw::log_detail {

// The remembered "off" of the flag test and when to test again; `probe` tests the file.
class FlagCache {
public:
    static constexpr long long default_retest_ms = 1000;
    // `period_ms` is asked only when the file is tested.
    bool enabled(long long now_ms, bool (*probe)(), long long (*period_ms)());
    void forget();

private:
    // The time of the next test shifted left by one, and the answer in the low bit; zero or
    // negative means test at the next message (times are never negative).
    std::atomic<long long> state_{0};
    std::atomic<long long> forgets_{0};
};

} // namespace fw::log_detail
