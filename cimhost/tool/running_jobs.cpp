#include "running_jobs.h"

#include <cimhost/class_repo.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace cimhost::cli {
namespace {

// Starting, Running, Suspended, Shutting Down. A job still New has never had its state read:
// nothing known runs for it.
constexpr std::uint64_t first_running_state = 3;
constexpr std::uint64_t first_ended_state = 7; // Completed; Terminated, Killed, Exception follow

std::string text_of(const Value *v)
{
    if (v == nullptr || v->null || v->is_array())
        return {};
    if (v->type == CMPI_string)
        return v->text;
    if ((v->type & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT)
        return std::to_string(v->s);
    return std::to_string(v->u);
}

} // namespace

std::vector<RunningJob> running_jobs(Host &host)
{
    std::vector<RunningJob> out;
    std::set<std::string> seen;
    for (const auto &reg : host.registrations()) {
        if (!reg.instance || !host.classes().is_a(reg.class_name, "CIM_Job"))
            continue;
        for (const auto &ns : reg.namespaces) {
            Result r = host.enumerate_instances(ObjectPath(ns, reg.class_name));
            if (!r.status.ok())
                continue;
            for (const Instance &inst : r.instances) {
                const Value *state = inst.property("JobState");
                if (state == nullptr || state->null || state->is_array())
                    continue;
                const bool is_signed = (state->type & (CMPI_UINT | CMPI_SINT)) == CMPI_SINT;
                const std::uint64_t s = is_signed ? static_cast<std::uint64_t>(state->s) : state->u;
                if (s < first_running_state || s >= first_ended_state)
                    continue;
                const std::string id = text_of(inst.property("InstanceID"));
                if (!seen.insert(id).second)
                    continue;
                std::string status = text_of(inst.property("JobStatus"));
                out.push_back({id, status.empty() ? "JobState " + text_of(state) : status});
            }
        }
    }
    return out;
}

double update_worst_case_seconds()
{
    const char *scale = std::getenv("FWUPDATE_TIME_SCALE");
    double s = scale != nullptr ? std::strtod(scale, nullptr) : 0;
    return update_worst_case_real_seconds * (s > 0 ? s : 1);
}

std::string duration_text(double seconds)
{
    const long long s = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    char buf[48];
    if (s >= 3600)
        snprintf(buf, sizeof buf, "%lld h %lld min", s / 3600, s / 60 % 60);
    else if (s >= 120)
        snprintf(buf, sizeof buf, "%lld min", (s + 59) / 60);
    else
        snprintf(buf, sizeof buf, "%lld s", s);
    return buf;
}

} // namespace cimhost::cli
