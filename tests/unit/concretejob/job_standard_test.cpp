// The standard job properties from the states the job provider reads and when it read them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ZYL_ConcreteJobInterface.h"
#include "job_standard.h"

namespace {

using namespace std::chrono;
using concretejob::cim_datetime;
using concretejob::cim_interval;
using concretejob::job_times;
using concretejob::wall_time;

// 2027-01-02 17:23:01.250000 UTC, then whole seconds after it.
const wall_time t0 = wall_time(seconds(1798910581)) + microseconds(250000);
wall_time at(int s)
{
    return t0 + seconds(s);
}

TEST(JobStandard, DatetimesAndIntervals)
{
    EXPECT_EQ(cim_datetime(t0), "20270102172301.250000+000");
    EXPECT_EQ(cim_datetime(wall_time{}), "19700101000000.000000+000");
    EXPECT_EQ(cim_interval(microseconds(0)), "00000000000000.000000:000");
    EXPECT_EQ(cim_interval(seconds(3 * 86400 + 4 * 3600 + 5 * 60 + 6) + microseconds(7)),
              "00000003040506.000007:000");
    EXPECT_EQ(cim_interval(microseconds(-5)), "00000000000000.000000:000");
}

// Reads of a job: (second after submission, state) in order, and the times they leave.
struct Reads {
    std::vector<std::pair<int, int>> reads;
    int started; // -1: none
    int ended;   // -1: none
    int changed;
};

TEST(JobStandard, TimesFollowTheStatesRead)
{
    const Reads cases[] = {
        // First seen running: it has run since it was registered.
        {{{5, JOB_RUNNING}, {9, JOB_RUNNING}}, 0, -1, 0},
        {{{2, JOB_NEW}, {6, JOB_RUNNING}, {8, JOB_RUNNING}, {20, JOB_COMPLETED}}, 6, 20, 20},
        // Already ended at the first read.
        {{{30, JOB_EXCEPTION}}, 0, 30, 30},
        {{{1, JOB_NEW}, {3, JOB_NEW}}, -1, -1, 0},
        {{{1, JOB_NEW}, {4, JOB_COMPLETED}, {9, JOB_COMPLETED}}, 4, 4, 4},
    };
    for (const auto &c : cases) {
        job_times t;
        t.submitted = at(0);
        int previous = JOB_NEW;
        for (const auto &[s, state] : c.reads) {
            concretejob::note_state(&t, previous, state, at(s));
            previous = state;
        }
        SCOPED_TRACE(c.reads.size());
        EXPECT_EQ(t.started.has_value(), c.started >= 0);
        if (t.started && c.started >= 0) {
            EXPECT_EQ(*t.started, at(c.started));
        }
        EXPECT_EQ(t.ended.has_value(), c.ended >= 0);
        if (t.ended && c.ended >= 0) {
            EXPECT_EQ(*t.ended, at(c.ended));
        }
        EXPECT_EQ(t.last_state_change, at(c.changed));
    }
}

TEST(JobStandard, StatusAndErrorByState)
{
    job_times running;
    running.submitted = at(0);
    running.started = at(2);
    running.last_state_change = at(2);
    job_times ended = running;
    ended.ended = at(62);

    auto p =
        concretejob::standard_job_properties(JOB_RUNNING, "0xf2|Transferring", running, at(12));
    EXPECT_EQ(p.operational_status, (std::vector<uint16_t>{2}));
    EXPECT_FALSE(p.error_code);
    EXPECT_FALSE(p.error_description);
    EXPECT_EQ(p.time_submitted, "20270102172301.250000+000");
    EXPECT_EQ(p.start_time, "20270102172303.250000+000");
    EXPECT_EQ(p.elapsed_time, "00000000000010.000000:000"); // until now while it runs

    p = concretejob::standard_job_properties(JOB_COMPLETED, "0x0|Process Completed", ended,
                                             at(500));
    EXPECT_EQ(p.operational_status, (std::vector<uint16_t>{2, 17}));
    EXPECT_EQ(p.error_code, 0);
    EXPECT_FALSE(p.error_description);
    EXPECT_EQ(p.elapsed_time, "00000000000100.000000:000"); // until it ended

    const struct {
        std::string text;
        uint16_t code;
        std::string description;
    } failures[] = {
        {"0x3e|Unable to update firmware", 0x3e, "Unable to update firmware"},
        {"0x3|Process Ended With Error", 3, "Process Ended With Error"},
        // Without a readable code the failure keeps its whole text and a non-zero code.
        {"broken text", 1, "broken text"},
        {"0xzz|x", 1, "0xzz|x"},
        {"0x10000|too big", 1, "0x10000|too big"},
    };
    for (const auto &f : failures) {
        SCOPED_TRACE(f.text);
        p = concretejob::standard_job_properties(JOB_EXCEPTION, f.text, ended, at(500));
        EXPECT_EQ(p.operational_status, (std::vector<uint16_t>{6, 17}));
        EXPECT_EQ(p.error_code, f.code);
        EXPECT_EQ(p.error_description, f.description);
    }

    job_times fresh;
    fresh.submitted = at(0);
    p = concretejob::standard_job_properties(JOB_NEW, "", fresh, at(3));
    EXPECT_FALSE(p.start_time);
    EXPECT_FALSE(p.elapsed_time);
    EXPECT_EQ(p.operational_status, (std::vector<uint16_t>{2}));
}

} // namespace
