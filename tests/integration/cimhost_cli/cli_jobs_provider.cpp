// A small provider that the command-line tool's tests drive through cm and -w:
//   CLI_Service.Start(Script)  registers a job whose states follow the script and returns 4096
//                              with the job's reference in "Job";
//   CLI_Service.Echo(...)      returns 0 and hands every in-argument back as an out-argument,
//                              followed by "<name>Type" holding the argument's CMPI type;
//   CLI_Service.Root()         returns the FWUPDATE_ROOT it sees in "Root", and says so on
//                              standard output, as providers print diagnostics;
//   CLI_Service.Fail()         fails with CMPI_RC_ERR_INVALID_PARAMETER after delivering 5.
//   CLI_Job                    each getInstance of a job moves it one step along its script.
// With TidyMs, the job's thread goes on for that long after the job has ended (as a provider
// releases its locks after the final status) and then leaves the file tidied-<job> in the
// FWUPDATE_ROOT; meanwhile the provider asks not to be unloaded.
// A script is a list of steps "state:status" separated by ';', each optionally followed by
// "#percent" for PercentComplete; the step "gone" removes the job.
// Steps advance per poll, not per second, so the tests do not depend on timing.
#include <cmpidt.h>
#include <cmpift.h>
#include <cmpimacs.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps scripted jobs in an in-memory map that an instance provider and a method provider share,
// both talking to the CIM server through one broker pointer. Start parses a script into steps and
// stores them under a fresh number; later reads of the instance find the job by the number in its
// InstanceID key and report its steps in order. One mutex guards the map and the counter. The
// detached tidy threads touch neither; an atomic count tracks them, and both cleanup functions
// consult it before they allow an unload.
const CMPIBroker *broker;

struct Step {
    bool gone = false;
    CMPIUint16 state = 0;
    std::string status;
    int percent = -1; // none
};

// The index next stays below steps.size(): parse_script yields at least one step, and getInstance
// moves next only while another step follows. tidying goes from false to true once, so repeated
// polls of an ended job start a single thread.
struct Job {
    std::vector<Step> steps;
    size_t next = 0;
    unsigned tidy_ms = 0;
    bool tidying = false;
};

std::atomic<int> tidy_threads{0};

bool ended(CMPIUint16 state)
{
    return state == 7 || state == 8 || state == 9 || state == 10;
}

// Works on copies of the job number and the delay, so the thread needs no lock and is unaffected
// when the job is erased meanwhile.
void start_tidying(int id, unsigned ms)
{
    // Counted before the thread exists; counting inside the thread would let a cleanup call see
    // zero while the thread is still about to run this module's code.
    ++tidy_threads;
    std::thread([id, ms] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        const char *root = std::getenv("FWUPDATE_ROOT");
        std::ofstream(std::string(root ? root : "/tmp") + "/tidied-" + std::to_string(id))
            << "done\n";
        // The temporary stream above is closed at the end of its statement, so the file is
        // complete before the count drops.
        --tidy_threads;
    }).detach();
}

std::mutex jobs_lock;
std::map<int, Job> jobs;
int last_job = 0;

