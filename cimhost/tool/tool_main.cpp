// cimhost: runs CIM operations on providers loaded into this process, with the command line
// and output of the common CIM command-line client (see cli_format.h for the output forms).
#include "tool_main.h"

#include "cli_follow.h"
#include "cli_format.h"
#include "cli_method.h"
#include "cli_options.h"
#include "cli_paths.h"
#include "cli_wait.h"
#include "host_setup.h"
#include "payload_check.h"
#include "repository.h"
#include "serve.h"

#include <cimhost/class_repo.h>
#include <cimxml_operations.h>
#include <cimhost/host.h>
#include <cimhost/thread_census.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <streambuf>
#include <sys/stat.h>

using namespace cimhost;
using namespace cimhost::cli;

namespace {

PropertyList property_list(const Options &o)
{
    if (o.extra.empty())
        return std::nullopt;
    std::vector<std::string> names;
    for (auto &n : split_outside_quotes(o.extra[0]))
        if (!n.empty())
            names.push_back(n);
    return names;
}

void fill_namespace(ObjectPath *p, const ObjectPath &from)
{
    if (p->name_space.empty())
        p->name_space = from.name_space;
}

// Enumerations print the request's host:port; association results the host the answer
// names (`answer_host`).
int print_paths(const Result &r, const Printer &pr, const ObjectPath &request,
                bool answer_host = false)
{
    for (auto p : r.paths) {
        fill_namespace(&p, request);
        if (!answer_host)
            p.host.clear();
        std::cout << pr.path_line(p) << "\n";
    }
    if (!r.status.ok()) {
        std::cerr << error_block(r.status);
        return exit_cim_error;
    }
    return exit_ok;
}

// The property list is applied as a broker applies it to what the provider returned, after
// the instance is named: a path without keys is named by its key properties. A GetInstance
// answer carries no name of its own (`asked_path`): the client prints the path it asked for.
int print_instances(const Result &r, const Printer &pr, const ObjectPath &request,
                    const PropertyList &props, bool answer_host = false, bool asked_path = false)
{
    for (auto inst : r.instances) {
        if (asked_path)
            inst.path = request;
        if (!answer_host)
            inst.path.host.clear();
        if (inst.path.keys.empty() && pr.repo)
            for (const auto &k : pr.repo->keys(inst.path.class_name.empty() ? request.class_name
                                                                            : inst.path.class_name))
                if (const Value *v = inst.property(k))
                    inst.path.keys.emplace_back(k, *v);
        cimxml::apply_property_list(&inst, props);
        std::cout << pr.instance_text(inst, request);
    }
    if (!r.status.ok()) {
        std::cerr << error_block(r.status);
        return exit_cim_error;
    }
    return exit_ok;
}

const Value *job_argument(const MethodResult &r)
{
    for (const auto &[name, value] : r.out_args)
        if (strcasecmp(name.c_str(), "Job") == 0 && value.type == CMPI_ref && !value.null &&
            value.ref)
            return &value;
    return nullptr;
}

int call_method(Host &host, const Options &o, const Target &t, const Printer &pr)
{
    MethodCall call;
    std::string why;
    if (!parse_method_call(host.classes(), t.path.name_space, t.path.class_name, o.extra, &call,
                           &why)) {
        std::cerr << "cimhost: " << why << "\n";
        return exit_usage;
    }
    const std::vector<pid_t> threads_before = cimhost::thread_ids();
    announce_synchronous_wait(std::cerr, call);
    // From here the providers may run an update in this process: a signal stops the following,
    // never the work.
    set_guarded_work(asks_synchronous(call) ? GuardedWork::call : GuardedWork::jobs,
                     asks_synchronous(call) ? call.method : "started by " + call.method);
    MethodResult r = host.invoke_method(t.path, call.method, call.args);
    if (asks_synchronous(call) && follow_stopped())
        std::cerr << "cimhost: the synchronous call " << call.method
                  << " went on after the signal and has returned\n";
    set_guarded_work(GuardedWork::jobs, "started by " + call.method);
    if (!r.status.ok()) {
        std::cerr << error_block(r.status);
        return exit_cim_error;
    }
    // A method that delivered no return value has nothing to show, as a client reading an
    // empty answer shows nothing.
    if (!r.return_value.null)
        std::cout << pr.method_text(t.path, call.method, r) << std::flush;
    const Value *job = job_argument(r);
    if (!o.wait || !job) {
        if (o.wait)
            std::cerr << "cimhost: " << call.method << " returned no Job to follow\n";
        // A job started in this process ends with it: the tool stays until it has ended.
        if (job && wait_for_own_jobs(host, o.wait_limit_seconds, std::cerr) == 0 &&
            !wait_for_threads(threads_before, 30.0))
            std::cerr << "cimhost: the provider's job thread is still running after the job "
                         "ended\n";
        return exit_ok;
    }
    ObjectPath job_path = *job->ref;
    fill_namespace(&job_path, t.path);
    job_path.host.clear();
    set_guarded_work(GuardedWork::jobs, pr.path_line(job_path));
    int code = wait_for_job(host, pr, job_path, WaitSettings{o.poll_seconds, o.wait_limit_seconds},
                            std::cout, std::cerr);
    // The job followed has ended; any other job of this process's still keeps it alive.
    if (code != exit_wait_limit)
        wait_for_own_jobs(host, o.wait_limit_seconds, std::cerr);
    // A job that has ended leaves its thread a moment for its tidying-up.
    constexpr double tidy_up_limit_seconds = 30.0;
    if ((code == exit_ok || code == exit_job_failed) &&
        !wait_for_threads(threads_before, tidy_up_limit_seconds))
        std::cerr << "cimhost: the provider's job thread is still running after the job ended\n";
    return code;
}

// gc, ec and ecn, answered from the class repository as a broker answers them.
int class_operation(Host &host, const Options &o, const Target &t, const Printer &pr)
{
    const ClassRepository &repo = host.classes();
    const std::string &ns = t.path.name_space;
    if (o.op == "gc") {
        const ClassDecl *d = repo.find_class(t.path.class_name);
        if (!d) {
            std::cerr << error_block(Status::error(CMPI_RC_ERR_NOT_FOUND,
                                                   "class " + t.path.class_name + " is not known"));
            return exit_cim_error;
        }
        std::cout << pr.class_text(ns, *d);
        return exit_ok;
    }
    std::vector<std::string> names =
        t.path.class_name.empty() ? repo.class_names() : repo.subclasses(t.path.class_name, true);
    for (const auto &n : names)
        if (const ClassDecl *d = repo.find_class(n); d && cimxml::class_in_namespace(host, n, ns))
            std::cout << (o.op == "ec" ? pr.class_text(ns, *d)
                                       : pr.prefix + "/" + ns + ":" + d->name + "\n");
    return exit_ok;
}

// Providers to have loaded before the operation: those named with --load and, before a
// method whose job is to be followed, the providers of job classes. A broker keeps the job
// provider resident, so a job registered with it during the call is still there to be read;
// this tool loads providers on first use, which would come too late.
std::vector<std::string> resident_providers(Host &host, const Options &o)
{
    std::vector<std::string> out = o.load;
    if (o.wait && o.op == "cm")
        for (const auto &reg : host.registrations())
            if (reg.instance && host.classes().is_a(reg.class_name, "CIM_Job"))
                out.push_back(reg.provider);
    std::vector<std::string> unique;
    for (const auto &p : out)
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(p);
    return unique;
}

// The server's checks before an operation reaches a provider, with its codes and texts, so
// that the tool and the server answer a bad request alike.
std::optional<Status> refused_as_the_server_does(Host &host, const Options &o, const Target &t)
{
    const ClassRepository &repo = host.classes();
    const std::string &ns = t.path.name_space;
    if (!cimxml::Dispatcher(host).namespace_known(ns))
        return Status::error(CMPI_RC_ERR_INVALID_NAMESPACE, "namespace " + ns + " is not served");
    const std::string &cls = t.path.class_name;
    if (!cls.empty() && !cimxml::class_in_namespace(host, cls, ns))
        return Status::error(o.op == "gc" ? CMPI_RC_ERR_NOT_FOUND : CMPI_RC_ERR_INVALID_CLASS,
                             "class " + cls + " is not known");
    if (o.op == "gp" && !repo.find_property(cls, o.extra[0]))
        return Status::error(CMPI_RC_ERR_NO_SUCH_PROPERTY,
                             "class " + cls + " has no property " + o.extra[0]);
    if (o.op == "cm") {
        const std::string method = o.extra[0].substr(0, o.extra[0].find('.'));
        const bool well_formed =
            !method.empty() && (isalpha(static_cast<unsigned char>(method[0])) || method[0] == '_');
        if (well_formed && !repo.find_method(cls, method))
            return Status::error(CMPI_RC_ERR_METHOD_NOT_FOUND,
                                 "class " + cls + " has no method " + method);
    }
    return std::nullopt;
}

int run(Host &host, const Options &o, const Target &t)
{
    if (auto refused = refused_as_the_server_does(host, o, t)) {
        std::cerr << error_block(*refused);
        return exit_cim_error;
    }
    Printer pr;
    pr.prefix = t.location.prefix();
    pr.newline_per_property = o.newline_per_property;
    pr.show_types = o.show_types;
    pr.wrap_references = o.wrap_references;
    pr.repo = &host.classes();
    const ObjectPath class_path(t.path.name_space, t.path.class_name);
    AssocFilter filter{o.assoc_class, o.result_class, o.role, o.result_role};
    if (o.op == "gc" || o.op == "ec" || o.op == "ecn")
        return class_operation(host, o, t, pr);
    if (o.op == "ei")
        return print_instances(host.enumerate_instances(class_path, property_list(o)), pr,
                               class_path, property_list(o));
    if (o.op == "ein")
        return print_paths(host.enumerate_instance_names(class_path), pr, class_path);
    if (o.op == "gp")
        return print_instances(host.get_instance(t.path, property_list(o)), pr, t.path,
                               property_list(o), false, true);
    if (o.op == "gi")
        return print_instances(host.get_instance(t.path, property_list(o)), pr, t.path,
                               property_list(o), false, true);
    if (o.op == "di") {
        Result r = host.delete_instance(t.path);
        if (!r.status.ok()) {
            std::cerr << error_block(r.status);
            return exit_cim_error;
        }
        return exit_ok;
    }
    if (o.op == "ai")
        return print_instances(host.associators(t.path, filter, property_list(o)), pr, t.path,
                               property_list(o), true);
    if (o.op == "ain")
        return print_paths(host.associator_names(t.path, filter), pr, t.path, true);
    if (o.op == "ri")
        return print_instances(host.references(t.path, filter, property_list(o)), pr, t.path,
                               property_list(o), true);
    if (o.op == "rin")
        return print_paths(host.reference_names(t.path, filter), pr, t.path, true);
    if (o.op == "cm")
        return call_method(host, o, t, pr);
    if (o.op == "wait")
        return wait_for_job(host, pr, t.path, WaitSettings{o.poll_seconds, o.wait_limit_seconds},
                            std::cout, std::cerr);
    std::cerr << "cimhost: unknown operation " << o.op << "\n";
    return exit_usage;
}

} // namespace

