// Command line of the cimhost tool.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cimhost::cli {

struct Options {
    std::string op;                 // ei, ein, gi, gp, di, ai, ain, ri, rin, gc, ec, ecn, cm, wait
    std::string target;             // object path text, URL allowed
    std::vector<std::string> extra; // property list (ei/gi/ai/ri) or method call (cm)

    // Association filters: -ac, -arc, -ar, -arr.
    std::string assoc_class, result_class, role, result_role;
    bool newline_per_property = false; // -nl
    bool show_types = false;           // -t
    bool wrap_references = false;      // -dr

    // Where classes and providers come from.
    std::string schema_dir;        // --schema DIR (default: the shipped schema subset)
    std::vector<std::string> mof;  // --mof FILE|DIR, added to the defaults
    std::vector<std::string> reg;  // --reg FILE|DIR, added to the defaults
    bool defaults = true;          // --no-defaults drops the providers' default files
    std::string repository;        // --repository DIR: the class repository to read
    std::string provider_dir;      // --provider-dir DIR
    std::string root;              // --root DIR -> FWUPDATE_ROOT of the providers
    std::string esx_data;          // --esx-data FILE
    std::vector<std::string> load; // --load PROVIDER, loaded before the operation

    // Job following (--follow after cm, or the wait operation).
    bool wait = false;
    double poll_seconds = 1.0;          // --poll SECONDS
    double wait_limit_seconds = 9000.0; // --wait-limit SECONDS: an update's worst case

    bool help = false;
    bool version = false; // --version
    // The providers' own output (their standard output): onto standard error with --verbose,
    // otherwise appended to this file (--provider-log FILE, default provider_log_default()).
    bool verbose = false;
    std::string provider_log;
};

// Where the providers' own output goes without --verbose: $XDG_RUNTIME_DIR/cimhost-provider.log,
// else /tmp/cimhost-provider-<uid>.log.
std::string provider_log_default();

// Exit codes.
enum Exit : int {
    exit_ok = 0,
    exit_cim_error = 1,    // the operation failed (error block on standard error)
    exit_usage = 2,        // bad command line, unreadable or malformed input files
    exit_job_failed = 3,   // the job ended other than completed
    exit_job_vanished = 4, // the job object went away before it ended
    exit_wait_limit = 5,   // the job did not end within the wait limit
};

// Reads argv. False with the reason in `why` on a malformed command line.
bool parse_options(int argc, char **argv, Options *out, std::string *why);

const char *usage_text();

} // namespace cimhost::cli
