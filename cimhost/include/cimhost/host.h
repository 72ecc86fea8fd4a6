// cimhost::Host plays the CIM broker inside one process: it reads MOF files and provider
// registration files, loads provider libraries as a CMPI 2.0 broker does (dlopen of
// lib<location>.so, the <provider>_Create_<Kind>MI factories), and runs CIM operations on
// them with C++ values in and out. Providers see a complete CMPIBroker: object factories,
// up-calls routed back through the same host (re-entrantly, on the caller's thread),
// threads, mutexes and conditions.
//
// Typical use:
//   cimhost::Host host;                       // provider dir = build tree's lib/
//   host.load_mof({".../schema.mof", ".../zyl.mof"});
//   host.load_registrations({".../fwupdate.reg"});
//   auto r = host.enumerate_instances({"zyl/cimv2", "ZYL_RegisteredProfile"});
//   if (!r.status.ok()) ... r.status.message ...
//   for (auto& inst : r.instances) ...
#pragma once

#include <cimhost/value.h>
#include <cmpift.h>

#include <memory>
#include <string>
#include <vector>

namespace cimhost {

class ClassRepository;

// A CMPI status as C++ value: code plus the message text (empty when the provider gave none).
struct Status {
    CMPIrc code = CMPI_RC_OK;
    std::string message;

    bool ok() const { return code == CMPI_RC_OK; }
    static Status error(CMPIrc code, std::string message) { return {code, std::move(message)}; }
};

// Name of a return code, e.g. "CMPI_RC_ERR_NOT_FOUND".
const char *rc_name(CMPIrc rc);

// What one operation gave back. `status` is the provider's returned status (or the host's
// own refusal, e.g. unknown class / provider not loadable, with a message saying why).
// Each returnInstance / returnObjectPath / returnData call of the provider appends to the
// matching vector in call order; `return_done` counts returnDone calls (1 for a
// well-behaved provider).
struct Result {
    Status status;
    std::vector<Instance> instances;
    std::vector<ObjectPath> paths;
    std::vector<Value> data;
    int return_done = 0;
};

// Result of invokeMethod: the return value is the (single) returnData value, or a null
// Value when the provider returned none; out-arguments in the order the provider added them.
struct MethodResult {
    Status status;
    Value return_value;
    std::vector<NamedValue> out_args;
    int return_done = 0;
    // Number of returnData calls (a method should deliver exactly one).
    int data_count = 0;

    const Value *out_arg(const std::string &name) const;
};

// Association request filters; empty string = no filter (passed as NULL to the provider).
struct AssocFilter {
    std::string assoc_class;
    std::string result_class;
    std::string role;
    std::string result_role;
};

// One registration stanza, as read from a registration file.
struct Registration {
    std::string class_name;
    std::string provider; // MI name: <provider>_Create_<Kind>MI
    std::string location; // library lib<location>.so
    bool instance = false, method = false, association = false;
    std::vector<std::string> namespaces;
    // Providers naming the same group are loaded together and unloaded together, as one
    // process of a broker would hold them ("" for none). A provider's group is the one any of
    // its stanzas names.
    std::string group;
    std::string file; // where it came from (for messages)
    int line = 0;
};

// Outcome of an unload request for one provider.
struct UnloadReport {
    Status status; // OK when the library was unloaded
    bool unloaded = false;
    bool kept_loaded = false; // an MI answered CMPI_RC_DO_NOT_UNLOAD / NEVER_UNLOAD
    // Return code of each MI's cleanup in the order called ("instance", "method", "association").
    std::vector<std::pair<std::string, CMPIrc>> cleanups;
};

struct HostOptions {
    // Folder holding lib<location>.so. Default: CIMHOST_PROVIDER_DIR (the build tree's lib/).
    std::string provider_dir;
    // Built-in provider of "VMWARE_ESXComputerSystem" in "vmware/esxv2".
    bool builtin_esx = true;
    // Built-in provider of the Interop namespace ("interop" and "root/interop"): CIM_Namespace,
    // CIM_ObjectManager, CIM_RegisteredProfile, CIM_ElementConformsToProfile and
    // CIM_ReferencedProfile.
    bool builtin_interop = true;
    // Its data file, read on every request. Empty: $CIMHOST_ESX_DATA if set, else
    // $FWUPDATE_ROOT/etc/cimhost/esx_computer_system.txt if a root is set and the file exists,
    // else the shipped cimhost/data/esx_computer_system.txt (format described there).
    std::string esx_data_file;
    // Context entries the host puts in every call's CMPIContext.
    std::string principal = "root";
    unsigned invocation_flags = 0;
};

class Host {
public:
    explicit Host(HostOptions options = {});
    // Ends every loaded provider as unload_provider does. A provider whose MIs ask to stay
    // loaded (e.g. a job still running on its own thread) then gets cleanup with terminating
    // true, and its library stays mapped, since its threads may still be running its code; a
    // later host loading the same library gets it again and calls its factories anew.
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    // Reads MOF files into the class repository. Errors name file, line and reason.
    Status load_mof(const std::vector<std::string> &paths);
    // Reads provider registration files ([Class] / provider: / location: / type: / namespace:
    // / group:). Nothing of a file is taken when any stanza of it is malformed, or when it
    // puts a provider into another group than an earlier stanza did.
    Status load_registrations(const std::vector<std::string> &paths);
    // Adds a registration directly (tests).
    void add_registration(const Registration &reg);
    // Every registration, the built-in one included (not to be read while another thread
    // adds registrations).
    const std::vector<Registration> &registrations() const;