// The tool's answer goes to the standard output it was started with; the providers' own lines
// on standard output go to standard error, so that scripts read the answer alone.
class FdBuf : public std::streambuf {
public:
    explicit FdBuf(int fd) : fd_(fd) {}

protected:
    int overflow(int c) override
    {
        if (c == EOF)
            return 0;
        char ch = static_cast<char>(c);
        return put(&ch, 1) ? c : EOF;
    }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        return put(s, static_cast<size_t>(n)) ? n : 0;
    }

private:
    bool put(const char *s, size_t n)
    {
        while (n) {
            ssize_t w = ::write(fd_, s, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            s += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    int fd_;
};

int cimhost::cli::tool_main(int argc, char **argv)
{
    std::fflush(stdout);
    const int answer_fd = ::dup(1);
    if (answer_fd < 0 || ::dup2(2, 1) < 0) {
        std::perror("cimhost");
        return exit_usage;
    }
    // Never freed: the standard streams are flushed after main returns.
    std::cout.rdbuf(new FdBuf(answer_fd));
    set_answer_terminal(::isatty(answer_fd) == 1);

    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--version") {
            std::cout << "cimhost " << CIMHOST_VERSION << "\n";
            std::cout.flush();
            return exit_ok;
        }
    if (argc > 1 && std::string(argv[1]) == "serve")
        return serve_main(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "passwd")
        return passwd_main(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "repository")
        return repository_main(argc - 1, argv + 1);
    if (argc > 1 && std::string(argv[1]) == "payload")
        return payload_main(argc - 1, argv + 1);

    Options o;
    std::string why;
    if (!parse_options(argc, argv, &o, &why)) {
        std::cerr << "cimhost: " << why << "\n" << usage_text();
        return exit_usage;
    }
    if (o.help) {
        std::cout << usage_text();
        return exit_ok;
    }
    if (!o.verbose) {
        // The providers print to their standard output: a script reading the answer must not
        // see it, nor a user at a terminal, unless asked for with --verbose.
        const std::string log = o.provider_log.empty() ? provider_log_default() : o.provider_log;
        const int fd =
            ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        struct stat st;
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
            ::dup2(fd, 1) < 0) {
            if (fd >= 0)
                ::close(fd);
            std::cerr << "cimhost: cannot use " << log
                      << " for the providers' output (give --provider-log FILE or --verbose)\n";
            return exit_usage;
        }
        ::close(fd);
    }
    // Before the providers load, so that none of their threads takes these signals; ended
    // after they have gone.
    struct SignalGuardScope {
        SignalGuardScope() { start_signal_guard(); }
        ~SignalGuardScope() { stop_signal_guard(); }
    } signal_guard;
    HostFiles files;
    files.schema_dir = o.schema_dir;
    files.mof = o.mof;
    files.reg = o.reg;
    files.defaults = o.defaults;
    files.repository = o.repository;
    files.provider_dir = o.provider_dir;
    files.esx_data = o.esx_data;
    files.root = o.root;
    std::unique_ptr<Host> hostp = make_host(files, &why);
    if (!hostp) {
        std::cerr << "cimhost: " << why << "\n";
        return exit_usage;
    }
    Host &host = *hostp;

    Target t;
    const bool class_enumeration = o.op == "ec" || o.op == "ecn";
    if (!(class_enumeration ? parse_namespace_target(host.classes(), o.target, &t, &why)
                            : parse_target(host.classes(), o.target, &t, &why))) {
        // A class the repository does not hold is the server's CIM error, not bad input.
        const std::string unknown = "unknown class ";
        if (why.rfind(unknown, 0) == 0) {
            std::cerr << error_block(
                Status::error(o.op == "gc" ? CMPI_RC_ERR_NOT_FOUND : CMPI_RC_ERR_INVALID_CLASS,
                              "class " + why.substr(unknown.size()) + " is not known"));
            return exit_cim_error;
        }
        std::cerr << "cimhost: " << why << "\n";
        return exit_usage;
    }
    for (const auto &provider : resident_providers(host, o)) {
        Status st = host.load_provider(provider);
        if (!st.ok()) {
            std::cerr << error_block(st);
            return exit_cim_error;
        }
    }
    int code = run(host, o, t);
    std::cout.flush();
    return code;
}
