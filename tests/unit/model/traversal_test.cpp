// The association operations when the broker cannot make a target's object path: refused for
// the last target when nothing was returned, skipped otherwise.
#include "broker_doubles.h"
#include "cim/broker.h"
#include "model/model_ops.h"

namespace modelunit {
namespace {

class ProfileTraversal : public ::testing::Test {
protected:
    void SetUp() override
    {
        host_ = schema_host();
        scope_ = std::make_unique<cimhost::Host::CallScope>(*host_);
        proxy_ = std::make_unique<ProxyBroker>(host_->broker());
        _broker = proxy_->get();
    }
    void TearDown() override
    {
        _broker = nullptr;
        proxy_.reset();
        scope_.reset();
    }

    CMPIObjectPath *source(const std::string &cls)
    {
        return scope_->make_path(cimhost::ObjectPath("zyl/cimv2", cls));
    }

    std::unique_ptr<cimhost::Host> host_;
    std::unique_ptr<cimhost::Host::CallScope> scope_;
    std::unique_ptr<ProxyBroker> proxy_;
};

TEST_F(ProfileTraversal, NoPathForTheOnlyTargetIsNotFound)
{
    proxy_->fail_path_of = "ZYL_SoftwareInstallationService";
    RecordingResult names(*scope_), refs(*scope_);
    CMPIStatus st = FirmwareUpdateAssociatorNames(
        nullptr, scope_->context(), names.get(),
        source("ZYL_SoftwareInstallationServiceCapabilities"), nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(text_of(st), "Create CMPIObjectPath failed.");
    EXPECT_TRUE(names.paths.empty());
    EXPECT_EQ(names.done, 0);

    proxy_->fail_path_of = "ZYL_ElementCapabilities";
    st = FirmwareUpdateReferences(nullptr, scope_->context(), refs.get(),
                                  source("ZYL_SoftwareInstallationServiceCapabilities"), nullptr,
                                  nullptr, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_FOUND);
    EXPECT_EQ(text_of(st), "Create CMPIObjectPath failed.");
    EXPECT_EQ(refs.done, 0);
}

TEST_F(ProfileTraversal, NoPathForOneOfTwoTargetsLeavesItOut)
{
    // The first target: the second is still tried and returned.
    proxy_->fail_path_of = "ZYL_ComputerSystem";
    RecordingResult first(*scope_);
    CMPIStatus st = FirmwareUpdateAssociatorNames(nullptr, scope_->context(), first.get(),
                                                  source("ZYL_SoftwareInstallationService"),
                                                  nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    ASSERT_EQ(first.paths.size(), 1u);
    EXPECT_EQ(first.paths[0].class_name, "ZYL_SoftwareInstallationServiceCapabilities");
    EXPECT_EQ(first.done, 1);

    // The last target after one was returned: the result is ended with the status the broker
    // left when it could not make the path.
    proxy_->fail_path_of = "ZYL_SoftwareInstallationServiceCapabilities";
    RecordingResult last(*scope_);
    st = FirmwareUpdateAssociatorNames(nullptr, scope_->context(), last.get(),
                                       source("ZYL_SoftwareInstallationService"), nullptr, nullptr,
                                       nullptr, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_FAILED);
    EXPECT_EQ(st.msg, nullptr);
    ASSERT_EQ(last.paths.size(), 1u);
    EXPECT_EQ(last.paths[0].class_name, "ZYL_ComputerSystem");
    EXPECT_EQ(last.done, 1);
}

} // namespace
} // namespace modelunit
