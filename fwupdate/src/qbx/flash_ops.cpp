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

// One exchange under the rules every operation shares. Returns what the operation answers
// unless it goes on to read data: the transport's failure, 0 for a non-zero completion code,
// -2 for a refusal, 0 for an accepted answer. `v` is accepted only when the answer may be
// read; a failed exchange leaves it at not_completed.
int run(qbx_wire::request &req, answer &ans, verdict &v)
{
    v = verdict::not_completed;
    int rc = exchange(req, ans);
    if (rc != qbx_flash_ok)
        return rc;
    v = qbx_wire::judge(ans.data, ans.len);
    return v == verdict::refused ? qbx_flash_ipmi_error : qbx_flash_ok;
}

// An operation whose answer carries no data.
int no_data(qbx_wire::request &req)
{
    answer ans;
    verdict v;
    return run(req, ans, v);
}

// An operation whose accepted answer carries one record: *out is written only when the
// answer was accepted and holds the record whole (a short one gives -2).
template <typename T>
int with_record(qbx_wire::request &req, bool (*read)(const unsigned char *, size_t, T *), T *out)
{
    answer ans;
    verdict v;
    int rc = run(req, ans, v);
    if (v != verdict::accepted)
        return rc;
    T got;
    if (!read(ans.data, ans.len, &got))
        return qbx_flash_ipmi_error;
    *out = got;
    return qbx_flash_ok;
}

// The whole of an operation that takes a handle and returns no data.
int handle_only(unsigned char opcode, unsigned int handler)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(opcode);
    req.add_dword(handler);
    return no_data(req);
}

} // namespace

int create_ipmi_transaction(unsigned int *handler)
{
    if (handler == nullptr || *handler != QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(create_transaction);
    req.add_string(client_name);
    answer ans;
    verdict v;
    int rc = run(req, ans, v);
    unsigned int handle = 0;
    if (v == verdict::accepted && qbx_wire::read_handle(ans.data, ans.len, &handle)) {
        *handler = handle;
        return qbx_flash_ok;
    }
    if (v == verdict::not_completed)
        return rc;
    fw_log(FW_ERROR, "Fwupdate : create_ipmi_transaction failed");
    return qbx_flash_ipmi_error;
}

int open_ipmi_transaction(unsigned int handler, const char *fw_type, int flag)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(open_transaction);
    req.add_dword(handler);
    req.add_string(fw_type);
    if (flag != 0)
        req.add_dword(0x80); // flag_secure: the image will come by SFTP
    return no_data(req);
}

int set_update_operations(unsigned int handler, const char *operation)
{
    if (handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(set_transaction_attribute);
    req.add_dword(handler);
    req.add_string("update_operation");
    req.add_string(operation);
    return no_data(req);
}

int get_flash_status(unsigned int handler, flash_state *status)
{
    if (handler == QBX_FLASH_NO_HANDLE || status == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_status);
    req.add_dword(handler);
    return with_record(req, qbx_wire::read_status, status);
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
    verdict v;
    int rc = run(req, ans, v);
    if (v != verdict::accepted)
        return rc;
    // The value may be a credential: it is copied, never logged.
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
    return no_data(req);
}

int upload_firmware_end(unsigned int handler)
{
    return handle_only(upload_image_end, handler);
}
int cancel_ipmi_transaction(unsigned int handler)
{
    return handle_only(cancel_transaction, handler);
}
int close_ipmi_transaction(unsigned int handler)
{
    return handle_only(close_transaction, handler);
}
int activate_ipmi_transaction(unsigned int handler)
{
    return handle_only(activate, handler);
}

int destroy_ipmi_transaction(unsigned int *handler)
{
    if (handler == nullptr || *handler == QBX_FLASH_NO_HANDLE)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(destroy_transaction);
    req.add_dword(*handler);
    answer ans;
    verdict v;
    int rc = run(req, ans, v);
    if (v == verdict::accepted)
        *handler = QBX_FLASH_NO_HANDLE;
    return rc;
}

int get_api_ver(qbx_flash_mgr_api_version *version)
{
    if (version == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_api_version);
    return with_record(req, qbx_wire::read_api_version, version);
}

int get_secure_mode(int *secure_mode)
{
    if (secure_mode == nullptr)
        return qbx_flash_ipmi_error;
    qbx_wire::request req(get_application_information);
    req.add_string("secure_mode");
    answer ans;
    verdict v;
    int rc = run(req, ans, v);
    if (v == verdict::refused)
        fw_log(FW_ERROR, "Fwupdate : qbx_flash qbx_flash_ipmi_error");
    if (v != verdict::accepted)
        return rc;
    // A longer answer is cut to what the buffer holds; the kept text stays terminated.
    char text[20] = {};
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
