// The one IPMI device of the update and service-data code.
#include <string>

#include "ipmi.h"
#include "qbx/qbx_flash.h"

int kcs_fd = -1;

namespace {
std::string kcs_path; // the device kcs_fd was opened on
}

int connect_kcs(const char *device_path)
{
    // Overwrites the old descriptor without closing it, so an open device needs disconnect_kcs()
    // first. After a failed open kcs_fd holds the negative result and the path is empty.
    kcs_fd = connect_ipmi(device_path);
    kcs_path = kcs_fd >= 0 && device_path != nullptr ? device_path : "";
    return kcs_fd >= 0 ? qbx_flash_ok : qbx_flash_ipmi_error;
}

void disconnect_kcs()
{
    disconnect_ipmi(kcs_fd);
    kcs_fd = -1;
    kcs_path.clear();
}

const char *kcs_device_path()
{
    // The pointer holds only until the next connect_kcs() or disconnect_kcs(), since both change
    // the string.
    return kcs_path.c_str();
}

int send_IPMI_command(unsigned char command, unsigned char *cmd_data, unsigned short cmd_data_len,
                      unsigned char *response_data, unsigned short *response_data_len,
                      unsigned char net_fn)
{
    if (send_kcs_IPMI_command(kcs_fd, command, cmd_data, cmd_data_len, response_data,
                              response_data_len, net_fn) != 0)
        return qbx_flash_ipmi_error;
    return qbx_flash_ok;
}
