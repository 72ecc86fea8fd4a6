// Loading providers as a CMPI broker does: dlopen of lib<location>.so, then for each MI kind
// the registrations ask for the factory _Generic_Create_<Kind>MI (if the library has one) or
// <provider>_Create_<Kind>MI. A factory returning no MI or leaving a non-OK status is refused.
// Unloading asks each MI's cleanup first and honours CMPI_RC_DO_NOT_UNLOAD.
#include "call_frame.h"
#include "host_core.h"

#include <dlfcn.h>

namespace cimhost {

using detail::LoadedProvider;

namespace {

// Providers move between a library on disk and the host's `loaded` map here, one group at a time.
// load() looks for a ready provider, then takes load_mutex and runs load_one() on the group's
// members; load_one() opens the library, has create_mi() call the factories the registrations ask
// for, and undoes its own work on failure. Finished members wait in `pending` and move to `loaded`
// under loaded_mutex. unload() goes the other way: out of `loaded`, through cleanup_all(), then
// release(). Cleanup must come before release(), because a library's cleanup functions live in the
// code that dlclose may unmap.
template <class MI>
using Factory = MI *(*)(const CMPIBroker *, const CMPIContext *, CMPIStatus *);
// A generic factory also receives the provider name, so one exported function can serve several
// providers of the same library.
template <class MI>
using GenericFactory = MI *(*)(const CMPIBroker *, const CMPIContext *, const char *, CMPIStatus *);

// Calls one factory; on refusal *error says why.
template <class MI>
MI *create_mi(Host::Impl &host, void *handle, const std::string &provider, const char *kind,
              const std::string &init_ns, std::string *error)
{
    // For provider "Fan" and kind "Instance" the two names are _Generic_Create_InstanceMI and
    // Fan_Create_InstanceMI.
    std::string generic = std::string("_Generic_Create_") + kind + "MI";
    std::string specific = provider + "_Create_" + kind + "MI";
    // A null handle leaves both symbols null and ends in the refusal below. When a library exports
    // both names, the generic one is called.
    void *gsym = handle ? dlsym(handle, generic.c_str()) : nullptr;
    void *ssym = handle ? dlsym(handle, specific.c_str()) : nullptr;
    if (!gsym && !ssym) {
        *error = "provider " + provider + ": library has no factory " + specific;
        return nullptr;
    }
    std::vector<NamedValue> entries = host.default_context();
    // The factory sees the usual context plus the initial namespace, which load_one() takes from
    // the registrations.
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
    // The status is tested before the pointer, so an MI returned together with an error counts as
    // refused.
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

// A missing cleanup function counts as CMPI_RC_OK, so such an MI does not hold up an unload.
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
// `terminating` the calls stop at the first MI that does not answer OK.
void cleanup_all(Host::Impl &host, LoadedProvider &p, bool terminating, UnloadReport *report)
{
    auto step = [&](const char *kind, auto *mi) {
        if (!mi)
            return true;
        CMPIrc rc = call_cleanup(host, mi, terminating);
        if (report)
            report->cleanups.emplace_back(kind, rc);
        return rc == CMPI_RC_OK || terminating;
    };
    step("instance", p.instance_mi) && step("method", p.method_mi) &&
        step("association", p.association_mi);
}

} // namespace

Status Host::Impl::load(const std::string &provider, std::shared_ptr<LoadedProvider> *out)
{
    auto find_loaded = [&]() {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        auto it = loaded.find(provider);
        if (it == loaded.end())
            return false;
        *out = it->second;
        return true;
    };
    if (find_loaded())
        return {};
    std::lock_guard<std::recursive_mutex> load_lock(load_mutex);
    if (find_loaded())
        return {};
    if (closing)
        return Status::error(CMPI_RC_ERR_FAILED,
                             "provider " + provider + " not loaded: the host is ending");
    if (loading.count(provider))
        return Status::error(CMPI_RC_ERR_FAILED,
                             "provider " + provider +
                                 " is being loaded (request from its own factory)");

    bool want_inst = false, want_meth = false, want_assoc = false;
    std::string location, init_ns;
    for (const auto &r : registrations_snapshot()) {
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
    const detail::BuiltinProvider &esx = detail::esx_builtin_provider();
    bool builtin = options.builtin_esx && provider == esx.name;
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
            lp->instance_mi = esx.create_instance(&broker, frame.ctx, &st);
            if (!lp->instance_mi || st.rc != CMPI_RC_OK) {
                ok = false;
                error = "built-in provider " + provider +
                        " refused to start: " + detail::string_text(st.msg);
            }
        }
        if (ok && (want_meth || want_assoc)) {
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
    {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        loaded[provider] = lp;
    }
    *out = lp;
    return {};
}

UnloadReport Host::Impl::unload(const std::string &provider, bool force, bool keep_mapped)
{
    UnloadReport report;
    std::shared_ptr<LoadedProvider> lp;
    {
        std::lock_guard<std::mutex> lock(loaded_mutex);
        auto it = loaded.find(provider);
        if (it == loaded.end()) {
            report.status =
                Status::error(CMPI_RC_ERR_NOT_FOUND, "provider " + provider + " is not loaded");
            return report;
        }
        lp = it->second;
        if (!force && lp->active_calls.load() > 0) {
            report.status = Status::error(CMPI_RC_ERR_FAILED, "provider " + provider + " is busy");
            report.kept_loaded = true;
            return report;
        }
        loaded.erase(it);
    }
    cleanup_all(*this, *lp, force, &report);
    if (!force) {
        for (const auto &c : report.cleanups)
            if (c.second != CMPI_RC_OK) {
                report.kept_loaded = true;
                report.status = Status::error(
                    c.second, "provider " + provider + " asked to stay loaded (" + c.first +
                                  " MI answered " + rc_name(c.second) + ")");
                std::lock_guard<std::mutex> lock(loaded_mutex);
                loaded[provider] = lp;
                return report;
            }
    }
    if (lp->handle && !keep_mapped)
        dlclose(lp->handle);
    lp->handle = nullptr;
    lp->instance_mi = nullptr;
    lp->method_mi = nullptr;
    lp->association_mi = nullptr;
    report.unloaded = true;
    return report;
}

} // namespace cimhost
