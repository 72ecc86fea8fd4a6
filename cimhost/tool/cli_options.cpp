// Command-line reading: the client's own options (-nl, -ac ...), harmless client options that
// make no sense in-process (-noverify, certificates), and the host's options (--mof ...).
#include "cli_options.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <unistd.h>

namespace cimhost::cli {
namespace {

bool read_seconds(const std::string &text, double *out)
{
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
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

bool parse_options(int argc, char **argv, Options *out, std::string *why)
{
    Options o;
    std::vector<std::string> positional;
    static const std::set<std::string> ops = {"ei", "ein", "gi", "gp", "di",  "ai", "ain",
                                              "ri", "rin", "gc", "ec", "ecn", "cm", "wait"};
    std::vector<std::string> filters_given;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string *dest) -> bool {
            if (i + 1 >= argc) {
                *why = "option " + a + " needs a value";
                return false;
            }
            *dest = argv[++i];
            return true;
        };
        std::string ignored;
        if (a == "-h" || a == "--help") {
            o.help = true;
        } else if (a == "--version") {
            o.version = true;
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "--provider-log") {
            if (!value(&o.provider_log))
                return false;
        } else if (a == "-nl") {
            o.newline_per_property = true;
        } else if (a == "-t") {
            o.show_types = true;
        } else if (a == "-dr") {
            o.wrap_references = true;
        } else if (a == "-ac" || a == "-arc" || a == "-ar" || a == "-arr") {
            std::string *dest = a == "-ac"    ? &o.assoc_class
                                : a == "-arc" ? &o.result_class
                                : a == "-ar"  ? &o.role
                                              : &o.result_role;
            if (!value(dest))
                return false;
            filters_given.push_back(a);
        } else if (a == "-noverify" || a == "-cte" || a == "-e100" || a == "-dx") {
        } else if (a == "-cacert" || a == "-clientcert" || a == "-clientkey" || a == "-w") {
            if (!value(&ignored))
                return false;
        } else if (a == "--schema") {
            if (!value(&o.schema_dir))
                return false;
        } else if (a == "--mof") {
            if (!value(&ignored))
                return false;
            o.mof.push_back(ignored);
        } else if (a == "--reg") {
            if (!value(&ignored))
                return false;
            o.reg.push_back(ignored);
        } else if (a == "--no-defaults") {
            o.defaults = false;
        } else if (a == "--repository") {
            if (!value(&o.repository))
                return false;
        } else if (a == "--provider-dir") {
            if (!value(&o.provider_dir))
                return false;
        } else if (a == "--root") {
            if (!value(&o.root))
                return false;
        } else if (a == "--esx-data") {
            if (!value(&o.esx_data))
                return false;
        } else if (a == "--load") {
            if (!value(&ignored))
                return false;
            o.load.push_back(ignored);
        } else if (a == "--follow") {
            o.wait = true;
        } else if (a == "--poll" || a == "--wait-limit") {
            std::string text;
            if (!value(&text))
                return false;
            double *dest = a == "--poll" ? &o.poll_seconds : &o.wait_limit_seconds;
            if (!read_seconds(text, dest)) {
                *why = "option " + a + " needs a number of seconds, not '" + text + "'";
                return false;
            }
        } else if (a.size() > 1 && a[0] == '-') {
            *why = "unknown option " + a;
            return false;
        } else {
            positional.push_back(a);
        }
    }
    if (o.help || o.version) {
        *out = std::move(o);
        return true;
    }
    if (positional.empty()) {
        *why = "no operation given";
        return false;
    }
    o.op = positional[0];
    if (!ops.count(o.op)) {
        *why = "unknown operation " + o.op;
        return false;
    }
    if (positional.size() < 2) {
        *why = "operation " + o.op + " needs an object path";
        return false;
    }
    o.target = positional[1];
    o.extra.assign(positional.begin() + 2, positional.end());
    if (o.op == "gp" && o.extra.size() != 1) {
        *why = "gp needs one property name after the object path";
        return false;
    }
    if (o.op == "cm" && o.extra.empty()) {
        *why = "cm needs a method name after the object path";
        return false;
    }
    if (o.op != "cm" && o.op != "ein" && o.op != "ain" && o.op != "rin" && o.op != "di" &&
        o.op != "wait" && o.extra.size() > 1) {
        *why = "operation " + o.op + " takes one property list after the object path";
        return false;
    }
    if ((o.op == "ein" || o.op == "ain" || o.op == "rin" || o.op == "di" || o.op == "wait" ||
         o.op == "gc" || o.op == "ec" || o.op == "ecn") &&
        !o.extra.empty()) {
        *why = "operation " + o.op + " takes nothing after the object path";
        return false;
    }
    if (o.wait && o.op != "cm" && o.op != "wait") {
        *why = "--follow applies to cm only";
        return false;
    }
    // Filters only where the client takes them: -ac and -arr for ai and ain alone.
    const bool assoc = o.op == "ai" || o.op == "ain";
    const bool refs = o.op == "ri" || o.op == "rin";
    for (const auto &f : filters_given)
        if (!(assoc || (refs && (f == "-arc" || f == "-ar")))) {
            *why = "option " + f + " does not apply to " + o.op + ": invalid command invocation";
            return false;
        }
    *out = std::move(o);
    return true;
}

} // namespace cimhost::cli
