// The version file of an update job: the QBX firmware version before the update and, once the
// QBX answers again, after it, as the text the job shows in its Description. Kept beside the
// job's status file so that the status file's format stays as it is.
//
// Job n's file is "/tmp/sfcb/" followed by n in decimal and ".version". It holds exactly
// JOB_VERSION_RECORD_SIZE bytes: printable ASCII text, then NUL bytes to the end. Fixed size,
// so a writer rewrites it in place at offset 0 under the same exclusive lock as a status file.
// Anything else (a missing, short, long, malformed or foreign file) counts as no text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

inline constexpr const char JOB_VERSION_DIR[] = "/tmp/sfcb/";
inline constexpr int JOB_VERSION_RECORD_SIZE = 192;

// "/tmp/sfcb/<job>.version" (a logical path) into buf.
inline void job_version_path(char *buf, int size, int job)
{
    snprintf(buf, static_cast<size_t>(size), "%s%d.version", JOB_VERSION_DIR, job);
}

// The record of `text` into out (JOB_VERSION_RECORD_SIZE bytes). False for a text that is not
// printable ASCII or does not leave room for one NUL.
inline bool encode_job_version(const std::string &text, char *out)
{
    if (text.size() >= static_cast<size_t>(JOB_VERSION_RECORD_SIZE))
        return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    std::memset(out, 0, JOB_VERSION_RECORD_SIZE);
    std::memcpy(out, text.data(), text.size());
    return true;
}

// Reads a record of exactly `len` bytes into *text; false unless it has the form above.
inline bool decode_job_version(const char *data, int len, std::string *text)
{
    if (data == nullptr || len != JOB_VERSION_RECORD_SIZE)
        return false;
    int n = 0;
    while (n < len && data[n] != '\0') {
        if (data[n] < 0x20 || data[n] > 0x7e)
            return false;
        ++n;
    }
    if (n == len)
        return false;
    for (int i = n; i < len; ++i)
        if (data[i] != '\0')
            return false;
    text->assign(data, static_cast<size_t>(n));
    return true;
}
