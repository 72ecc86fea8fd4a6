// The product version line of the hypervisor.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host_id.h"
#include "hook_clock.h"
#include "sandbox_root.h"

using fwtest::SandboxRoot;

namespace {

// Runs get_vmware_build against version files in a sandbox root and checks the return code
// together with the text left in the caller's 200-byte buffer. A first line with the right label
// gives 0; other contents give -1, with that first line copied all the same. A file that cannot be
// opened gives 2 and must leave the buffer as it was.
TEST(HostId, VersionLine)
{
    SandboxRoot root{fwtest::host_folders};
    struct Case {
        std::string content;
        int result;
        std::string line;
    } cases[] = {
        {"product-version = 7.0.3\nbuild = 1\n", 0, "product-version = 7.0.3"},
        // Only the label up to '=' is compared.
        {"product-version =7.0.3", 0, "product-version =7.0.3"},
        {"product-version: 7.0.3\n", -1, "product-version: 7.0.3"},
        {"build = 1\nproduct-version = 7\n", -1, "build = 1"},
        {"product-version\n", -1, "product-version"},
        {"", -1, ""},
        // The first 199 characters of a long line.
        {"product-version = " + std::string(300, '9') + "\n", 0,
         "product-version = " + std::string(199 - 18, '9')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.substr(0, 40));
        root.write("/etc/vmware/ft-vmk-version", c.content);
        char version[200];
        // Filling with 'Z' leaves no terminator anywhere in the buffer, so the std::string built
        // below is right only if the call ends the text itself, for the empty file too.
        memset(version, 'Z', sizeof version);
        EXPECT_EQ(c.result, get_vmware_build(version));
        EXPECT_EQ(c.line, std::string(version));
    }
    EXPECT_TRUE(root.logged("DEBUG Get_Vmware_build version is!build = 1"));

    std::filesystem::remove(root.real("/etc/vmware/ft-vmk-version"));
    char version[200] = "untouched";
    EXPECT_EQ(2, get_vmware_build(version));
    EXPECT_STREQ("untouched", version);
    EXPECT_TRUE(
        root.logged("ERROR get_vmware_build can not open file /etc/vmware/ft-vmk-version\n"));
}

} // namespace
