// Job waiting. Each printed line is the job's path followed by its state and status text in
// the form of instance output, so scripts read it like any other instance line:
//   host:port/ns:ZYL_ConcreteJob.InstanceID="..." JobState=4,JobStatus="0xf2|...",PercentComplete=30
#include "cli_wait.h"

#include "cli_options.h"
#include "running_jobs.h"

#include <cimhost/thread_census.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdlib>
#include <string>
#include <thread>

namespace cimhost::cli {
namespace {

// JobState values of a job that has ended.
constexpr std::uint64_t job_completed = 7;
// From here on, these three end states share one outcome, exit_job_failed; only completed gives
// exit_ok.
constexpr std::uint64_t job_terminated = 8;
constexpr std::uint64_t job_killed = 9;
constexpr std::uint64_t job_exception = 10;

// The number a printed PercentComplete holds, when it holds one.
std::optional<unsigned> percent_of(const Value *v)
{
    if (v == nullptr || v->null || v->is_array())
        return std::nullopt;
    // In CMPI the signed type codes contain the CMPI_UINT bit too, so both bits are masked and
    // signed is tested first; otherwise a signed value would be read as unsigned. A negative
    // number becomes 0: -1 gives 0, 40 gives 40.
    if ((v->type & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT)
        return v->s < 0 ? 0u : static_cast<unsigned>(v->s);
    if ((v->type & CMPI_UINT) != 0)
        return static_cast<unsigned>(v->u);
    return std::nullopt;
}

} // namespace

int wait_for_job(Host &host, const Printer &printer, const ObjectPath &job,
                 const WaitSettings &settings, std::ostream &out, std::ostream &err)
{
    using clock = std::chrono::steady_clock;
    const auto limit = std::chrono::duration<double>(settings.limit_seconds);
    const auto poll = std::chrono::duration<double>(settings.poll_seconds);
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(limit);
    FollowDisplay display(out, settings.terminal);
    bool quieted = false;
    for (;;) {
        Result r = host.get_instance(job);
        if (r.status.code == CMPI_RC_ERR_NOT_FOUND || (r.status.ok() && r.instances.empty())) {
            display.interrupt();
            err << "cimhost: job " << printer.path_line(job) << " no longer exists\n";
            return exit_job_vanished;
        }
        if (!r.status.ok()) {
            display.interrupt();
            err << error_block(r.status);
            return exit_cim_error;
        }
        const Instance &inst = r.instances.front();
        const Value *state = inst.property("JobState");
        // An object without the property at all is no job: it would never end.
        if (!state) {
            err << "cimhost: " << printer.path_line(job) << " is not a job: it has no JobState\n";
            return exit_usage;
        }
        const Value *status = inst.property("JobStatus");
        if (!status || status->null)
            status = inst.property("ErrorDescription");
        const Value *percent = inst.property("PercentComplete");
        const Value *description = inst.property("Description");
        JobSample sample;
        sample.path_line = printer.path_line(job);
        sample.state = format_value(*state);
        if (status)
            sample.status = format_value(*status);
        if (percent) {
            sample.percent_text = format_value(*percent);
            sample.percent = percent_of(percent);
        }
        if (description && !description->null && !description->is_array())
            sample.description = format_value(*description);
        int end = -1;
        std::uint64_t s = 0;
        if (state && !state->null && !state->is_array()) {
            const bool is_signed = (state->type & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT;
            s = is_signed ? static_cast<std::uint64_t>(state->s) : state->u;
            if (s == job_completed)
                end = exit_ok;
            if (s == job_terminated || s == job_killed || s == job_exception)
                end = exit_job_failed;
        }
        // A signal stopped the following: nothing more is shown until the job's end, which is
        // shown with a word that the work went on.
        const bool quiet = follow_stopped();
        if (quiet && !quieted) {
            display.interrupt();
            quieted = true;
        }
        if (!quiet || end >= 0)
            display.show(sample, end >= 0);
        if (end >= 0) {
            if (quiet)
                err << "cimhost: job " << printer.path_line(job)
                    << " went on after the signal and has ended: JobState=" << sample.state
                    << (sample.status ? ",JobStatus=" + *sample.status : std::string()) << "\n";
            // On standard error, which a person sees and a script reading the answer does not.
            err << FollowDisplay::summary_text(sample, s, clock::now() - display.start()) << "\n";
            return end;
        }
        auto now = clock::now();
        if (now >= deadline) {
            display.interrupt();
            err << "cimhost: job " << printer.path_line(job) << " did not end within "
                << settings.limit_seconds << " seconds\n";
            return exit_wait_limit;
        }
        auto pause = std::chrono::duration_cast<clock::duration>(poll);
        std::this_thread::sleep_for(std::min(pause, deadline - now));
    }
}

int threads_started_since(const std::vector<pid_t> &known, const std::vector<pid_t> &also_known)
{
    const std::vector<pid_t> now = cimhost::thread_ids();
    if (now.empty())
        return -1;
    int n = 0;
    for (pid_t id : now)
        if (std::find(known.begin(), known.end(), id) == known.end() &&
            std::find(also_known.begin(), also_known.end(), id) == also_known.end())
            ++n;
    return n;
}

bool wait_for_threads(const std::vector<pid_t> &before, double limit_seconds)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(limit_seconds));
    for (;;) {
        if (before.empty() || threads_started_since(before) <= 0)
            return true;
        if (clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int wait_for_own_jobs(Host &host, double limit_seconds, std::ostream &err)
{
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(limit_seconds));
    bool told = false;
    for (;;) {
        const std::vector<RunningJob> jobs = running_jobs(host);
        if (jobs.empty())
            return 0;
        set_guarded_work(GuardedWork::jobs, jobs.front().id);
        if (!told) {
            err << "cimhost: job " << jobs.front().id << " (" << jobs.front().status
                << ") runs in this process: the tool waits until it has ended (up to "
                << duration_text(update_worst_case_seconds()) << ")\n"
                << std::flush;
            told = true;
        }
        if (clock::now() >= deadline) {
            err << "cimhost: job " << jobs.front().id << " (" << jobs.front().status
                << ") still runs after the wait limit; the tool ends now and the job with it\n";
            return static_cast<int>(jobs.size());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace cimhost::cli
