// The FFDC generation on node 0's QBX and the wait for the archive.
#include <chrono>
#include <cstring>

#include "clock.h"
#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "ffdc_folder.h"
#include "qbx/qbx_flash.h"
#include "util_nic_check.h"

namespace {

constexpr unsigned char NETFN_OEM = 0x3A;
constexpr unsigned char CMD_FFDC_GENERATE = 0x49;
constexpr unsigned char CMD_FFDC_STATUS = 0x4D;
constexpr unsigned short FFDC_MSG_SIZE = 128;

// Collection status in byte 1 of the status answer.
constexpr int STATUS_NO_DATA = 0;
constexpr int STATUS_READY = 1;
constexpr int STATUS_GENERATING = 2;

constexpr std::chrono::seconds poll_pause{50};
constexpr std::chrono::seconds no_data_pause{240};
// A QBX that reports "generating" for ever must not hold the job for ever: after this many
// polls (about 50 minutes) the archive is fetched as it stands.
constexpr int max_status_polls = 60;

// Polls the collection status until the archive is ready, the QBX has no data, or the bound.
// The status is read whether or not the request succeeded: after a failed request the buffer
// still holds the previous answer.
void wait_for_archive(unsigned char *request, unsigned char *response)
{
    for (int poll = 1;; ++poll) {
        unsigned short len = FFDC_MSG_SIZE;
        int rc = send_IPMI_command(CMD_FFDC_STATUS, request, 1, response, &len, NETFN_OEM);
        const int status = response[1];
        fw_log(FW_DEBUG, "Fwupdate : GetFFDC  Check generation status, %d", status);
        fw_log(FW_DEBUG, "Fwupdate : GetFFDC  Check generation rc, %d", rc);
        if (status == STATUS_NO_DATA) {
            fw::clock::sleep_for(no_data_pause);
            fw_log(FW_DEBUG, "Fwupdate : GetFFDC  No data, %d", STATUS_NO_DATA);
            return;
        }
        fw::clock::sleep_for(poll_pause);
        if (status == STATUS_READY) {
            fw_log(FW_DEBUG, "Fwupdate : GetFFDC  ready to collection data, %d", STATUS_READY);
            return;
        }
        if (status != STATUS_GENERATING)
            return;
        if (poll == max_status_polls) {
            fw_log(FW_ERROR,
                   "Fwupdate : GetFFDC  still generating after %d status polls, collecting "
                   "what is there",
                   max_status_polls);
            return;
        }
    }
}

} // namespace

int *platformtype = nullptr;

int initFFDCGeneration()
{
    const char *dev = table.records[0].DevPath;
    unsigned char request[FFDC_MSG_SIZE] = {};
    unsigned char response[FFDC_MSG_SIZE] = {};
    request[0] = 0x01;

    fw_log(FW_DEBUG, "Fwupdate : GetFFDC  enter %s", dev != nullptr ? dev : "");
    int rc = connect_kcs(dev);
    if (rc != 0) {
        fw_log_text(FW_ERROR, "Fwupdate : GetFFDC  connect error out");
        return rc;
    }

    // A failed query leaves the type at 0, which the download refuses.
    int type = 0;
    if (get_bmc_type(&type) == 0 && platformtype != nullptr)
        *platformtype = type;
    fw_log(FW_DEBUG, "Fwupdate : Check QBX version, and the platform is %d",
           platformtype != nullptr ? *platformtype : 0);

    unsigned short len = FFDC_MSG_SIZE;
    rc = send_IPMI_command(CMD_FFDC_GENERATE, request, 1, response, &len, NETFN_OEM);
    if (rc != 0 || response[0] != 0) {
        fw_log_text(FW_DEBUG, "Fwupdate : GetFFDC Initialization fail out");
        disconnect_kcs();
        return -1;
    }
    fw_log_text(FW_DEBUG, "Fwupdate : GetFFDC Initialization OK out");

    wait_for_archive(request, response);
    disconnect_kcs();

    if (clear_ffdc_folder() != 0)
        return -1;
    fw_log_text(FW_DEBUG, "Exit initFFDCGeneration with no error");
    return 0;
}