    ClassRepository &classes();
    const HostOptions &options() const;

    // Loads a provider's library and creates every MI kind its registrations ask for, and so
    // for every other provider of its group: the group is loaded whole or not at all.
    // Operations load providers on first use; this makes load failures visible up front.
    Status load_provider(const std::string &provider);
    bool is_loaded(const std::string &provider) const;
    // Calls cleanup(terminating = false) on each MI of the provider; unloads (dlclose) only
    // when all answered OK. With force, cleanup gets terminating = true and the library is
    // unloaded whatever the MIs answer. A provider of a group is unloaded with the whole
    // group: nothing is unloaded while any member is running a call or asks to stay.
    UnloadReport unload_provider(const std::string &provider, bool force = false);

    // CIM operations. `path` names the target (for enumerations: namespace + class only).
    // Requests for a class are routed to the provider registered for it or for its nearest
    // registered superclass; enumerations also reach providers of registered subclasses;
    // traversals reach every association provider of the namespace whose class lies below
    // the requested association class (assoc_class; result_class for references).
    // Refusals by the host: a namespace no registration serves -> CMPI_RC_ERR_INVALID_NAMESPACE;
    // a class neither registered nor in the repository -> CMPI_RC_ERR_INVALID_CLASS; no
    // provider of the needed kind -> enumerations and traversals answer OK and empty, other
    // requests CMPI_RC_ERR_NOT_SUPPORTED; a provider that cannot be loaded -> CMPI_RC_ERR_FAILED
    // with the reason. Calls run on the caller's thread; several threads may call at once.
    Result enumerate_instance_names(const ObjectPath &class_path);
    Result enumerate_instances(const ObjectPath &class_path, const PropertyList &props = {});
    Result get_instance(const ObjectPath &path, const PropertyList &props = {});
    Result create_instance(const ObjectPath &path, const Instance &inst);
    Result modify_instance(const ObjectPath &path, const Instance &inst,
                           const PropertyList &props = {});
    Result delete_instance(const ObjectPath &path);
    Result associators(const ObjectPath &path, const AssocFilter &filter = {},
                       const PropertyList &props = {});
    Result associator_names(const ObjectPath &path, const AssocFilter &filter = {});
    // For references / referenceNames only result_class and role of the filter are used.
    Result references(const ObjectPath &path, const AssocFilter &filter = {},
                      const PropertyList &props = {});
    Result reference_names(const ObjectPath &path, const AssocFilter &filter = {});
    MethodResult invoke_method(const ObjectPath &path, const std::string &method,
                               const std::vector<NamedValue> &in_args = {});

    // Types a method's argument text through the class repository (parameter type of
    // `method` of `class_name`, inherited methods included) and converts it with
    // value_from_text. Nullopt plus *error for an unknown method/parameter or a bad text.
    std::optional<Value> typed_argument(const std::string &class_name, const std::string &method,
                                        const std::string &param, const std::string &text,
                                        std::string *error = nullptr);

    // The broker handed to providers; for tests that call a provider's exported helper
    // functions directly (they need a broker and a context). Use inside a CallScope.
    const CMPIBroker *broker() const;

    // A stretch of code that acts like one provider call: objects the broker makes while the
    // scope is alive (on this thread) live until it ends. Gives a context and conversions
    // between C++ values and CMPI objects. Scopes nest; end them on the thread that made
    // them, innermost first.
    class CallScope {
    public:
        explicit CallScope(Host &host);
        ~CallScope();
        CallScope(const CallScope &) = delete;
        CallScope &operator=(const CallScope &) = delete;

        const CMPIContext *context() const;
        CMPIObjectPath *make_path(const ObjectPath &path);
        CMPIInstance *make_instance(const Instance &inst);
        CMPIArgs *make_args(const std::vector<NamedValue> &args);
        // Value -> CMPIData as a broker hands data out (objects live until the scope ends).
        CMPIData to_data(const Value &v);
        // CMPIData -> Value (strings, arrays, references and instances copied out).
        Value to_value(const CMPIData &data) const;
        ObjectPath to_path(const CMPIObjectPath *op) const;
        Instance to_instance(const CMPIInstance *inst) const;
        std::vector<NamedValue> to_args(const CMPIArgs *args) const;

    private:
        struct Impl;
        std::unique_ptr<Impl> impl_;
    };

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Reads one registration file. Errors: "<file>:<line>: <reason>".
Status parse_registration_file(const std::string &path, std::vector<Registration> *out);
Status parse_registration_text(const std::string &text, const std::string &file_name,
                               std::vector<Registration> *out);

} // namespace cimhost