// "2:Copy#40;7:Done" gives state 2, status "Copy", percent 40, then state 7, status "Done",
// percent -1. An empty script gives one step with state 0 and an empty status, and a trailing ';'
// adds such a step at the end.
std::vector<Step> parse_script(const std::string &script)
{
    std::vector<Step> steps;
    size_t pos = 0;
    while (pos <= script.size()) {
        size_t end = script.find(';', pos);
        std::string item =
            script.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        Step s;
        if (item == "gone") {
            s.gone = true;
        } else {
            // The percent is cut off first, at the last '#', so that it does not end up in the
            // status; an earlier '#' stays part of the status.
            size_t hash = item.rfind('#');
            if (hash != std::string::npos) {
                s.percent = std::atoi(item.c_str() + hash + 1);
                item.resize(hash);
            }
            // The first colon separates, so the status may hold further colons. Without one the
            // whole item is read as the state and the status stays empty.
            size_t colon = item.find(':');
            s.state = static_cast<CMPIUint16>(std::atoi(item.substr(0, colon).c_str()));
            if (colon != std::string::npos)
                s.status = item.substr(colon + 1);
        }
        steps.push_back(s);
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return steps;
}

CMPIObjectPath *job_path(const char *ns, int id, CMPIStatus *rc)
{
    CMPIObjectPath *op = CMNewObjectPath(broker, ns, "CLI_Job", rc);
    if (!op)
        return nullptr;
    char instance_id[40];
    snprintf(instance_id, sizeof instance_id, "CLI-%d", id);
    CMAddKey(op, "InstanceID", instance_id, CMPI_chars);
    return op;
}

// Gives -1 for a missing key, a key that is not a string, or one without the "CLI-" prefix. Job
// numbers start at 1, so -1 matches no entry and callers can look it up without a separate check.
int job_number(const CMPIObjectPath *op)
{
    CMPIData d = CMGetKey(op, "InstanceID", nullptr);
    if (d.type != CMPI_string || CMIsNullValue(d) || !d.value.string)
        return -1;
    const char *text = CMGetCharsPtr(d.value.string, nullptr);
    if (!text || std::string(text).rfind("CLI-", 0) != 0)
        return -1;
    return std::atoi(text + 4);
}

CMPIStatus CliJobCleanup(CMPIInstanceMI *, const CMPIContext *, CMPIBoolean terminating)
{
    // The detached threads run code of this module, so unloading it under them would crash the
    // process. When the server is terminating, the threads no longer hold it back.
    if (!terminating && tidy_threads.load() > 0)
        CMReturn(CMPI_RC_DO_NOT_UNLOAD);
    CMReturn(CMPI_RC_OK);
}

// Listing names leaves every script where it is; only getInstance advances one.
CMPIStatus CliJobEnumInstanceNames(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                                   const CMPIObjectPath *op)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    const char *ns = CMGetCharsPtr(CMGetNameSpace(op, nullptr), nullptr);
    std::lock_guard<std::mutex> g(jobs_lock);
    for (const auto &[id, job] : jobs) {
        CMPIObjectPath *p = job_path(ns, id, &rc);
        if (p)
            CMReturnObjectPath(rslt, p);
    }
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus CliJobEnumInstances(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                               const CMPIObjectPath *, const char **)
{
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

// Reports the current step and then advances, so the first poll shows the first step and the last
// step repeats on every later poll. With "2:Run;7:Done", polls give 2, 7, 7 and so on.
CMPIStatus CliJobGetInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                             const CMPIObjectPath *op, const char **)
{
    int id = job_number(op);
    Step step;
    {
        std::lock_guard<std::mutex> g(jobs_lock);
        auto it = jobs.find(id);
        if (it == jobs.end())
            CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such job");
        Job &job = it->second;
        // A copy, because the instance is built after the lock is released, when another request
        // may already have erased the job.
        step = job.steps[job.next];
        if (job.next + 1 < job.steps.size())
            ++job.next;
        if (!step.gone && ended(step.state) && job.tidy_ms > 0 && !job.tidying) {
            job.tidying = true;
            start_tidying(id, job.tidy_ms);
        }
        // Erasing invalidates both the iterator and the job reference, so this comes after their
        // last use. Later polls fail at the lookup with the same error.
        if (step.gone) {
            jobs.erase(it);
            CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such job");
        }
    }
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    const char *ns = CMGetCharsPtr(CMGetNameSpace(op, nullptr), nullptr);
    CMPIObjectPath *path = job_path(ns, id, &rc);
    CMPIInstance *inst = path ? CMNewInstance(broker, path, &rc) : nullptr;
    if (!inst)
        CMReturnWithChars(broker, CMPI_RC_ERR_FAILED, "cannot make the job instance");
    char instance_id[40];
    snprintf(instance_id, sizeof instance_id, "CLI-%d", id);
    CMSetProperty(inst, "InstanceID", instance_id, CMPI_chars);
    CMPIValue state;
    state.uint16 = step.state;
    CMSetProperty(inst, "JobState", &state, CMPI_uint16);
    CMSetProperty(inst, "JobStatus", step.status.c_str(), CMPI_chars);
    // A step without '#' leaves PercentComplete unset, which a client can tell apart from "#0",
    // reported as 0.
    if (step.percent >= 0) {
        CMPIValue percent;
        percent.uint16 = static_cast<CMPIUint16>(step.percent);
        CMSetProperty(inst, "PercentComplete", &percent, CMPI_uint16);
    }
    CMReturnInstance(rslt, inst);
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus CliJobCreateInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                const CMPIObjectPath *, const CMPIInstance *)
{
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus CliJobModifyInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                                const CMPIObjectPath *, const CMPIInstance *, const char **)
{
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus CliJobDeleteInstance(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *rslt,
                                const CMPIObjectPath *op)
{
    // Holding the lock keeps the erase from overlapping a poll that is using the same entry.
    std::lock_guard<std::mutex> g(jobs_lock);
    if (jobs.erase(job_number(op)) == 0)
        CMReturnWithChars(broker, CMPI_RC_ERR_NOT_FOUND, "no such job");
    CMReturnDone(rslt);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus CliJobExecQuery(CMPIInstanceMI *, const CMPIContext *, const CMPIResult *,
                           const CMPIObjectPath *, const char *, const char *)
{
    CMReturn(CMPI_RC_ERR_NOT_SUPPORTED);
}

CMPIStatus CliServiceMethodCleanup(CMPIMethodMI *, const CMPIContext *, CMPIBoolean terminating)
{
    if (!terminating && tidy_threads.load() > 0)
        CMReturn(CMPI_RC_DO_NOT_UNLOAD);
    CMReturn(CMPI_RC_OK);
}

CMPIStatus CliServiceInvokeMethod(CMPIMethodMI *, const CMPIContext *, const CMPIResult *rslt,
                                  const CMPIObjectPath *op, const char *method, const CMPIArgs *in,
                                  CMPIArgs *out)
{
    CMPIStatus rc = {CMPI_RC_OK, nullptr};
    const std::string name = method;
    if (name == "Start") {
        // Without in-arguments the zeroed CMPIData fails the string check below, so the code after
        // that check can use in without testing it again.
        CMPIData script = in ? CMGetArg(in, "Script", nullptr) : CMPIData{};
        if (script.type != CMPI_string || CMIsNullValue(script))
            CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Script missing");
        int id;
        {
            std::lock_guard<std::mutex> g(jobs_lock);
            id = ++last_job;
            // TidyMs counts only when it arrives as a non-null uint32; any other type is treated
            // as 0, which means no tidy thread.
            CMPIData tidy = CMGetArg(in, "TidyMs", nullptr);
            unsigned tidy_ms =
                tidy.type == CMPI_uint32 && !CMIsNullValue(tidy) ? tidy.value.uint32 : 0;
            jobs[id] =
                Job{parse_script(CMGetCharsPtr(script.value.string, nullptr)), 0, tidy_ms, false};
        }
        const char *ns = CMGetCharsPtr(CMGetNameSpace(op, nullptr), nullptr);
        CMPIObjectPath *job = job_path(ns, id, &rc);
        CMPIValue v;
        v.ref = job;
        CMAddArg(out, "Job", &v, CMPI_ref);
        CMPIValue started;
        started.uint32 = 4096;
        CMReturnData(rslt, &started, CMPI_uint32);
        CMReturnDone(rslt);
        CMReturn(CMPI_RC_OK);
    }
    if (name == "Echo") {
        unsigned count = in ? CMGetArgCount(in, nullptr) : 0;
        for (unsigned i = 0; i < count; ++i) {
            CMPIString *arg_name = nullptr;
            CMPIData d = CMGetArgAt(in, i, &arg_name, nullptr);
            const char *n = CMGetCharsPtr(arg_name, nullptr);
            // A null argument is passed on as a null pointer with its type kept, so the client
            // gets back a typed null instead of a meaningless value.
            CMAddArg(out, n, CMIsNullValue(d) ? nullptr : &d.value, d.type);
            std::string type_name = std::string(n) + "Type";
            CMPIValue type;
            type.uint32 = d.type;
            CMAddArg(out, type_name.c_str(), &type, CMPI_uint32);
        }
        CMPIValue zero;
        zero.uint32 = 0;
        CMReturnData(rslt, &zero, CMPI_uint32);
        CMReturnDone(rslt);
        CMReturn(CMPI_RC_OK);
    }
    if (name == "Root") {
        const char *root = std::getenv("FWUPDATE_ROOT");
        CMAddArg(out, "Root", root ? root : "(unset)", CMPI_chars);
        std::printf("cli_jobs: Root asked\n");
        // Standard output is fully buffered when it is not a terminal; without the flush the line
        // could stay in the buffer long after the call has returned.
        std::fflush(stdout);
        CMPIValue zero;
        zero.uint32 = 0;
        CMReturnData(rslt, &zero, CMPI_uint32);
        CMReturnDone(rslt);
        CMReturn(CMPI_RC_OK);
    }
    if (name == "Fail") {
        CMPIValue five;
        five.uint32 = 5;
        // The value goes into the result before the error status is returned, so a client has to
        // judge the call by its status and not by the presence of a return value.
        CMReturnData(rslt, &five, CMPI_uint32);
        CMReturnDone(rslt);
        CMReturnWithChars(broker, CMPI_RC_ERR_INVALID_PARAMETER, "Invalid reboot_option");
    }
    CMReturnWithChars(broker, CMPI_RC_ERR_METHOD_NOT_FOUND, method);
}

} // namespace

// The stubs generate the factory functions for the module name CliJobs and store the server's
// broker in the shared pointer. They find the functions above by pasting names onto the prefixes
// CliJob and CliService, so renaming one of those functions breaks the build.
CMInstanceMIStub(CliJob, CliJobs, broker, CMNoHook)
    CMMethodMIStub(CliService, CliJobs, broker, CMNoHook)
