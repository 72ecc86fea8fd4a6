// Small stand-ins around the host's broker for the cases a working broker never shows: a broker
// whose factories fail for chosen classes, one whose enumerations hand out what a test says,
// and a result that records what a provider returns.
#pragma once

#include <cimhost/host.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace modelunit {

// The host with the schema and the provider's classes, and nothing registered: the broker
// answers class questions; enumerations reach only the built-in host computer system.
inline std::unique_ptr<cimhost::Host> schema_host()
{
    auto host = std::make_unique<cimhost::Host>();
    std::vector<std::string> mofs;
    for (const char *f : {"cim_core", "cim_capabilities", "cim_service", "cim_system",
                          "cim_profile", "cim_job", "vmware_esx", "cim_software"})
        mofs.push_back(std::string(FW_SOURCE_DIR "/cimhost/mof/") + f + ".mof");
    mofs.push_back(FW_SOURCE_DIR "/fwupdate/mof/ZYL_FirmwareUpdate.mof");
    auto st = host->load_mof(mofs);
    EXPECT_TRUE(st.ok()) << st.message;
    return host;
}

// A broker that forwards to the host's and fails what a test asks for: newObjectPath for one
// class name, newInstance, newArray, classPathIsA. With `own_enumerations` the broker's
// enumerateInstanceNames / enumerateInstances hand out `items` (or fail with `enum_rc`);
// every factory then forwards to the real broker, which no longer recognises this one.
class ProxyBroker {
public:
    // Copies the broker and both function tables, so that replacing entries leaves the real broker
    // as it was. `real` is kept as a pointer and must outlive the proxy.
    explicit ProxyBroker(const CMPIBroker *real, bool own_enumerations = false)
        : mb_(*real), bft_(*real->bft), eft_(*real->eft)
    {
        // The table entries are plain C function pointers and cannot capture `this`, so they find
        // the proxy through current(). Only one proxy may therefore exist at a time.
        current() = this;
        real_ = real;
        // The enumeration overrides below are set in either case, but take effect only if this
        // points to the proxy's own table.
        mb_.bft = own_enumerations ? &bft_ : real->bft;
        mb_.eft = &eft_;
        eft_.newObjectPath = [](const CMPIBroker *, const char *ns, const char *cn,
                                CMPIStatus *rc) -> CMPIObjectPath * {
            ProxyBroker *p = current();
            if (cn != nullptr && p->fail_path_of == cn) {
                if (rc)
                    *rc = {CMPI_RC_ERR_FAILED, nullptr};
                return nullptr;
            }
            // The real broker is passed on in place of the one received, because the host expects
            // its own broker in its own functions.
            return p->real_->eft->newObjectPath(p->real_, ns, cn, rc);
        };
        eft_.newInstance = [](const CMPIBroker *, const CMPIObjectPath *op,
                              CMPIStatus *rc) -> CMPIInstance * {
            ProxyBroker *p = current();
            if (p->fail_instance) {
                if (rc)
                    *rc = {CMPI_RC_ERR_FAILED, nullptr};
                return nullptr;
            }
            return p->real_->eft->newInstance(p->real_, op, rc);
        };
        eft_.newArray = [](const CMPIBroker *, CMPICount n, CMPIType t,
                           CMPIStatus *rc) -> CMPIArray * {
            ProxyBroker *p = current();
            if (p->fail_array) {
                if (rc)
                    *rc = {CMPI_RC_ERR_FAILED, nullptr};
                return nullptr;
            }
            return p->real_->eft->newArray(p->real_, n, t, rc);
        };
        // Has no failure switch. It is replaced only so that the real broker gets its own pointer.
        eft_.newString = [](const CMPIBroker *, const char *s, CMPIStatus *rc) -> CMPIString * {
            return current()->real_->eft->newString(current()->real_, s, rc);
        };
        eft_.classPathIsA = [](const CMPIBroker *, const CMPIObjectPath *op, const char *cls,
                               CMPIStatus *rc) -> CMPIBoolean {
            ProxyBroker *p = current();
            if (p->fail_is_a) {
                if (rc)
                    *rc = {CMPI_RC_ERR_FAILED, nullptr};
                // Returns true together with the error, so a caller that ignores the status would
                // take the class for a match.
                return 1;
            }
            return p->real_->eft->classPathIsA(p->real_, op, cls, rc);
        };
        bft_.enumerateInstanceNames =
            [](const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *,
               CMPIStatus *rc) -> CMPIEnumeration * { return current()->enumeration(rc); };
        bft_.enumerateInstances =
            [](const CMPIBroker *, const CMPIContext *, const CMPIObjectPath *, const char **,
               CMPIStatus *rc) -> CMPIEnumeration * { return current()->enumeration(rc); };
    }
    // From here on the table functions have no proxy to work on, so nothing may call the broker
    // after this.
    ~ProxyBroker() { current() = nullptr; }
    // A copy's broker would still point to the function tables of the first proxy.
    ProxyBroker(const ProxyBroker &) = delete;
    ProxyBroker &operator=(const ProxyBroker &) = delete;

    // Valid only while the proxy lives.
    const CMPIBroker *get() const { return &mb_; }

    std::string fail_path_of;
    bool fail_instance = false;
    bool fail_array = false;
    bool fail_is_a = false;
    // Own enumerations: the elements, or a failure with this code and message.
    std::vector<CMPIData> items;
    CMPIrc enum_rc = CMPI_RC_OK;
    std::string enum_message;

private:
    // One enumeration in progress: the C handle, its own list of elements and the position of the
    // next one. The handle's hdl points back to this struct.
    struct Enumeration {
        CMPIEnumeration cmpi;
        std::vector<CMPIData> items;
        size_t next = 0;
    };

