// Command-line reading: the client's own options (-nl, -ac ...), harmless client options that
// make no sense in-process (-noverify, certificates), and the host's options (--mof ...).
#include "cli_options.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <unistd.h>

namespace cimhost::cli {
namespace {

// Accepts a finite number of zero or more that fills the whole text, and leaves *out alone
// otherwise, so the defaults in Options survive a refusal.
bool read_seconds(const std::string &text, double *out)
{
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The empty test is needed because strtod on "" stops at the terminator, which would look like
    // a complete read. "5s" fails on the leftover s. "inf", "nan" and the overflowing "1e999" are
    // all consumed by strtod and fail on isfinite instead.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0)
        return false;
    *out = v;
    return true;
}

} // namespace

std::string provider_log_default()
{
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (run != nullptr && run[0] == '/')
        return std::string(run) + "/cimhost-provider.log";
    return "/tmp/cimhost-provider-" + std::to_string(geteuid()) + ".log";
}

const char *usage_text()
{
    return "usage: cimhost [options] <op> <objectPath> [<properties> | "
           "<Method>[.p1=v1,p2=v2a,v2b]]\n"
           "  op: ei ein gi gp di ai ain ri rin gc ec ecn cm wait (gp: <objectPath> <Property>)\n"
           "  (also: cimhost serve, cimhost passwd, cimhost repository, cimhost payload; each\n"
           "  with --help)\n"
           "  objectPath: [http://[user:pass@]host[:port]/]namespace:Class[.Key=\"value\",...]\n"
           "client options:\n"
           "  -nl                 one property per line\n"
           "  -t                  mark arrays [], references & and keys #\n"
           "  -dr                 references in {}\n"
           "  -ac CLASS           association class (ai, ain)\n"
           "  -arc CLASS          result class (ai, ain; the association class for ri, rin)\n"
           "  -ar ROLE            role (ai, ain, ri, rin)\n"
           "  -arr ROLE           result role (ai, ain)\n"
           "  -noverify, -cacert F, -clientcert F, -clientkey F, -w T, -cte, -e100, -dx\n"
           "                      accepted, without effect in-process\n"
           "host options:\n"
           "  --repository DIR    class repository to read (schema and providers; the\n"
           "                      installed cimhost reads its own, built by cimhost repository)\n"
           "  --schema DIR        CIM schema MOF folder, read without a repository (default:\n"
           "                      the shipped subset)\n"
           "  --mof FILE|DIR      more MOF files (a folder: every *.mof in it)\n"
           "  --reg FILE|DIR      more registration files (a folder: every *.reg in it)\n"
           "  --no-defaults       skip the providers' MOF and registration files (the\n"
           "                      repository's, or the tree's)\n"
           "  --provider-dir DIR  where lib<location>.so are found\n"
           "  --root DIR          root directory of the loaded providers (FWUPDATE_ROOT)\n"
           "  --esx-data FILE     data file of the built-in host computer system\n"
           "  --load PROVIDER     load a provider before the operation, as a broker keeps it "
           "resident\n"
           "  --follow            after cm, follow the job the method returned until it ends\n"
           "                      (the providers of job classes are loaded before the call)\n"
           "  --poll SECONDS      job poll interval (default 1)\n"
           "  --wait-limit SECONDS  longest wait for a job (default 9000: an update's worst case)\n"
           "  --verbose           the providers' own output onto standard error\n"
           "  --provider-log FILE otherwise appended to FILE (default\n"
           "                      $XDG_RUNTIME_DIR/cimhost-provider.log, else\n"
           "                      /tmp/cimhost-provider-<uid>.log)\n"
           "  --version           print the version\n"
           "exit: 0 ok, 1 CIM error, 2 bad input, 3 job failed, 4 job vanished, 5 wait limit\n";
}

namespace {

// The options by what they set: a flag, a text, a list, an association filter.
struct FlagOption {
    const char *name;
    bool Options::*field;
    bool value;
};
const FlagOption flag_options[] = {
    {"-h", &Options::help, true},
    {"--help", &Options::help, true},
    {"--version", &Options::version, true},
    {"--verbose", &Options::verbose, true},
    {"-nl", &Options::newline_per_property, true},
    {"-t", &Options::show_types, true},
    {"-dr", &Options::wrap_references, true},
    {"--no-defaults", &Options::defaults, false},
    {"--follow", &Options::wait, true},
};
struct TextOption {
    const char *name;
    std::string Options::*field;
};
const TextOption text_options[] = {
    {"--provider-log", &Options::provider_log},
    {"--schema", &Options::schema_dir},
    {"--repository", &Options::repository},
    {"--provider-dir", &Options::provider_dir},
    {"--root", &Options::root},
    {"--esx-data", &Options::esx_data},
};
const TextOption filter_options[] = {
    {"-ac", &Options::assoc_class},
    {"-arc", &Options::result_class},
    {"-ar", &Options::role},
    {"-arr", &Options::result_role},
};
struct ListOption {
    const char *name;
    std::vector<std::string> Options::*field;
};
const ListOption list_options[] = {
    {"--mof", &Options::mof},
    {"--reg", &Options::reg},
    {"--load", &Options::load},
};
// The client's options that mean nothing in-process, without and with a value.
const std::set<std::string> ignored_flags = {"-noverify", "-cte", "-e100", "-dx"};
const std::set<std::string> ignored_values = {"-cacert", "-clientcert", "-clientkey", "-w"};

template <class Option, size_t N>
const Option *find_option(const Option (&table)[N], const std::string &name)
{
    for (const Option &o : table)
        if (name == o.name)
            return &o;
    return nullptr;
}

// The words of the command line into `o`, the operation and its arguments into `positional`,
// and the association filters given into `filters`.
bool read_words(int argc, char **argv, Options *o, std::vector<std::string> *positional,
                std::vector<std::string> *filters, std::string *why)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string *dest) -> bool {
            if (i + 1 >= argc) {
                *why = "option " + a + " needs a value";
                return false;
            }
            *dest = argv[++i];
            return true;
        };
        std::string text;
        if (const FlagOption *f = find_option(flag_options, a)) {
            o->*(f->field) = f->value;
        } else if (const TextOption *t = find_option(text_options, a)) {
            if (!value(&(o->*(t->field))))
                return false;
        } else if (const TextOption *t = find_option(filter_options, a)) {
            if (!value(&(o->*(t->field))))
                return false;
            filters->push_back(a);
        } else if (const ListOption *l = find_option(list_options, a)) {
            if (!value(&text))
                return false;
            (o->*(l->field)).push_back(text);
        } else if (ignored_flags.count(a)) {
        } else if (ignored_values.count(a)) {
            if (!value(&text))
                return false;
        } else if (a == "--poll" || a == "--wait-limit") {
            if (!value(&text))
                return false;
            double *dest = a == "--poll" ? &o->poll_seconds : &o->wait_limit_seconds;
            if (!read_seconds(text, dest)) {
                *why = "option " + a + " needs a number of seconds, not '" + text + "'";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option " + a;
            return false;
        } else {
            positional->push_back(a);
        }
    }
    return true;
}

