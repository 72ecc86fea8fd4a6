// The progress file of a job: how far the job has come within its current stage, kept beside
// its status file so that the status file's format stays as it is.
//
// Job n's file is "/tmp/sfcb/" followed by n in decimal and ".progress". It holds exactly
// JOB_PROGRESS_RECORD_SIZE bytes of text, "ss ppp\n": the stage code in two lower-case hex
// digits and the percent of that stage (0 to 100) in three decimal digits. Fixed width, so a
// writer rewrites it in place at offset 0 under the same exclusive lock as a status file.
// The job provider applies the percent only while the job's status text shows the same stage
// code; anything else (a missing, short, malformed or foreign file) counts as no progress.
#pragma once

#include <cstdio>

inline constexpr const char JOB_PROGRESS_DIR[] = "/tmp/sfcb/";
inline constexpr int JOB_PROGRESS_RECORD_SIZE = 7;

// "/tmp/sfcb/<job>.progress" (a logical path) into buf.
inline void job_progress_path(char *buf, int size, int job)
{
    snprintf(buf, static_cast<size_t>(size), "%s%d.progress", JOB_PROGRESS_DIR, job);
}

/* The record of stage (0..255) and percent (clamped to 0..100) into out, which holds at least
// JOB_PROGRESS_RECORD_SIZE + 1 bytes. False for a stage out of range. */
inline bool encode_job_progress(int stage, int percent, char *out)
{
    if (stage < 0 || stage > 0xff)
        return false;
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    snprintf(out, JOB_PROGRESS_RECORD_SIZE + 1, "%02x %03d\n", stage, percent);
    return true;
}

// Reads a record of exactly `len` bytes; false unless it has the form above.
inline bool decode_job_progress(const char *data, int len, int *stage, int *percent)
{
    if (data == nullptr || len != JOB_PROGRESS_RECORD_SIZE || data[2] != ' ' || data[6] != '\n')
        return false;
    int s = 0;
    for (int i = 0; i < 2; ++i) {
        const char c = data[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return false;
        s = s * 16 + d;
    }
    int p = 0;
    for (int i = 3; i < 6; ++i) {
        if (data[i] < '0' || data[i] > '9')
            return false;
        p = p * 10 + (data[i] - '0');
    }
    if (p > 100)
        return false;
    *stage = s;
    *percent = p;
    return true;
}