    static ProxyBroker *&current()
    {
        static ProxyBroker *p = nullptr;
        return p;
    }

    CMPIEnumeration *enumeration(CMPIStatus *rc)
    {
        if (enum_rc != CMPI_RC_OK) {
            // The message string is made by the real broker; without a message the status carries
            // a null pointer. The status is optional, as in the other functions here.
            if (rc)
                *rc = {enum_rc, enum_message.empty()
                                    ? nullptr
                                    : real_->eft->newString(real_, enum_message.c_str(), nullptr)};
            return nullptr;
        }
        if (rc)
            *rc = {CMPI_RC_OK, nullptr};
        // Held by pointer, so handles given out earlier stay valid when the vector grows.
        enumerations_.push_back(std::make_unique<Enumeration>());
        Enumeration *e = enumerations_.back().get();
        // The list is copied, so each enumeration starts from the beginning and later changes to
        // `items` do not touch it. Objects that the elements point to are not copied and must
        // outlive it.
        e->items = items;
        e->cmpi = {e, &enum_ft_};
        return &e->cmpi;
    }

    static Enumeration *of(const CMPIEnumeration *en)
    {
        return static_cast<Enumeration *>(en->hdl);
    }

    // The entries are matched by position and must follow the order of CMPIEnumerationFT.
    inline static CMPIEnumerationFT enum_ft_ = {
        200,
        [](CMPIEnumeration *) -> CMPIStatus {
            return {CMPI_RC_OK, nullptr};
        },
        [](const CMPIEnumeration *, CMPIStatus *) -> CMPIEnumeration * { return nullptr; },
        [](const CMPIEnumeration *en, CMPIStatus *rc) -> CMPIData {
            if (rc)
                *rc = {CMPI_RC_OK, nullptr};
            Enumeration *e = of(en);
            // Reading past the end yields a null value with an OK status, not an error.
            if (e->next >= e->items.size()) {
                CMPIData none{};
                none.type = CMPI_null;
                none.state = CMPI_nullValue;
                return none;
            }
            return e->items[e->next++];
        },
        [](const CMPIEnumeration *en, CMPIStatus *) -> CMPIBoolean {
            return of(en)->next < of(en)->items.size();
        },
        [](const CMPIEnumeration *, CMPIStatus *) -> CMPIArray * { return nullptr; },
    };

    CMPIBroker mb_;
    CMPIBrokerFT bft_;
    CMPIBrokerEncFT eft_;
    const CMPIBroker *real_ = nullptr;
    // Keeps every enumeration handed out until the proxy is destroyed.
    std::vector<std::unique_ptr<Enumeration>> enumerations_;
};

// A result that keeps what the provider hands it.
class RecordingResult {
public:
    // The scope is held by reference and must outlive this result, since each returned object is
    // converted through it.
    explicit RecordingResult(cimhost::Host::CallScope &scope) : scope_(scope)
    {
        // The handle stores this object's address, so the result must stay where it was built
        // while a provider uses it.
        cmpi_ = {this, &ft_};
    }
    const CMPIResult *get() const { return &cmpi_; }

    std::vector<cimhost::ObjectPath> paths;
    std::vector<cimhost::Instance> instances;
    // Counts the calls instead of noting just one, so a provider that finishes twice is noticed.
    int done = 0;

private:
    cimhost::Host::CallScope &scope_;
    CMPIResult cmpi_;

    static RecordingResult *of(const CMPIResult *r)
    {
        return static_cast<RecordingResult *>(r->hdl);
    }

    // Matched by position to CMPIResultFT. Only instances, object paths and the final done call
    // are recorded; plain values and errors are answered as not supported.
    inline static CMPIResultFT ft_ = {
        200,
        [](CMPIResult *) -> CMPIStatus {
            return {CMPI_RC_OK, nullptr};
        },
        [](const CMPIResult *, CMPIStatus *) -> CMPIResult * { return nullptr; },
        [](const CMPIResult *, const CMPIValue *, const CMPIType) -> CMPIStatus {
            return {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
        },
        [](const CMPIResult *r, const CMPIInstance *i) -> CMPIStatus {
            // Converted to the host's own type during the call, so the test can examine it after
            // the provider has returned.
            of(r)->instances.push_back(of(r)->scope_.to_instance(i));
            return {CMPI_RC_OK, nullptr};
        },
        [](const CMPIResult *r, const CMPIObjectPath *op) -> CMPIStatus {
            of(r)->paths.push_back(of(r)->scope_.to_path(op));
            return {CMPI_RC_OK, nullptr};
        },
        [](const CMPIResult *r) -> CMPIStatus {
            ++of(r)->done;
            return {CMPI_RC_OK, nullptr};
        },
        [](const CMPIResult *, const CMPIError *) -> CMPIStatus {
            return {CMPI_RC_ERR_NOT_SUPPORTED, nullptr};
        },
    };
};

// A status without a message, or a message without characters, gives an empty string, so tests can
// compare the text without checking for null.
inline std::string text_of(const CMPIStatus &st)
{
    if (st.msg == nullptr)
        return "";
    const char *c = st.msg->ft->getCharPtr(st.msg, nullptr);
    return c != nullptr ? c : "";
}

} // namespace modelunit
