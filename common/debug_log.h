// The one debug log of the system.
//
// A message is written only while the flag file "/tmp/ZYLQBXLOG" exists. Each message is one
// line of "/tmp/ZYLQBXLog.log": the 24-character asctime stamp of the local time, " DEBUG ",
// " ERROR " or " WARNING ", the message, a newline. Logging never fails towards its caller.
// Credentials never go through here; log their length at most.
#pragma once

#include <cstdarg>

enum fw_log_level { FW_DEBUG = 0, FW_ERROR = 1, FW_WARNING = 2 };

inline constexpr const char FW_LOG_FLAG_PATH[] = "/tmp/ZYLQBXLOG";
inline constexpr const char FW_LOG_FILE_PATH[] = "/tmp/ZYLQBXLog.log";

// A printf-style message.
void fw_log(fw_log_level level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void fw_vlog(fw_log_level level, const char *fmt, va_list ap) __attribute__((format(printf, 2, 0)));

// A text written unchanged ('%' included).
void fw_log_text(fw_log_level level, const char *text);

// True while the flag file exists.
bool fw_log_enabled();
