// The flash-manager operations and the two plain OEM queries beside them.
#include <cstdio>
#include <cstring>

#include "debug_log.h"
#include "qbx/flash_wire.h"
#include "qbx/qbx_flash.h"

namespace {

using qbx_wire::verdict;

constexpr char client_name[] = "VAVADU";

// One answer, read from a zero-filled 128-byte buffer.
struct answer {
    unsigned char data[QBX_FLASH_MSG_SIZE] = {};
    unsigned short len = QBX_FLASH_MSG_SIZE;
};

// Sends the request; the transport's result, or -1 for a request that must not go out.
int exchange(qbx_wire::request &req, answer &ans)
{
    if (!req.ok())
        return qbx_flash_fail;
    return send_IPMI_command(qbx_wire::flash_cmd, req.data(), req.size(), ans.data, &ans.len,
                             qbx_wire::flash_netfn);
}

// The whole of an operation that takes a handle and returns no data.
int handle_only(unsigned char opcode, unsigned int handler)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(opcode);
    req.add_dword(handler);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    switch (qbx_wire::judge(ans.data, ans.len)) {
    case verdict::not_completed:
        return qbx_flash_ok;
    case verdict::refused:
        return qbx_flash_ipmi_error;
    case verdict::accepted:
        break;
    }
    return qbx_flash_ok;
}

}  // namespace

int create_ipmi_transaction(unsigned int *handler)
{
    if (handler == nullptr || *handler != QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(create_transaction);
    req.add_string(client_name);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    verdict v = qbx_wire::judge(ans.data, ans.len);
    if (v == verdict::not_completed)
        return qbx_flash_ok;
    unsigned int handle = 0;
    if (v == verdict::refused || !qbx_wire::read_handle(ans.data, ans.len, &handle)) {
        fw_log(FW_ERROR, "Fwupdate : create_ipmi_transaction failed");
        return qbx_flash_ipmi_error;
    }
    *handler = handle;
    return qbx_flash_ok;
}

int open_ipmi_transaction(unsigned int handler, const char *fw_type, int flag)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(open_transaction);
    req.add_dword(handler);
    req.add_string(fw_type);
    if (flag != 0)
        req.add_dword(0x80);  // flag_secure: the image will come by SFTP
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    return qbx_wire::judge(ans.data, ans.len) == verdict::refused ? qbx_flash_ipmi_error
                                                                  : qbx_flash_ok;
}

int set_update_operations(unsigned int handler, const char *operation)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(set_transaction_attribute);
    req.add_dword(handler);
    req.add_string("update_operation");
    req.add_string(operation);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    return qbx_wire::judge(ans.data, ans.len) == verdict::refused ? qbx_flash_ipmi_error
                                                                  : qbx_flash_ok;
}

int get_flash_status(unsigned int handler, flash_state *status)
{
    if (handler == QBX_FLASH_NO_HANDLE || status == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_status);
    req.add_dword(handler);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    verdict v = qbx_wire::judge(ans.data, ans.len);
    if (v == verdict::not_completed)
        return qbx_flash_ok;
    flash_state got;
    if (v == verdict::refused || !qbx_wire::read_status(ans.data, ans.len, &got))
        return qbx_flash_ipmi_error;
    *status = got;
    return qbx_flash_ok;
}

int get_flash_information(unsigned int handler, const char *infoname, char *info_buf)
{
    if (handler == QBX_FLASH_NO_HANDLE || info_buf == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_information);
    req.add_dword(handler);
    req.add_string(infoname);
    const unsigned char zero = 0;
    req.add_bytes(&zero, 1);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    verdict v = qbx_wire::judge(ans.data, ans.len);
    if (v == verdict::not_completed)
        return qbx_flash_ok;
    // The value may be a credential: it is copied, never logged.
    if (v == verdict::refused)
        return qbx_flash_ipmi_error;
    qbx_wire::read_first_string(ans.data, ans.len, info_buf, qbx_wire::max_string_item);
    return qbx_flash_ok;
}

int upload_firmware_begin(unsigned int handler, unsigned int size)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(upload_image_begin);
    req.add_dword(handler);
    req.add_dword(size);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    return qbx_wire::judge(ans.data, ans.len) == verdict::refused ? qbx_flash_ipmi_error
                                                                  : qbx_flash_ok;
}

int upload_firmware_end(unsigned int handler) { return handle_only(upload_image_end, handler); }
int cancel_ipmi_transaction(unsigned int handler) { return handle_only(cancel_transaction, handler); }
int close_ipmi_transaction(unsigned int handler) { return handle_only(close_transaction, handler); }
int activate_ipmi_transaction(unsigned int handler) { return handle_only(activate, handler); }

int destroy_ipmi_transaction(unsigned int *handler)
{
    if (handler == nullptr || *handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(destroy_transaction);
    req.add_dword(*handler);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    switch (qbx_wire::judge(ans.data, ans.len)) {
    case verdict::not_completed:
        return qbx_flash_ok;
    case verdict::refused:
        return qbx_flash_ipmi_error;
    case verdict::accepted:
        break;
    }
    *handler = QBX_FLASH_NO_HANDLE;
    return qbx_flash_ok;
}

int get_api_ver(qbx_flash_mgr_api_version *version)
{
    if (version == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_api_version);
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    verdict v = qbx_wire::judge(ans.data, ans.len);
    if (v == verdict::not_completed)
        return qbx_flash_ok;
    qbx_flash_mgr_api_version got;
    if (v == verdict::refused || !qbx_wire::read_api_version(ans.data, ans.len, &got))
        return qbx_flash_ipmi_error;
    *version = got;
    return qbx_flash_ok;
}

int get_secure_mode(int *secure_mode)
{
    if (secure_mode == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_application_information);
    req.add_string("secure_mode");
    answer ans;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    verdict v = qbx_wire::judge(ans.data, ans.len);
    if (v == verdict::not_completed)
        return qbx_flash_ok;
    char text[20] = {};
    // A longer answer is cut to what the buffer holds; the kept text stays terminated.
    if (v == verdict::refused) {
        fw_log(FW_ERROR, "Fwupdate : qbx_flash qbx_flash_ipmi_error");
        return qbx_flash_ipmi_error;
    }
    qbx_wire::read_first_string(ans.data, ans.len, text, sizeof text - 1);
    fw_log(FW_DEBUG, "Fwupdate : qbx_flash secure mode %s", text);
    *secure_mode = qbx_wire::says_yes(text) ? 1 : 0;
    return qbx_flash_ok;
}

int get_bmc_type(int *BMC_type)
{
    answer ans;
    if (send_IPMI_command(qbx_wire::bmc_type_cmd, nullptr, 0, ans.data, &ans.len,
                          qbx_wire::flash_netfn) != qbx_flash_ok)
        return qbx_flash_fail;
    int type = qbx_wire::decode_bmc_type(ans.data, ans.len);
    if (type < 0)
        return qbx_flash_fail;
    fw_log(FW_DEBUG, "Fwupdate : get bmc ok  !!! ");
    if (BMC_type != nullptr)
        *BMC_type = type;
    return qbx_flash_ok;
}
