// Whether the QBX answers, waiting for it after a restart, and its FPGA activation query.
#include <chrono>
#include <strings.h>

#include "clock.h"
#include "debug_log.h"
#include "ipmi.h"
#include "qbx/flash_wire.h"
#include "qbx/qbx_flash.h"

namespace {

// Get Device GUID: a standard request every controller answers once it is up.
constexpr unsigned char ping_netfn = 0x06;
constexpr unsigned char ping_cmd = 0x08;

// A restarting QBX is given this long before the first probe ...
constexpr unsigned restart_pause_s = 120;
// ... this long between failed probes ...
constexpr unsigned retry_pause_s = 20;
// ... and this long in all, counted from entry.
constexpr auto startup_limit = std::chrono::seconds(1000);
// The QBX's services need a while after it answers IPMI again.
constexpr unsigned settling_pause_s = 600;

} // namespace

// Opens and closes the shared kcs_fd itself, so it must not run while other code is using that
// descriptor: the open would overwrite it and the close would leave it at -1. A device that does
// not open gives -2. A failed exchange and a non-zero completion code both give -1, and the log
// does not tell them apart.
int ipmi_ping(const char *dev_path)
{
    fw_log(FW_DEBUG, "Fwupdate : IPMI ping  enter %s", dev_path != nullptr ? dev_path : "");
    int rc = connect_kcs(dev_path);
    if (rc != qbx_flash_ok) {
        fw_log(FW_DEBUG, "Fwupdate : IPMI ping  connect error out");
        return rc;
    }
    unsigned char resp[QBX_FLASH_MSG_SIZE] = {};
    unsigned short len = sizeof resp;
    int sent = send_IPMI_command(ping_cmd, nullptr, 0, resp, &len, ping_netfn);
    unsigned char completion = resp[0];
    disconnect_kcs();
    if (sent != qbx_flash_ok || completion != 0) {
        fw_log(FW_DEBUG, "Fwupdate : IPMI ping fail out");
        return qbx_flash_fail;
    }
    fw_log(FW_DEBUG, "Fwupdate : IPMI ping  OK out");
    return qbx_flash_ok;
}

int check_qbx_startup_ready(int delay_time, const char *dev_path, const char *bind_ip)
{
    return check_qbx_startup_ready(delay_time, dev_path, bind_ip, nullptr, nullptr);
}

int check_qbx_startup_ready(int delay_time, const char *dev_path, const char *bind_ip,
                            startup_answer_fn on_answer, void *context)
{
    (void)bind_ip;
    // Taken before the first pause, so those 120 seconds count toward the 1000 and about 880 are
    // left for probing.
    const auto entry = fw::clock::now();
    fw_log(FW_DEBUG, "Fwupdate : check_qbx_startup_ready enter %s",
           dev_path != nullptr ? dev_path : "");
    fw::clock::sleep_seconds(restart_pause_s);
    for (;;) {
        int ping = ipmi_ping(dev_path);
        // The pause comes before the limit is checked, so giving up can be up to one pause late: a
        // probe that fails at 990 seconds sleeps until 1010 and then returns -4, while one that
        // fails at 970 is followed by another at 990. A device that does not open is retried in
        // the same way as one that does not answer.
        if (ping != qbx_flash_ok)
            fw::clock::sleep_seconds(retry_pause_s);
        // Checked before the ping's result: an answer that comes too late is still too late.
        if (fw::clock::now() - entry > startup_limit) {
            fw_log(FW_ERROR, "Fwupdate : check_qbx_startup_ready IPMI time out");
            return qbx_flash_wait_state_error;
        }
        if (ping == qbx_flash_ok) {
            // Reached at most once, since both ways on from here return. The settling pause lies
            // outside the limit: with a non-zero delay_time, an answer at 900 seconds makes the
            // call return 0 at about 1500.
            if (on_answer != nullptr)
                on_answer(context);
            if (delay_time == 0)
                return qbx_flash_ok;
            fw::clock::sleep_seconds(settling_pause_s);
            fw_log(FW_DEBUG, "Fwupdate : check_qbx_startup_ready main out");
            return qbx_flash_ok;
        }
    }
}

int getQBXv2_FPGAstatus(const char *devPath)
{
    // Uses a device object of its own, so kcs_fd and the code working on it are left alone.
    ipmi_device dev;
    if (!dev.open(devPath)) {
        fw_log(FW_ERROR, "getQBXv2_FPGAstatus : connect_ipmi fail %s ",
               devPath != nullptr ? devPath : "");
        return -1;
    }
    unsigned char req[qbx_wire::fpga_request_size] = {};
    int req_len = qbx_wire::build_fpga_request(req, sizeof req);
    unsigned char resp[qbx_wire::fpga_response_size] = {};
    unsigned short len = sizeof resp;
    // A request that could not be built skips the exchange and is then reported like a failed one.
    int sent = req_len < 0 ? -1
                           : send_kcs_IPMI_command(dev.fd(), qbx_wire::fpga_cmd, req,
                                                   static_cast<unsigned short>(req_len), resp, &len,
                                                   qbx_wire::flash_netfn);
    qbx_wire::fpga_answer a;
    if (sent != 0)
        a.verdict = qbx_wire::fpga_verdict::failed_code;
    else
        a = qbx_wire::decode_fpga_answer(resp, len);

    switch (a.verdict) {
    case qbx_wire::fpga_verdict::failed_code:
        fw_log(FW_ERROR, "fail to get IPMI qbxv2 FPGA status, may be not support");
        break;
    case qbx_wire::fpga_verdict::bad_status:
        fw_log(FW_ERROR, " getQBXv2_FPGAstatus  fail out");
        break;
    case qbx_wire::fpga_verdict::not_string:
        fw_log(FW_ERROR, "getQBXv2_FPGAstatus : response_data is not string");
        break;
    case qbx_wire::fpga_verdict::too_long:
        fw_log(FW_DEBUG, "getQBXv2_FPGAstatus :  (paysize<TLVlength+5)  %d  , %d", a.payload_size,
               a.string_length);
        break;
    case qbx_wire::fpga_verdict::string: break;
    }
    if (a.verdict != qbx_wire::fpga_verdict::string)
        return -1;
    fw_log(FW_DEBUG, "getQBXv2_FPGAstatus :  it is %s", a.value);
    dev.close();
    // Only the start of the answer counts, because value keeps three characters at most: "YES" and
    // "yes, now" both give 1, "No" gives 2, and "ye" matches neither and gives -1.
    if (strncasecmp(a.value, "yes", 3) == 0)
        return 1;
    if (strncasecmp(a.value, "no", 2) == 0)
        return 2;
    return -1;
}
