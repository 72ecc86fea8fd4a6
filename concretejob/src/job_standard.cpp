#include "job_standard.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "ZYL_ConcreteJobInterface.h"

namespace concretejob {

namespace {

bool ended_state(int state)
{
    return state == JOB_COMPLETED || state == JOB_EXCEPTION;
}

} // namespace

void note_state(job_times *t, int previous, int state, wall_time now)
{
    if (!t->read) {
        // The provider launches a job right after registering it: a job first read past New
        // has been running since then.
        t->read = true;
        t->last_state_change = t->submitted;
        if (state != JOB_NEW)
            t->started = t->submitted;
        if (ended_state(state)) {
            t->ended = now;
            t->last_state_change = now;
        }
        return;
    }
    if (state != previous)
        t->last_state_change = now;
    if (!t->started && state != JOB_NEW)
        t->started = now;
    if (!t->ended && ended_state(state))
        t->ended = now;
}

std::string cim_datetime(wall_time t)
{
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    if (us < 0)
        us = 0;
    const time_t secs = static_cast<time_t>(us / 1000000);
    struct tm tm_utc;
    gmtime_r(&secs, &tm_utc);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.%06lld+000", tm_utc.tm_year + 1900,
             tm_utc.tm_mon + 1, tm_utc.tm_mday, tm_utc.tm_hour, tm_utc.tm_min, tm_utc.tm_sec,
             static_cast<long long>(us % 1000000));
    return buf;
}

std::string cim_interval(std::chrono::microseconds d)
{
    long long us = d.count() < 0 ? 0 : d.count();
    const long long micros = us % 1000000;
    long long s = us / 1000000;
    const long long days = s / 86400;
    s %= 86400;
    char buf[64];
    snprintf(buf, sizeof buf, "%08lld%02lld%02lld%02lld.%06lld:000", days % 100000000, s / 3600,
             (s / 60) % 60, s % 60, micros);
    return buf;
}

standard_properties standard_job_properties(int state, const std::string &status_text,
                                            const job_times &t, wall_time now)
{
    using namespace std::chrono;
    standard_properties p;
    p.time_submitted = cim_datetime(t.submitted);
    p.time_of_last_state_change = cim_datetime(t.last_state_change);
    if (t.started) {
        p.start_time = cim_datetime(*t.started);
        const wall_time until = t.ended ? *t.ended : now;
        p.elapsed_time = cim_interval(duration_cast<microseconds>(until - *t.started));
    }
    if (state == JOB_COMPLETED) {
        p.operational_status = {2, 17};
        p.error_code = 0;
    } else if (state == JOB_EXCEPTION) {
        p.operational_status = {6, 17};
        // "0xNN|text": the code, then what went wrong; any other text is the description.
        long code = 0;
        std::string description = status_text;
        const size_t bar = status_text.find('|');
        if (status_text.size() > 2 && status_text[0] == '0' &&
            (status_text[1] == 'x' || status_text[1] == 'X') && bar != std::string::npos) {
            char *end = nullptr;
            code = strtol(status_text.c_str() + 2, &end, 16);
            if (end != status_text.c_str() + bar || code < 0 || code > 0xffff)
                code = 0;
            else
                description = status_text.substr(bar + 1);
        }
        // A failure whose text carries no code still is no success.
        p.error_code = static_cast<uint16_t>(code == 0 ? 1 : code);
        p.error_description = description;
    } else {
        p.operational_status = {2};
    }
    return p;
}

} // namespace concretejob
