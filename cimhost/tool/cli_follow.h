// What a person following a job sees: on a terminal, one progress bar with the job's stage
// text and the time since the follow began, redrawn in place (a new bar for each stage); on
// anything else, plain instance lines, one per change of state or status text, or of at least
// `plain_step` points of PercentComplete, so that scripts read them like `gi` output.
// And the notice before a method call that blocks until its work is done.
#pragma once

#include "cli_method.h"

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace cimhost::cli {

// Whether the tool's answer goes to a terminal; set once at start.
void set_answer_terminal(bool terminal);
bool answer_terminal();

// One look at a job.
struct JobSample {
    std::string path_line; // the job's path as printed
    std::string state;     // JobState as printed
    std::optional<std::string>
        status; // JobStatus (or ErrorDescription) as printed, quotes included
    std::optional<std::string> percent_text; // PercentComplete as printed
    std::optional<unsigned> percent;         // and as a number, when it is one
    std::optional<std::string> description;  // Description as printed, quotes included
};

class FollowDisplay {
public:
    static constexpr unsigned plain_step = 5;
    static constexpr int bar_width = 30;

    FollowDisplay(std::ostream &out, bool terminal,
                  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
        : out_(out), terminal_(terminal), start_(start)
    {}

    // Shows a look at the job; `ended` for the last one.
    void show(const JobSample &s, bool ended,
              std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

    // Ends an open bar line, so that what follows (an error) starts on a line of its own.
    void interrupt();

    // The bar line alone, without the carriage return: for tests.
    static std::string bar_text(const JobSample &s, std::chrono::steady_clock::duration elapsed);
    // "m:ss", or "h:mm:ss" from one hour on.
    static std::string elapsed_text(std::chrono::steady_clock::duration elapsed);
    // The closing summary of a job that ended: how it ended, after how long, its status text
    // and its Description (an update's firmware version before and after it), e.g.
    // "cimhost: job completed after 0:12: 0x0|Process Completed; Firmware version: 1.00.0 ->
    // 1.01.0". `state` is the JobState it ended in.
    static std::string summary_text(const JobSample &s, unsigned long long state,
                                    std::chrono::steady_clock::duration elapsed);
    std::chrono::steady_clock::time_point start() const { return start_; }

private:
    void show_plain(const JobSample &s, bool ended);
    void show_bar(const JobSample &s, bool ended, std::chrono::steady_clock::time_point now);

    std::ostream &out_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    bool any_ = false;
    std::string state_, status_;
    std::optional<unsigned> percent_;
    bool bar_open_ = false;
    std::string drawn_;
};

// Whether a call asks its service to run synchronously: an InstallOptions argument holding
// 32768, the value with which this system's methods ask for a synchronous run.
bool asks_synchronous(const MethodCall &call);

// Before a call that asks for a synchronous run: one line on `err` saying that the tool now
// waits for the call's work to end, since nothing else shows until it returns. Nothing for
// another call.
void announce_synchronous_wait(std::ostream &err, const MethodCall &call);

// Signals while the tool's own providers run an update (a job of this process, or a
// synchronous call): SIGINT, SIGTERM and SIGHUP stop the following, never the work. The tool
// says that the work goes on and how long it may take, and stays until it has ended; a second
// signal says what stopping now would cost and still waits (only SIGKILL ends the process
// then). While no such work runs, the signals end the tool as before.
//
// start_signal_guard() blocks the three signals in the calling thread, which every thread
// started later (the providers' too) inherits, and takes them on a thread of its own;
// stop_signal_guard() ends that thread.
void start_signal_guard();
void stop_signal_guard();

enum class GuardedWork { none, call, jobs };
// What the process now runs that a signal must not cut short; `what` names it in messages
// (the method, or the job).
void set_guarded_work(GuardedWork work, const std::string &what = "");
// Whether a signal asked to stop following.
bool follow_stopped();

} // namespace cimhost::cli
