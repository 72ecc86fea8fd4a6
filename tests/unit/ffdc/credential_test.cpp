// The SFTP login of the FFDC server: the decoder on answers of every shape, and the request
// over IPMI with what it logs.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_bmc.h"
#include "ffdc/sftp_download.h"
#include "sandbox_root.h"
#include "util_nic_check.h"

namespace {

using bytes = std::vector<unsigned char>;

// cc 0, U, user, P, password.
bytes answer(const std::string &user, const std::string &password)
{
    // Each length is a single byte, so either string can have at most 255 characters. "abcde" with
    // "12345678" gives 2 + 5 + 1 + 8 = 16 bytes.
    bytes b{0x00, static_cast<unsigned char>(user.size())};
    b.insert(b.end(), user.begin(), user.end());
    b.push_back(static_cast<unsigned char>(password.size()));
    b.insert(b.end(), password.begin(), password.end());
    return b;
}

TEST(CredentialDecode, ReadsOnlyWhatTheAnswerHolds)
{
    struct Case {
        const char *name;
        bytes resp;
        int result;
        const char *user, *password;
    };
    bytes u5p8 = answer("abcde", "12345678");
    bytes past_password = u5p8;
    past_password[7] = 9; // one more password byte than were sent
    bytes past_user = answer("ab", "");
    past_user[1] = 3; // the user name runs into where P should be, and P is missing
    bytes full = answer(std::string(255, 'u'), std::string(255, 'p'));
    const Case cases[] = {
        // U = 5 and P = 8: the user name is bytes 2 to 6, P byte 7, the password bytes 8 to 15.
        {"u5 p8", u5p8, 0, "abcde", "12345678"},
        {"trailing bytes",
         [&] {
             bytes b = u5p8;
             b.push_back(0xEE);
             return b;
         }(),
         0, "abcde", "12345678"},
        {"both empty", answer("", ""), 0, "", ""},
        {"longest", full, 0, nullptr, nullptr},
        {"password past the end", past_password, -1, "", ""},
        {"user past the end", past_user, -1, "", ""},
        {"no P byte", bytes{0x00, 0x02, 'a', 'b'}, -1, "", ""},
        {"refused", bytes{0xC1, 0x02, 'a', 'b', 0x00}, -1, "", ""},
        {"completion code alone", bytes{0x00}, -1, "", ""},
        {"nothing", bytes{}, -1, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sftp_credential_struct cred;
        memset(&cred, 'Z', sizeof cred);
        // An exact-size copy, so that a read past the answer shows under the sanitizers.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[c.resp.size()]);
        std::copy(c.resp.begin(), c.resp.end(), exact.get());
        EXPECT_EQ(
            decode_sftp_credential(c.resp.empty() ? nullptr : exact.get(), c.resp.size(), &cred),
            c.result);
        if (c.user != nullptr) {
            EXPECT_STREQ(cred.userName, c.user);
            EXPECT_STREQ(cred.password, c.password);
        }
        if (c.result == 0) {
            EXPECT_EQ(cred.userNameLength, static_cast<int>(strlen(cred.userName)));
            EXPECT_EQ(cred.passwordLength, static_cast<int>(strlen(cred.password)));
        } else {
            EXPECT_EQ(cred.userNameLength, 0);
            EXPECT_EQ(cred.passwordLength, 0);
        }
    }
    sftp_credential_struct cred;
    ASSERT_EQ(decode_sftp_credential(full.data(), full.size(), &cred), 0);
    EXPECT_EQ(std::string(cred.userName), std::string(255, 'u'));
    EXPECT_EQ(std::string(cred.password), std::string(255, 'p'));
}

class CredentialRequest : public ::testing::Test {
protected:
    // The table is shared by the whole program, so it is set up again before each test. The
    // request opens the device named in record 0.
    void SetUp() override
    {
        ASSERT_EQ(InitializeTable(&table), 0);
        snprintf(table.records[0].DevPath, MAPPING_FIELD_SIZE, "/dev/ipmi0");
    }
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
};

TEST_F(CredentialRequest, LogsOnlyTheLengths)
{
    bmc.add_device(root.real("/dev/ipmi0"), fwtest::always(answer("Ffdc-User-77", "Pw-Secret-31")));
    sftp_credential_struct cred{};
    ASSERT_EQ(getSFTPCredential(&cred), 0);
    EXPECT_STREQ(cred.userName, "Ffdc-User-77");
    EXPECT_STREQ(cred.password, "Pw-Secret-31");
    ASSERT_EQ(bmc.requests.size(), 1u);
    EXPECT_EQ(bmc.requests[0].netfn, 0x3A);
    EXPECT_EQ(bmc.requests[0].cmd, 0x79);
    // The request carries one data byte.
    EXPECT_EQ(bmc.requests[0].data, bytes{0x01});
    // The device must be closed again once the answer is in.
    EXPECT_EQ(bmc.open_fds(), 0);
    // Both strings are 12 characters long, and that number is all the log may tell of them. The
    // missing space in "is12" belongs to the expected text.
    EXPECT_TRUE(root.logged("DEBUG Fwupdate : getSFTPCredential OK out, Usernamelength is 12"));
    EXPECT_TRUE(root.logged("DEBUG Fwupdate : getSFTPCredential OK out, passwordLength is12"));

    sftp_date_struct target;
    // The host name of the transfer comes from record 0 as well, so it has to be filled in before
    // constructSFTPArgs runs.
    snprintf(table.records[0].QBXIP, MAPPING_FIELD_SIZE, "127.61.9.9");
    EXPECT_EQ(constructSFTPArgs(&target, &cred), 0);
    EXPECT_STREQ(target.hostname, "127.61.9.9");
    EXPECT_STREQ(target.port, "115");
    EXPECT_STREQ(target.userid, "Ffdc-User-77");
    EXPECT_STREQ(target.passwd, "Pw-Secret-31");
    EXPECT_STREQ(target.local_file_path, "/var/tmp/ZYLQBXFFDC/");
    EXPECT_STREQ(target.remote_file_path, "/download/ffdc/");

    // Read only after both calls, so it covers the request and the building of the transfer
    // arguments.
    const std::string log = root.log();
    EXPECT_EQ(log.find("Ffdc-User-77"), std::string::npos) << log;
    EXPECT_EQ(log.find("Pw-Secret-31"), std::string::npos) << log;
}

TEST_F(CredentialRequest, RefusedShortOrMissing)
{
    struct Case {
        const char *name;
        const char *device;
        bytes resp;
        int result;
        const char *line;
    };
    bytes past = answer("user", "pw");
    // The answer has 2 + 4 + 1 + 2 = 9 bytes, while U now claims 90 for the user name alone. The 9
    // appears in the expected log line.
    past[1] = 90;
    // The result tells the failures apart: -1 when an answer came but cannot be used, -2 when the
    // device could not be reached.
    const Case cases[] = {
        {"refused", "/dev/ipmi0", {0xC1}, -1, "DEBUG Fwupdate : getSFTPCredential fail out"},
        {"lengths past the answer", "/dev/ipmi0", past, -1,
         "ERROR Fwupdate : getSFTPCredential answer of 9 bytes does not hold the lengths it "
         "gives"},
        {"no device",
         "/dev/ipmi3",
         {},
         -2,
         "ERROR Fwupdate : getSFTPCredential  connect error out"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new BMC for each case gives it a reply of its own and a descriptor count that starts
        // from nothing. The log is not cleared between cases, which works because the three
        // expected lines differ.
        fwtest::FakeBmc fresh;
        // Only /dev/ipmi0 is ever registered, so the case that names /dev/ipmi3 finds no device.
        fresh.add_device(root.real("/dev/ipmi0"), fwtest::always(c.resp));
        snprintf(table.records[0].DevPath, MAPPING_FIELD_SIZE, "%s", c.device);
        sftp_credential_struct cred{};
        EXPECT_EQ(getSFTPCredential(&cred), c.result);
        EXPECT_EQ(cred.userName[0], '\0');
        EXPECT_TRUE(root.logged(c.line)) << root.log();
        EXPECT_EQ(fresh.open_fds(), 0);
    }
}

} // namespace
