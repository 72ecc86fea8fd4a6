// Inside of cimhost::Host: registrations, loaded providers, routing of requests to MIs, and
// the CMPIBroker handed to providers (its hdl points back here). Declared here, below the
// rooms that implement it: the broker tables (broker/), the loader (loader/) and the
// dispatcher (host/).
#pragma once

#include <cimhost/class_repo.h>
#include <cimhost/host.h>

#include "objects.h"

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace cimhost {

namespace detail {

enum class Op {
    enum_names,
    enum_instances,
    get_instance,
    create_instance,
    modify_instance,
    delete_instance,
    associators,
    associator_names,
    references,
    reference_names,
    invoke_method,
};

struct Request {
    Op op = Op::enum_names;
    ObjectPath path;
    PropertyList props;
    AssocFilter filter;
    Instance inst;
    std::string method;
    std::vector<NamedValue> in_args;
    // Context entries of the call (principal, invocation flags, ...).
    std::vector<NamedValue> context;
};

struct Outcome {
    Result result;
    std::vector<NamedValue> out_args;
};

// One provider library with the MIs made by its factories.
struct LoadedProvider {
    std::string name;
    std::string library; // full path, "" for a built-in provider
    void *handle = nullptr;
    CMPIInstanceMI *instance_mi = nullptr;
    CMPIMethodMI *method_mi = nullptr;
    CMPIAssociationMI *association_mi = nullptr;
    std::atomic<int> active_calls{0};
};

} // namespace detail

struct Host::Impl {
    explicit Impl(HostOptions opts);
    ~Impl();

    HostOptions options;
    CMPIBroker broker{};
    ClassRepository repo;

    mutable std::mutex reg_mutex;
    std::vector<Registration> regs;
    // What readers see: a copy of `regs` made on each change, so that a request takes the
    // list with one atomic load instead of copying it under the mutex.
    std::atomic<std::shared_ptr<const std::vector<Registration>>> published_regs;
    void publish_registrations(); // with reg_mutex held

    // Serialises loading; a factory making up-calls re-enters it, hence recursive.
    std::recursive_mutex load_mutex;
    std::set<std::string> loading;
    // Members of a group being loaded, published to `loaded` together once all stand.
    std::map<std::string, std::shared_ptr<detail::LoadedProvider>> pending;
    // Set while the host ends: a cleanup's up-call must not load providers again.
    std::atomic<bool> closing{false};
    // Guards `loaded` only, so requests to loaded providers never wait for a load.
    mutable std::mutex loaded_mutex;
    std::map<std::string, std::shared_ptr<detail::LoadedProvider>> loaded;

    // Contexts made by prepareAttachThread, with their arenas; kept until the host ends.
    std::mutex attach_mutex;
    std::list<std::unique_ptr<detail::Arena>> attach_arenas;
    std::vector<CMPIContext *> attach_contexts;

    std::vector<NamedValue> default_context() const;
    // Loads the provider with the rest of its group.
    Status load(const std::string &provider, std::shared_ptr<detail::LoadedProvider> *out);
    Status load_one(const std::string &provider, std::shared_ptr<detail::LoadedProvider> *out);
    bool find_loaded(const std::string &provider,
                     std::shared_ptr<detail::LoadedProvider> *out) const;
    // The provider's group ("" for none), and its members in registration order (just the
    // provider without a group). Members are loaded and asked to unload in that order.
    std::string group_of(const std::string &provider) const;
    std::vector<std::string> group_members(const std::string &provider) const;
    // Unloads the provider with the rest of its group. `keep_mapped`: cleanup as asked, but
    // leave the library in memory (see ~Impl).
    UnloadReport unload(const std::string &provider, bool force, bool keep_mapped = false);
    detail::Outcome execute(const detail::Request &req);

    std::shared_ptr<const std::vector<Registration>> registrations_snapshot() const;
};

} // namespace cimhost
