// Each stage's failure code, each produced by a machine that really fails that way; after
// every ending the lock, the job slot, threads and descriptors are back.
#include "e2e_fixture.h"

#include <unistd.h>

namespace {

using e2e::UpdateTest;

struct FailureCase {
    const char *name;
    const char *scenario; // @IP0@ is the node's address
    const char *fw_type;  // "" writes a payload without a firmware type
    int code;             // final status code
    const char *log_line; // an ERROR line that names the failing step
    int creates;          // create_transaction requests expected (-1: not checked)
};

std::ostream &operator<<(std::ostream &os, const FailureCase &c)
{
    return os << c.name;
}

const char *const one_v2_node =
    R"("nodes": [{"qbx_ip": "@IP0@", "upload": {"ftp": {"port": 21}, "sftp": {"port": 22}}}])";

class Failure : public UpdateTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failure, EndsTheJobWithTheStageCode)
{
    const FailureCase &c = GetParam();
    std::string scenario = c.scenario;
    for (size_t p; (p = scenario.find("@NODES@")) != std::string::npos;)
        scenario.replace(p, 7, one_v2_node);
    boot(scenario);
    const std::string payload = "/var/tmp/fw/image.bin";
    if (c.fw_type[0] == '\0')
        root.write(payload, "<?xml version=\"1.0\"?><payload><version>1</version></payload>"
                            "and some bytes of image data");
    else
        write_payload(payload, c.fw_type);

    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    if (std::string(c.name) == "local_file_gone") {
        // The payload disappears while the QBX is getting ready for it.
        ASSERT_TRUE(sim->wait_for_events("transaction", 1, "opened"));
        unlink(root.real(payload).c_str());
    }
    auto end = wait_job(job_id(r), std::chrono::seconds(120));
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(end.state, 10) << end.text;
    EXPECT_EQ(end.text, e2e::status_text(c.code));
    EXPECT_GE(log_count(c.log_line), 1) << c.log_line;
    if (c.creates >= 0) {
        EXPECT_EQ(static_cast<int>(flash_requests("create_transaction").size()), c.creates);
    }
    // A failed job keeps its payload.
    if (std::string(c.name) != "local_file_gone") {
        EXPECT_TRUE(root.exists(payload));
    }
    expect_clean(payload);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, Failure,
    ::testing::Values(
        FailureCase{"controller_type_other", R"({"controller": "other", @NODES@})", "qbx2", 0x07,
                    "Fwupdate : update_firmware , not support BMC type", 0},
        FailureCase{"no_firmware_type", R"({@NODES@})", "", 0x09,
                    "Fwupdate : update_firmware , get_fw_type failed", 0},
        FailureCase{
            "secure_mode_query_refused",
            R"({@NODES@, "faults": [{"action": "not_accepted", "opcode": 22, "times": null}]})",
            "qbx2", 0x14, "Fwupdate : update_firmware , get_secure_mode failed", 0},
        // Every attempt of the budget (10 for the first node) fails the same way.
        FailureCase{
            "create_refused",
            R"({@NODES@, "faults": [{"action": "not_accepted", "opcode": 1, "times": null}]})",
            "qbx2", 0x12, "Fwupdate : update_firmware , loop  1:0:0 ", 11},
        FailureCase{
            "open_refused",
            R"({@NODES@, "faults": [{"action": "not_accepted", "opcode": 3, "times": null}]})",
            "qbx2", 0x13, "Fwupdate : update_firmware , open_ipmi_transaction failed", 11},
        // A wait that runs out while the QBX answers reports no failure of its own: the
        // operation that follows is refused.
        FailureCase{"never_ready", R"({@NODES@, "flash": {"queries": {"open": 1000}}})", "qbx2",
                    0x13, "Fwupdate : update_firmware , set_update_operations failed", 11},
        FailureCase{"silent_while_getting_ready",
                    R"({@NODES@, "faults": [{"action": "no_answer", "opcode": 9, "times": null}]})",
                    "qbx2", 0x13,
                    "Fwupdate : update_firmware , wait_for_state ready status  failed", 11},
        FailureCase{"operation_refused", R"({@NODES@, "flash": {"operations": ["backup"]}})",
                    "qbx2", 0x13, "Fwupdate : update_firmware , set_update_operations failed", 11},
        FailureCase{"creds_without_colon",
                    R"({@NODES@, "flash": {"info": {"upload_creds": "fwuser"}}})", "qbx2", 0x21,
                    "Fwupdate : ftp_file_to_bmc cred is NULL", 11},
        FailureCase{"local_file_gone", R"({@NODES@, "flash": {"queries": {"open": 20}}})", "qbx2",
                    0x05, "Fwupdate : ftp_file_to_bmc  get local file size error 0", -1},
        FailureCase{
            "wrong_password",
            R"({"secure_mode": "yes", @NODES@, "flash": {"info": {"upload_creds": "fwuser:wrong:22"}}})",
            "qbx2", 0x2a, "Fwupdate : ftp_progress error target->status == FAILED", 11},
        FailureCase{
            "upload_cancelled",
            R"({@NODES@, "flash": {"upload_driver": "queries", "queries": {"uploading": 10}, "script": [{"in": "uploading", "after": 2, "to": "upload_cancelled", "times": null}]}})",
            "qbx2", 0x2a, "Fwupdate : ftp_progress error status  114", 11},
        FailureCase{
            "flash_error",
            R"({@NODES@, "flash": {"script": [{"in": "updating", "after": 1, "to": "error", "last_error": "update_error", "times": null}]}})",
            "qbx2", 0x2a, "Fwupdate : update_progress  error default", 11},
        FailureCase{
            "dead_while_flashing",
            R"({@NODES@, "flash": {"script": [{"in": "updating", "after": 1, "to": "dead", "times": null}]}})",
            "qbx2", 0x2a, "Fwupdate : update_progress  inactive /dead 255  ", 11},
        // Torn down after each refused activation, so every attempt starts afresh (no 0x12).
        FailureCase{
            "activation_refused",
            R"({@NODES@, "faults": [{"action": "not_accepted", "opcode": 17, "times": null}]})",
            "qbx2", 0x40, "Fwupdate : update_firmware , _activate_firmware failed", 11},
        // No further attempt once the QBX did not come back.
        FailureCase{
            "never_back",
            R"({@NODES@, "flash": {"restart": {"after_requests": 0, "down_requests": null}}})",
            "qbx2", 0x40, "Fwupdate : update_firmware , rebooting qbx  failed", 1}),
    [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.name); });

} // namespace
