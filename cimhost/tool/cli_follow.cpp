#include "cli_follow.h"

#include "running_jobs.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <strings.h>
#include <thread>
#include <unistd.h>

namespace cimhost::cli {
namespace {

// Atomic, so it can be read from other threads while it is set.
std::atomic<bool> terminal_answer{false};

// The status text without the quotes it is printed in.
std::string unquoted(const std::optional<std::string> &s)
{
    if (!s)
        return {};
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    // Escapes inside the text stay as printed.
    if (s->size() >= 2 && s->front() == '"' && s->back() == '"')
        return s->substr(1, s->size() - 2);
    return *s;
}

std::string plain_line(const JobSample &s)
{
    std::string line = s.path_line + " JobState=" + s.state;
    if (s.status)
        line += ",JobStatus=" + *s.status;
    if (s.percent_text)
        line += ",PercentComplete=" + *s.percent_text;
    return line;
}

} // namespace

void set_answer_terminal(bool terminal)
{
    terminal_answer = terminal;
}

bool answer_terminal()
{
    return terminal_answer;
}

std::string FollowDisplay::elapsed_text(std::chrono::steady_clock::duration elapsed)
{
    // 3725 seconds give 1:02:05, as 3725 / 60 % 60 is 2 and 3725 % 60 is 5. A time before the
    // start shows as 0:00.
    long long s = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    if (s < 0)
        s = 0;
    char buf[32];
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
    return buf;
}

std::string FollowDisplay::summary_text(const JobSample &s, unsigned long long state,
                                        std::chrono::steady_clock::duration elapsed)
{
    const char *how = state == 7    ? "completed"
                      : state == 8  ? "terminated"
                      : state == 9  ? "killed"
                      : state == 10 ? "failed"
                                    : "ended";
    std::string line = std::string("cimhost: job ") + how + " after " + elapsed_text(elapsed);
    const std::string status = unquoted(s.status);
    if (!status.empty())
        line += ": " + status;
    const std::string description = unquoted(s.description);
    if (!description.empty())
        line += "; " + description;
    return line;
}

std::string FollowDisplay::bar_text(const JobSample &s, std::chrono::steady_clock::duration elapsed)
{
    std::string line = "[";
    if (s.percent) {
        // Capped so that the count of '-' can't go below zero, which as a size_t would be
        // enormous. 45 percent gives 45 * 30 / 100 = 13 '#' and 17 '-'.
        const unsigned p = *s.percent > 100 ? 100 : *s.percent;
        const int filled = static_cast<int>(p) * bar_width / 100;
        line.append(static_cast<size_t>(filled), '#');
        line.append(static_cast<size_t>(bar_width - filled), '-');
        char pct[8];
        snprintf(pct, sizeof pct, "%3u%%", p);
        line += "] ";
        line += pct;
    } else {
        // With no number the bar is all '?', and the tail has the same width as "]  45%", so the
        // status text stays in its column.
        line.append(static_cast<size_t>(bar_width), '?');
        line += "]    ?";
    }
    const std::string status = unquoted(s.status);
    line += "  " + (status.empty() ? "JobState " + s.state : status);
    line += "  " + elapsed_text(elapsed);
    return line;
}

void FollowDisplay::show(const JobSample &s, bool ended, std::chrono::steady_clock::time_point now)
{
    if (terminal_)
        show_bar(s, ended, now);
    else
        show_plain(s, ended);
    // Stored after drawing, because both forms compare the sample with the previous one.
    any_ = true;
    state_ = s.state;
    status_ = s.status.value_or("");
}

void FollowDisplay::show_plain(const JobSample &s, bool ended)
{
    const bool changed = !any_ || s.state != state_ || s.status.value_or("") != status_;
    // A few points at least, or the end: a percent that creeps would fill a log with lines.
    bool moved = false;
    if (s.percent &&
        (!percent_ || *s.percent >= *percent_ + plain_step || (ended && *s.percent != *percent_)))
        moved = true;
    if (!changed && !moved)
        return;
    out_ << plain_line(s) << "\n" << std::flush;
    // Moves only when a line is printed, so small steps add up: after a line at 10, samples of 12
    // and 14 print nothing and 15 does.
    percent_ = s.percent;
}

void FollowDisplay::show_bar(const JobSample &s, bool ended,
                             std::chrono::steady_clock::time_point now)
{
    const bool new_stage = any_ && (s.state != state_ || s.status.value_or("") != status_);
    // Each stage keeps its own finished line, so the way the job went stays on the screen.
    if (new_stage && bar_open_)
        out_ << "\n";
    // Only what changed is drawn again: the elapsed time moves once a second.
    const std::string bar = bar_text(s, now - start_);
    // The carriage return goes back to the start of the line, and the escape sequence clears what
    // a longer earlier bar left behind.
    if (new_stage || !bar_open_ || bar != drawn_ || ended)
        out_ << "\r" << bar << "\x1b[K";
    drawn_ = bar;
    bar_open_ = true;
    if (ended) {
        out_ << "\n" << plain_line(s) << "\n";
        bar_open_ = false;
    }
    out_ << std::flush;
}

// Does nothing without an open bar. The next sample then draws a whole bar again, even if its text
// is unchanged.
void FollowDisplay::interrupt()
{
    if (bar_open_)
        out_ << "\n" << std::flush;
    bar_open_ = false;
}

bool asks_synchronous(const MethodCall &call)
{
    for (const auto &[name, value] : call.args) {
        if (strcasecmp(name.c_str(), "InstallOptions") != 0 || value.null)
            continue;
        // Signed numbers are held in `s` and unsigned ones in `u`, so the type decides which is
        // read.
        auto is_sync = [](const Value &v) {
            return !v.null && (v.type & CMPI_ARRAY) == 0 &&
                   ((v.type & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT ? v.s == 32768 : v.u == 32768);
        };
        if (value.is_array()) {
            for (const Value &e : value.elements)
                if (is_sync(e))
                    return true;
        } else if (is_sync(value)) {
            return true;
        }
    }
    return false;
}

void announce_synchronous_wait(std::ostream &err, const MethodCall &call)
{
    if (!asks_synchronous(call))
        return;
    // Flushed so that the line is seen before the call blocks.
    err << "cimhost: waiting for " << call.method
        << " to return: it runs synchronously, until its work is done\n"
        << std::flush;
}

namespace {

struct Guard {
    std::mutex mutex;
    GuardedWork work = GuardedWork::none; // guarded by mutex
    std::string what;                     // guarded by mutex
    std::atomic<bool> follow_stopped{false};
    std::atomic<bool> quitting{false};
    int signals = 0; // guarded by mutex
    std::thread thread;
    sigset_t set;
};

Guard guard;

const char *name_of(int sig)
{
    switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
    }
}

// One whole line on standard error, written at once.
void say(const std::string &line)
{
    const std::string text = line + "\n";
    (void)!::write(2, text.data(), text.size());
}

void take_signal(int sig)
{
    std::unique_lock<std::mutex> lock(guard.mutex);
    if (guard.work == GuardedWork::none) {
        // Nothing of ours to protect: the signal does what it always did.
        lock.unlock();
        signal(sig, SIG_DFL);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
        return;
    }
    guard.follow_stopped = true;
    const std::string how_long = duration_text(update_worst_case_seconds());
    const std::string subject = guard.work == GuardedWork::call
                                    ? "the synchronous call " + guard.what
                                    : "the job " + guard.what;
    if (++guard.signals == 1) {
        say(std::string("cimhost: ") + name_of(sig) + ": the follow stops, not the work: " +
            subject + " goes on in this process and may take up to " + how_long +
            "; the tool stays until it has ended.");
        return;
    }
    say(std::string("cimhost: ") + name_of(sig) + " again: still waiting for " + subject +
        ". Ending the tool now would abandon the firmware update and may leave the QBX "
        "mid-flash; only SIGKILL ends it at once, at that cost.");
}

} // namespace

void start_signal_guard()
{
    // A reader of the answer that went away (a pipeline's `tee` ended by the same Ctrl-C) makes
    // a write fail, not the process end under a flash.
    signal(SIGPIPE, SIG_IGN);
    sigemptyset(&guard.set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR2})
        sigaddset(&guard.set, sig);
    pthread_sigmask(SIG_BLOCK, &guard.set, nullptr);
    guard.thread = std::thread([] {
        for (;;) {
            int sig = 0;
            if (sigwait(&guard.set, &sig) != 0)
                continue;
            if (guard.quitting)
                return;
            if (sig != SIGUSR2)
                take_signal(sig);
        }
    });
}

void stop_signal_guard()
{
    if (!guard.thread.joinable())
        return;
    guard.quitting = true;
    pthread_kill(guard.thread.native_handle(), SIGUSR2);
    guard.thread.join();
}

void set_guarded_work(GuardedWork work, const std::string &what)
{
    std::lock_guard<std::mutex> lock(guard.mutex);
    guard.work = work;
    guard.what = what;
}

bool follow_stopped()
{
    return guard.follow_stopped;
}

} // namespace cimhost::cli
