// After an FFDC download by SFTP with a keyboard-interactive login, the password the QBX
// handed out over IPMI is nowhere in the process's memory. The scenario gives the simulator
// the password as JSON \u escapes, so the test never holds it in the clear.
#include <cstdio>

#include "../push/memory_scan.h"
#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;
using namespace memory_scan;

class FfdcSecretsInMemory : public FfdcTest {};

TEST_F(FfdcSecretsInMemory, NoPasswordLeftAfterAKeyboardInteractiveDownload)
{
    if (!kScanUsable)
        GTEST_SKIP() << "a sanitizer's reserved memory cannot be scanned";
    std::string secret, escaped;
    for (int i = 0; i < 16; ++i) {
        const char c = static_cast<char>('a' + (getpid() * 11 + i * 7) % 26);
        secret += static_cast<char>(c ^ kMask);
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", static_cast<unsigned>(c));
        escaped += u;
    }
    boot(R"({"controller": "QBXv2", "ffdc": {"sftp_user": "ffdc-memory",
             "sftp_password": ")" +
         escaped + R"("}, "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"sftp": {"port": 115,
             "methods": ["keyboard-interactive"], "prompts": ["Password: "]}}}]})");
    ASSERT_TRUE(places_holding(secret).empty()) << "a copy before the download";
    auto sync = get_ffdc(true);
    EXPECT_EQ(sync.return_value.u, 0u);
    EXPECT_EQ(count_events("ffdc", "\"event\": \"login\""), 1);
    const std::vector<std::string> places = places_holding(secret);
    EXPECT_TRUE(places.empty()) << "the password is still in " << places.size()
                                << " mapping(s), the first " << places.front();
}

} // namespace
