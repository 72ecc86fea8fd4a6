#include "debug_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "write_all.h"

namespace {

// The flag's last test, shared by every thread of the process.
fw::log_detail::FlagCache flag_cache;

long long coarse_now_ms()
{
    // The coarse clock is read without entering the kernel.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool flag_exists()
{
    struct stat st;
    return stat(fw::host_path(FW_LOG_FLAG_PATH).c_str(), &st) == 0;
}

// Read only when the flag is tested, never on the fast path. Tests that switch the flag under
// a provider's own copy of this module set it to 0 (test at every message).
long long retest_period_ms()
{
    constexpr long long fallback = fw::log_detail::FlagCache::default_retest_ms;
    const char *v = std::getenv("FWUPDATE_LOG_FLAG_RETEST_MS");
    if (v == nullptr || *v == '\0')
        return fallback;
    char *end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    return *end == '\0' && ms >= 0 && ms <= fallback ? ms : fallback;
}

void write_line(fw_log_level level, const char *message, size_t len)
{
    if (!fw_log_enabled())
        return;
    // Taking the time after the flag test changes nothing that can be seen: with the log off
    // no time is shown, and with it on the stamp is the message's moment either way.
    time_t t = time(nullptr);
    struct tm tm_local;
    char stamp[64] = {0};
    if (localtime_r(&t, &tm_local) == nullptr || asctime_r(&tm_local, stamp) == nullptr)
        snprintf(stamp, sizeof stamp, "%-24s", "???");

    std::string line;
    line.reserve(len + 40);
    line.append(stamp, 24);
    line.append(level == FW_ERROR ? " ERROR " : level == FW_WARNING ? " WARNING " : " DEBUG ");
    line.append(message, len);
    line.push_back('\n');

    // One append of the whole line, so that writers of other threads and processes
    // interleave whole messages. The log lives in /tmp: no planted link or FIFO is written.
    fw::unique_fd fd = fw::open_regular_file(FW_LOG_FILE_PATH, O_WRONLY | O_APPEND | O_CREAT);
    if (!fd.valid())
        return;
    fw::write_all(fd.get(), line.data(), line.size());
}

} // namespace

namespace fw::log_detail {

bool FlagCache::enabled(long long now_ms, bool (*probe)(), long long (*period_ms)())
{
    long long seen = state_.load(std::memory_order_acquire);
    // Only "off" is taken on trust: while the log is on, every message tests the flag (beside
    // the open, write and close it costs anyway), so a log switched off by any copy of this
    // module, in any process, writes nothing more and cannot bring the removed log file back.
    if (now_ms < (seen >> 1) && (seen & 1) == 0)
        return false;
    bool on = probe();
    // Kept only if nobody said "test again" meanwhile: a flag switched while this probe ran
    // would otherwise be hidden for a whole period.
    long long next = ((now_ms + period_ms()) << 1) | (on ? 1 : 0);
    state_.compare_exchange_strong(seen, next, std::memory_order_acq_rel);
    return on;
}

void FlagCache::forget()
{
    // A value never stored before, so that a test begun earlier cannot mistake it for the
    // state it started from.
    long long n = forgets_.fetch_add(1, std::memory_order_relaxed) + 1;
    state_.store(-2 * n, std::memory_order_release);
}

} // namespace fw::log_detail

bool fw_log_enabled()
{
    return flag_cache.enabled(coarse_now_ms(), flag_exists, retest_period_ms);
}

void fw_log_flag_changed()
{
    flag_cache.forget();
}
void fw_vlog(fw_log_level level, const char *fmt, va_list ap)
{
    if (!fw_log_enabled())
        return;
    char small[512];
    va_list copy;
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof small) {
        write_line(level, small, static_cast<size_t>(n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    write_line(level, big.data(), static_cast<size_t>(n));
}

void fw_log(fw_log_level level, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fw_vlog(level, fmt, ap);
    va_end(ap);
}

void fw_log_text(fw_log_level level, const char *text)
{
    if (text == nullptr)
        return;
    write_line(level, text, std::char_traits<char>::length(text));
}
