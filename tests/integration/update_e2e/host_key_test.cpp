// The QBX's SSH host key across updates: an activation forgets it, so the key the restarted
// QBX shows is taken on first use; a key that changes without an activation refuses every
// SFTP push.
#include "e2e_fixture.h"

namespace {

using e2e::UpdateTest;

class HostKey : public UpdateTest {
protected:
    int update(const std::string &payload)
    {
        write_payload(payload, "qbx2");
        auto r = install(payload);
        EXPECT_EQ(r.return_value.u, 4096u) << r.status.message;
        return wait_job(job_id(r)).code;
    }
};

TEST_F(HostKey, ForgottenAtActivationRefusedWhenChangedOtherwise)
{
    boot(R"({"secure_mode": "yes",
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}, "rekey_on_restart": true}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";

    // Activated: the QBX restarts with a new key, and the recorded one is forgotten.
    ASSERT_EQ(update(payload), 0);
    EXPECT_GE(count_events("upload", "\"event\": \"rekeyed\""), 1);
    EXPECT_EQ(root.read("/etc/cim/zyl/known_hosts").find(qbx_ip()), std::string::npos);

    // The next update takes the new key on first use.
    ASSERT_TRUE(
        sim->control_ok(R"({"cmd": "set", "key": "flash.info.reset_required", "value": "no"})"));
    ASSERT_EQ(update(payload), 0);
    const std::string recorded = root.read("/etc/cim/zyl/known_hosts");
    ASSERT_NE(recorded.find(qbx_ip()), std::string::npos);

    // A key that changes without an activation: every attempt is refused.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "sftp_rekey"})"));
    EXPECT_EQ(update(payload), 0x2a);
    EXPECT_EQ(count_events("upload", "\"event\": \"complete\""), 2);
    EXPECT_GE(log_count("changed: known SHA256:"), 11);
    EXPECT_EQ(root.read("/etc/cim/zyl/known_hosts"), recorded);
    EXPECT_TRUE(root.exists(payload));
    expect_clean(payload);
}

} // namespace
