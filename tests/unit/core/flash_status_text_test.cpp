// The texts of the update engine's result codes, as a failed synchronous installation shows
// them.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

#include "core/flash_status_text.h"

namespace {

// Results 0 to -12 have rows of their own, and for -1 to -12 the code is 0x10001 minus the result:
// -9 gives 0x1000a. Whatever lies outside that range takes the row of -1, which -13, 1 and
// INT32_MIN check from both sides; INT32_MIN matters because it has no positive counterpart in an
// int.
TEST(FlashStatusText, EveryResultCodeHasItsRow)
{
    const struct {
        int result;
        int code;
        const char *text;
    } cases[] = {
        {0, 0x10000, "Software update finished successfully"},
        {-1, 0x10002, "Fail to update software"},
        {-2, 0x10003, "Fail to update software - IPMI transfer error"},
        {-3, 0x10004, "Fail to update software - Get software type error"},
        {-4, 0x10005, "Fail to update software - Status error"},
        {-5, 0x10006, "Fail to update software - FTP not supported"},
        {-6, 0x10007, "Fail to update software - Prepare FTP error"},
        {-7, 0x10008, "Fail to update software - Start FTP error"},
        {-8, 0x10009, "Fail to update software - FTP transfer error"},
        {-9, 0x1000a, "Fail to update software - FTP transfer cancelled"},
        {-10, 0x1000b, "Fail to update software - Update error"},
        {-11, 0x1000c, "Fail to update software - Discovery QBX error"},
        {-12, 0x1000d, "Fail to update software -Get secure mode error"},
        {-13, 0x10002, "Fail to update software"},
        {1, 0x10002, "Fail to update software"},
        {INT32_MIN, 0x10002, "Fail to update software"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.result);
        char buf[80];
        EXPECT_EQ(util_map_flash_status(c.result, buf, sizeof buf), c.code);
        EXPECT_STREQ(buf, c.text);
    }
    // A null buffer with a non-zero size still gives the code, so a caller may ask for the code
    // alone.
    EXPECT_EQ(util_map_flash_status(-2, nullptr, 80), 0x10003);
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the longer text is cut to "Fail to"
    // and stays a valid C string.
    util_map_flash_status(-2, small, sizeof small);
    EXPECT_STREQ(small, "Fail to");
}

} // namespace