// The operation, its object path and what follows it, checked against what the operation
// takes, and the filters against the operation.
bool read_operation(const std::vector<std::string> &positional,
                    const std::vector<std::string> &filters, Options *o, std::string *why)
{
    static const std::set<std::string> ops = {"ei", "ein", "gi", "gp", "di",  "ai", "ain",
                                              "ri", "rin", "gc", "ec", "ecn", "cm", "wait"};
    if (positional.empty()) {
        *why = "no operation given";
        return false;
    }
    o->op = positional[0];
    const std::string &op = o->op;
    if (!ops.count(op)) {
        *why = "unknown operation " + op;
        return false;
    }
    if (positional.size() < 2) {
        *why = "operation " + op + " needs an object path";
        return false;
    }
    o->target = positional[1];
    o->extra.assign(positional.begin() + 2, positional.end());
    if (op == "gp" && o->extra.size() != 1) {
        *why = "gp needs one property name after the object path";
        return false;
    }
    if (op == "cm" && o->extra.empty()) {
        *why = "cm needs a method name after the object path";
        return false;
    }
    if (op != "cm" && op != "ein" && op != "ain" && op != "rin" && op != "di" && op != "wait" &&
        o->extra.size() > 1) {
        *why = "operation " + op + " takes one property list after the object path";
        return false;
    }
    if ((op == "ein" || op == "ain" || op == "rin" || op == "di" || op == "wait" || op == "gc" ||
         op == "ec" || op == "ecn") &&
        !o->extra.empty()) {
        *why = "operation " + op + " takes nothing after the object path";
        return false;
    }
    if (o->wait && op != "cm" && op != "wait") {
        *why = "--follow applies to cm only";
        return false;
    }
    // Filters only where the client takes them: -ac and -arr for ai and ain alone.
    const bool assoc = op == "ai" || op == "ain";
    const bool refs = op == "ri" || op == "rin";
    for (const auto &f : filters)
        if (!(assoc || (refs && (f == "-arc" || f == "-ar")))) {
            *why = "option " + f + " does not apply to " + op + ": invalid command invocation";
            return false;
        }
    return true;
}

} // namespace

bool parse_options(int argc, char **argv, Options *out, std::string *why)
{
    Options o;
    std::vector<std::string> positional, filters;
    if (!read_words(argc, argv, &o, &positional, &filters, why))
        return false;
    if (!o.help && !o.version && !read_operation(positional, filters, &o, why))
        return false;
    *out = std::move(o);
    return true;
}

} // namespace cimhost::cli
