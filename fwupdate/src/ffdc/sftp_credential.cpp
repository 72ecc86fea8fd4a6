// The SFTP login of the FFDC server, asked of node 0's QBX over IPMI, and the download record
// made from it.
#include <cstdio>
#include <cstring>

#include "debug_log.h"
#include "ffdc/ffdc.h"
#include "ffdc/sftp_download.h"
#include "owners.h"
#include "qbx/qbx_flash.h"
#include "util_nic_check.h"

namespace {

constexpr unsigned char NETFN_OEM = 0x3A;
constexpr unsigned char CMD_SFTP_CREDENTIALS = 0x79;
constexpr unsigned short FFDC_MSG_SIZE = 128;

} // namespace

// Opens node 0's device, sends the request and decodes the answer into *credential. Once
// connect_kcs has succeeded, every return path has to call disconnect_kcs; a failed connect
// returns its own code without doing so.
int getSFTPCredential(sftp_credential_struct *credential)
{
    const char *dev = table.records[0].DevPath;
    unsigned char request[FFDC_MSG_SIZE] = {};
    unsigned char response[FFDC_MSG_SIZE] = {};
    // The answer holds the login.
    fw::scope_guard wipe([&] { explicit_bzero(response, sizeof response); });
    request[0] = 0x01;
    fw_log(FW_DEBUG, "Fwupdate : getSFTPCredential  enter %s", dev != nullptr ? dev : "");

    int rc = connect_kcs(dev);
    if (rc != 0) {
        fw_log_text(FW_ERROR, "Fwupdate : getSFTPCredential  connect error out");
        return rc;
    }
    // Holds the buffer's capacity going in and is read as the answer's length afterwards, the
    // bound that decoding relies on.
    unsigned short len = FFDC_MSG_SIZE;
    rc = send_IPMI_command(CMD_SFTP_CREDENTIALS, request, 1, response, &len, NETFN_OEM);
    // The buffer starts zeroed, so an empty answer would look like completion code 0; the length
    // test catches it.
    if (rc != 0 || len < 1 || response[0] != 0) {
        fw_log_text(FW_DEBUG, "Fwupdate : getSFTPCredential fail out");
        disconnect_kcs();
        return -1;
    }
    // The answer needs 3 + U + P bytes: with U = 5 and P = 8, P sits at index 7, the password
    // starts at index 8, and len must be at least 16. A full 128-byte answer leaves 125 for both
    // texts.
    if (decode_sftp_credential(response, len, credential) != 0) {
        // Only the sizes: the bytes are the login.
        fw_log(FW_ERROR,
               "Fwupdate : getSFTPCredential answer of %u bytes does not hold the lengths it "
               "gives",
               static_cast<unsigned>(len));
        fw_log_text(FW_DEBUG, "Fwupdate : getSFTPCredential fail out");
        disconnect_kcs();
        return -1;
    }
    fw_log(FW_DEBUG, "Fwupdate : getSFTPCredential OK out, Usernamelength is %d",
           credential->userNameLength);
    fw_log(FW_DEBUG, "Fwupdate : getSFTPCredential OK out, passwordLength is%d",
           credential->passwordLength);
    disconnect_kcs();
    return 0;
}

// Both paths are left as bare directories, because the download appends the archive's name to them
// in place. A record that has been through a download therefore can't serve for another, and the
// caller runs each attempt on a copy.
int constructSFTPArgs(sftp_date_struct *target, sftp_credential_struct *credential)
{
    memset(target, 0, sizeof *target);
    // The QBX of node 0, on its in-band link.
    const char *qbx = table.records[0].QBXIP;
    // A missing address gives an empty hostname and still returns 0, so it first shows when the
    // download tries to connect.
    snprintf(target->hostname, sizeof target->hostname, "%s", qbx != nullptr ? qbx : "");
    fw_log(FW_DEBUG, "Fwupdate : downloadFFDC ConstructSFTPAgrs, hostname is %s", target->hostname);
    snprintf(target->local_file_path, sizeof target->local_file_path, "%s", FFDC_DIR);
    fw_log(FW_DEBUG, "Fwupdate : downloadFFDC ConstructSFTPAgrs, local_file_path is %s",
           target->local_file_path);
    // Both fit: the credential's fields hold at most 255 characters.
    memcpy(target->userid, credential->userName, sizeof target->userid);
    // The whole 256-byte array is copied, not just the text, so the source must be as large as the
    // destination. The last byte is then set to zero, which keeps the strlen calls of the login
    // inside the field.
    memcpy(target->passwd, credential->password, sizeof target->passwd);
    target->userid[sizeof target->userid - 1] = '\0';
    target->passwd[sizeof target->passwd - 1] = '\0';
    snprintf(target->remote_file_path, sizeof target->remote_file_path, "%s", FFDC_REMOTE_DIR);
    fw_log(FW_DEBUG, "Fwupdate : downloadFFDC ConstructSFTPAgrs, remote_file_path is %s",
           target->remote_file_path);
    // Kept as text because the connect call takes it that way; the host-key check converts it with
    // atoi.
    snprintf(target->port, sizeof target->port, "%s", FFDC_SFTP_PORT);
    fw_log(FW_DEBUG, "Fwupdate : downloadFFDC ConstructSFTPAgrs, port is %s", target->port);
    return 0;
}
