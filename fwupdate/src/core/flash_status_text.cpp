/*
 * Turns an update result code into a numeric status and an English text, both read from one
 * constant table whose row index is the negated result code. Codes outside the table fall back to
 * the general failure row, so there is an answer for any int.
 */
#include "core/flash_status_text.h"

#include <cstdio>

#include "qbx/qbx_flash.h"

namespace {

// The code goes back to the caller; the text only goes into its buffer.
struct flash_status_row {
    int code;
    const char *text;
};

// Indexed by -retcode for qbx_flash_ok (0) .. qbx_flash_secure_mode_error (-12).
constexpr flash_status_row rows[] = {
    {0x10000, "Software update finished successfully"},
    {0x10002, "Fail to update software"},
    {0x10003, "Fail to update software - IPMI transfer error"},
    {0x10004, "Fail to update software - Get software type error"},
    {0x10005, "Fail to update software - Status error"},
    {0x10006, "Fail to update software - FTP not supported"},
    {0x10007, "Fail to update software - Prepare FTP error"},
    {0x10008, "Fail to update software - Start FTP error"},
    {0x10009, "Fail to update software - FTP transfer error"},
    {0x1000a, "Fail to update software - FTP transfer cancelled"},
    {0x1000b, "Fail to update software - Update error"},
    {0x1000c, "Fail to update software - Discovery QBX error"},
    {0x1000d, "Fail to update software -Get secure mode error"},
};
// The build stops if a result code is added without its row: 1 - (-12) gives the 13 rows needed.
static_assert(sizeof rows / sizeof rows[0] == 1 - qbx_flash_secure_mode_error);

} // namespace

int util_map_flash_status(int retcode, char *buf, int len)
{
    // The range test comes first because it keeps the index inside the table: -4 picks rows[4],
    // 0x10005, while 5 or -13 would fall outside and get rows[1], 0x10002.
    const flash_status_row &row =
        (retcode <= qbx_flash_ok && retcode >= qbx_flash_secure_mode_error) ? rows[-retcode]
                                                                            : rows[1];
    // A text longer than the buffer is cut and still terminated; without a buffer the caller just
    // gets the code.
    if (buf != nullptr && len > 0)
        snprintf(buf, static_cast<size_t>(len), "%s", row.text);
    return row.code;
}
