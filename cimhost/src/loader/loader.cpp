// Loading providers as a CMPI broker does: dlopen of lib<location>.so, then for each MI kind
// the registrations ask for the factory _Generic_Create_<Kind>MI (if the library has one) or
// <provider>_Create_<Kind>MI. A factory returning no MI or leaving a non-OK status is refused.
// Unloading asks each MI's cleanup first and honours CMPI_RC_DO_NOT_UNLOAD.
#include "call_frame.h"
#include "builtin_providers.h"
#include "host_core.h"

#include <dlfcn.h>

#include <algorithm>

namespace cimhost {

using detail::LoadedProvider;

namespace {

template <class MI>
using Factory = MI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
template <class MI>
using GenericFactory = MI *(*)(const CMPIBroker *, const CMPIContext *, const char *, CMPIStatus *);

// Calls one factory; on refusal *error says why.
template <class MI>
MI *create_mi(Host::Impl &host, void *handle, const std::string &provider, const char *kind,
              const std::string &init_ns, std::string *error)
{
    std::string generic = std::string("_Generic_Create_") + kind + "MI";
    std::string specific = provider + "_Create_" + kind + "MI";
    void *gsym = handle ? dlsym(handle, generic.c_str()) : nullptr;
    void *ssym = handle ? dlsym(handle, specific.c_str()) : nullptr;
    if (!gsym && !ssym) {
        *error = "provider " + provider + ": library has no factory " + specific;
        return nullptr;
    }
    std::vector<NamedValue> entries = host.default_context();
    entries.emplace_back(CMPIInitNameSpace, Value::string(init_ns));
    detail::CallFrame frame(entries);
    CMPIStatus st{CMPI_RC_OK, nullptr};
    MI *mi = nullptr;
    const std::string &used = gsym ? generic : specific;
    if (gsym)
        mi = reinterpret_cast<GenericFactory<MI>>(gsym)(&host.broker, frame.ctx, provider.c_str(),
                                                        &st);
    else
        mi = reinterpret_cast<Factory<MI>>(ssym)(&host.broker, frame.ctx, &st);
    if (st.rc != CMPI_RC_OK) {
        std::string msg = detail::string_text(st.msg);
        *error = "provider " + provider + ": factory " + used + " failed with " + rc_name(st.rc) +
                 (msg.empty() ? "" : ": " + msg);
        return nullptr;
    }
    if (!mi || !mi->ft) {
        *error = "provider " + provider + ": factory " + used + " returned no MI";
        return nullptr;
    }
    return mi;
}

template <class MI>
CMPIrc call_cleanup(Host::Impl &host, MI *mi, bool terminating)
{
    if (!mi || !mi->ft || !mi->ft->cleanup)
        return CMPI_RC_OK;
    detail::CallFrame frame(host.default_context());
    CMPIStatus st = mi->ft->cleanup(mi, frame.ctx, terminating ? 1 : 0);
    return st.rc;
}

// Cleanup of every MI of a provider, in the order instance, method, association. Without
// `terminating` the calls stop at the first MI that does not answer OK; false then. `label`
// goes before the MI kind in the report ("" for the provider asked for, its name for another
// member of its group).
bool cleanup_all(Host::Impl &host, LoadedProvider &p, bool terminating, UnloadReport *report,
                 const std::string &label = "")
{
    bool all_ok = true;
    auto step = [&](const char *kind, auto *mi) {
        if (!mi)
            return true;
        CMPIrc rc = call_cleanup(host, mi, terminating);
        if (report)
            report->cleanups.emplace_back(label.empty() ? kind : label + " " + kind, rc);
        all_ok = all_ok && rc == CMPI_RC_OK;
        return rc == CMPI_RC_OK || terminating;
    };
    step("instance", p.instance_mi) && step("method", p.method_mi) &&
        step("association", p.association_mi);
    return all_ok;
}

void release(LoadedProvider &p, bool keep_mapped)
{
    if (p.handle && !keep_mapped)
        dlclose(p.handle);
    p.handle = nullptr;
    p.instance_mi = nullptr;
    p.method_mi = nullptr;
    p.association_mi = nullptr;
}

} // namespace

std::string Host::Impl::group_of(const std::string &provider) const
{
    auto regs_now = registrations_snapshot();
    for (const auto &r : *regs_now)
        if (r.provider == provider && !r.group.empty())
            return r.group;
    return {};
}

std::vector<std::string> Host::Impl::group_members(const std::string &provider) const
{
    const std::string group = group_of(provider);
    if (group.empty())
        return {provider};
    std::vector<std::string> out;
    auto regs_now = registrations_snapshot();
    for (const auto &r : *regs_now)
        if (r.group == group && std::find(out.begin(), out.end(), r.provider) == out.end())
            out.push_back(r.provider);
    return out;
}

bool Host::Impl::find_loaded(const std::string &provider,
                             std::shared_ptr<LoadedProvider> *out) const
{
    std::lock_guard<std::mutex> lock(loaded_mutex);
    auto it = loaded.find(provider);
    if (it == loaded.end())
        return false;
    *out = it->second;
    return true;
}

Status Host::Impl::load(const std::string &provider, std::shared_ptr<LoadedProvider> *out)
{
    if (find_loaded(provider, out))
        return {};
    std::lock_guard<std::recursive_mutex> load_lock(load_mutex);
    if (find_loaded(provider, out))
        return {};
    // A factory's up-call may reach a member loaded earlier in the same group load.
    if (auto it = pending.find(provider); it != pending.end()) {
        *out = it->second;
        return {};
    }
    if (closing)
        return Status::error(CMPI_RC_ERR_FAILED,
                             "provider " + provider + " not loaded: the host is ending");
    if (loading.count(provider))
        return Status::error(CMPI_RC_ERR_FAILED,
                             "provider " + provider +
                                 " is being loaded (request from its own factory)");

    // The members are published together once all of them stand, so that no request reaches
    // one member while another is still missing.
    const std::vector<std::string> members = group_members(provider);
    const bool outer = pending.empty();
    std::vector<std::string> mine;
    Status failed;
    for (const auto &m : members) {
        std::shared_ptr<LoadedProvider> lp;
        if (m != provider && (find_loaded(m, &lp) || pending.count(m) || loading.count(m)))
            continue;
        Status st = load_one(m, &lp);
        if (!st.ok()) {
            failed = m == provider
                         ? st
                         : Status::error(
                               st.code, "provider " + provider + " not loaded: its group " +
                                            group_of(provider) + " needs " + m + ": " + st.message);
            break;
        }
        pending[m] = lp;
        mine.push_back(m);
    }
    if (failed.ok()) {
        *out = pending[provider];
    } else {
        // Loaded together or not at all: the members made here are told to end.
        for (auto it = mine.rbegin(); it != mine.rend(); ++it) {
            cleanup_all(*this, *pending[*it], true, nullptr);
            release(*pending[*it], false);
            pending.erase(*it);
        }
    }
    // The outermost load publishes what stands, providers its factories' up-calls loaded
    // included.
    if (outer) {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        for (auto &[name, lp] : pending)
            loaded[name] = lp;
        pending.clear();
    }
    return failed;
}

Status Host::Impl::load_one(const std::string &provider, std::shared_ptr<LoadedProvider> *out)
{
    bool want_inst = false, want_meth = false, want_assoc = false;
    std::string location, init_ns;
    auto regs_now = registrations_snapshot();
    for (const auto &r : *regs_now) {
        if (r.provider != provider)
            continue;
        if (location.empty()) {
            location = r.location;
            init_ns = r.namespaces.empty() ? "" : r.namespaces.front();
        }
        want_inst |= r.instance;
        want_meth |= r.method;
        want_assoc |= r.association;
    }
    if (location.empty())
        return Status::error(CMPI_RC_ERR_NOT_FOUND, "provider " + provider + " is not registered");

    auto lp = std::make_shared<LoadedProvider>();
    lp->name = provider;
    const detail::BuiltinProvider *esx = nullptr;
    if (options.builtin_esx && provider == detail::esx_builtin_provider().name)
        esx = &detail::esx_builtin_provider();
    else if (options.builtin_interop && provider == detail::interop_builtin_provider().name)
        esx = &detail::interop_builtin_provider();
    bool builtin = esx != nullptr;
    if (!builtin) {
        lp->library = options.provider_dir + "/lib" + location + ".so";
        // RTLD_NOW: an unresolved symbol is reported here rather than crashing a later call.
        lp->handle = dlopen(lp->library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lp->handle) {
            const char *why = dlerror();
            return Status::error(CMPI_RC_ERR_FAILED, "provider " + provider + ": cannot load " +
                                                         lp->library + ": " +
                                                         (why ? why : "unknown error"));
        }
    }

    loading.insert(provider);
    std::string error;
    bool ok = true;
    if (builtin) {
        if (want_inst) {
            std::vector<NamedValue> entries = default_context();
            entries.emplace_back(CMPIInitNameSpace, Value::string(init_ns));
            detail::CallFrame frame(entries);
            CMPIStatus st{CMPI_RC_OK, nullptr};
            lp->instance_mi = esx->create_instance(&broker, frame.ctx, &st);
            if (!lp->instance_mi || st.rc != CMPI_RC_OK) {
                ok = false;
                error = "built-in provider " + provider +
                        " refused to start: " + detail::string_text(st.msg);
            }
        }
        if (ok && want_assoc && esx->create_association != nullptr) {
            std::vector<NamedValue> entries = default_context();
            entries.emplace_back(CMPIInitNameSpace, Value::string(init_ns));
            detail::CallFrame frame(entries);
            CMPIStatus st{CMPI_RC_OK, nullptr};
            lp->association_mi = esx->create_association(&broker, frame.ctx, &st);
            ok = lp->association_mi != nullptr && st.rc == CMPI_RC_OK;
            if (!ok)
                error = "built-in provider " + provider + " refused to start associations";
        } else if (ok && (want_meth || want_assoc)) {
            ok = false;
            error = "built-in provider " + provider + " serves instances only";
        }
    } else {
        if (ok && want_inst) {
            lp->instance_mi =
                create_mi<CMPIInstanceMI>(*this, lp->handle, provider, "Instance", init_ns, &error);
            ok = lp->instance_mi != nullptr;
        }
        if (ok && want_meth) {
            lp->method_mi =
                create_mi<CMPIMethodMI>(*this, lp->handle, provider, "Method", init_ns, &error);
            ok = lp->method_mi != nullptr;
        }
        if (ok && want_assoc) {
            lp->association_mi = create_mi<CMPIAssociationMI>(*this, lp->handle, provider,
                                                              "Association", init_ns, &error);
            ok = lp->association_mi != nullptr;
        }
    }
    loading.erase(provider);
    if (!ok) {
        // MIs made before the refused one are told to end before the library goes.
        cleanup_all(*this, *lp, true, nullptr);
        if (lp->handle)
            dlclose(lp->handle);
        return Status::error(CMPI_RC_ERR_FAILED, error);
    }
    *out = lp;
    return {};
}

UnloadReport Host::Impl::unload(const std::string &provider, bool force, bool keep_mapped)
{
    UnloadReport report;
    const std::vector<std::string> members = group_members(provider);
    const std::string group = group_of(provider);
    // The members that are loaded, in registration order.
    std::vector<std::shared_ptr<LoadedProvider>> lps;
    {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        if (!loaded.count(provider)) {
            report.status =
                Status::error(CMPI_RC_ERR_NOT_FOUND, "provider " + provider + " is not loaded");
            return report;
        }
        for (const auto &m : members)
            if (auto it = loaded.find(m); it != loaded.end())
                lps.push_back(it->second);
        if (!force)
            for (const auto &lp : lps)
                if (lp->active_calls.load() > 0) {
                    report.status =
                        Status::error(CMPI_RC_ERR_FAILED,
                                      lp->name == provider
                                          ? "provider " + provider + " is busy"
                                          : "provider " + provider + " stays loaded: " + lp->name +
                                                " of its group " + group + " is busy");
                    report.kept_loaded = true;
                    return report;
                }
        for (const auto &lp : lps)
            loaded.erase(lp->name);
    }
    for (const auto &lp : lps) {
        const std::string label = lp->name == provider ? "" : lp->name;
        const size_t first = report.cleanups.size();
        if (cleanup_all(*this, *lp, force, &report, label) || force)
            continue;
        // One member asks to stay: the whole group stays.
        for (size_t i = first; i < report.cleanups.size(); ++i) {
            const auto &[kind, rc] = report.cleanups[i];
            if (rc == CMPI_RC_OK)
                continue;
            std::string mi = label.empty() ? kind : kind.substr(label.size() + 1);
            std::string asked = "(" + mi + " MI answered " + rc_name(rc) + ")";
            report.status = Status::error(
                rc, label.empty() ? "provider " + provider + " asked to stay loaded " + asked
                                  : "provider " + provider + " stays loaded: " + lp->name +
                                        " of its group " + group + " asked to stay " + asked);
            break;
        }
        report.kept_loaded = true;
        std::lock_guard<std::mutex> lock(loaded_mutex);
        for (const auto &l : lps)
            loaded[l->name] = l;
        return report;
    }
    for (const auto &lp : lps)
        release(*lp, keep_mapped);
    report.unloaded = true;
    return report;
}

} // namespace cimhost
