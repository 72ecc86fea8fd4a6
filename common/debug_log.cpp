#include "debug_log.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"

namespace {

void write_line(fw_log_level level, const char *message, size_t len)
{
    // The time is taken before the flag test, as the log has always done.
    time_t t = time(nullptr);
    struct tm tm_local;
    char stamp[64] = {0};
    if (localtime_r(&t, &tm_local) == nullptr || asctime_r(&tm_local, stamp) == nullptr)
        snprintf(stamp, sizeof stamp, "%-24s", "???");

    if (!fw_log_enabled())
        return;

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
    size_t off = 0;
    while (off < line.size()) {
        ssize_t n = write(fd.get(), line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        off += static_cast<size_t>(n);
    }
}

} // namespace

bool fw_log_enabled()
{
    struct stat st;
    return stat(fw::host_path(FW_LOG_FLAG_PATH).c_str(), &st) == 0;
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
