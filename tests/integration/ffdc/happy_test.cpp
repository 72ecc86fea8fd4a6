// Collections that succeed: a QBXv1 over HTTP and a QBXv2 over SFTP, synchronously and as a
// job followed through the job provider.
#include <sys/stat.h>

#include <ctime>

#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;
using ffdc_e2e::kFfdcDir;

// Large enough for several reads on either path.
constexpr size_t kArchiveSize = 3 * 1024 * 1024 + 123;

struct HappyCase {
    const char *name;
    const char *scenario;
    // Selects the expected archive name and requests, so it has to agree with the controller in
    // the scenario: true for kHttp, false for kSftp.
    bool http;
    bool synchronous;
};

// Lets GoogleTest print a case by its name instead of its raw bytes.
std::ostream &operator<<(std::ostream &os, const HappyCase &c)
{
    return os << c.name;
}

// Status 2 means the generation goes on and 1 that it is done, so the provider has to ask more
// than once before it may download.
const char kHttp[] = R"({"controller": "QBXv1", "ffdc": {"statuses": [2, 2, 1],
    "archive_size": 3145851}, "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80}}}]})";
const char kSftp[] = R"({"controller": "QBXv2", "ffdc": {"statuses": [2, 1],
    "archive_size": 3145851}, "nodes": [{"qbx_ip": "@IP0@",
    "ffdc": {"sftp": {"port": 115, "archives": ["ffdc_qbx_20261222120000.tgz"]}}}]})";

// Gives 14 digits, which with the terminator fit the 16 bytes; time 0 becomes 19700101000000. As
// the width is fixed and the largest unit comes first, comparing two stamps as strings compares
// the times.
std::string utc_stamp(time_t t)
{
    struct tm utc;
    gmtime_r(&t, &utc);
    char s[16];
    strftime(s, sizeof s, "%Y%m%d%H%M%S", &utc);
    return s;
}

class Collect : public FfdcTest, public ::testing::WithParamInterface<HappyCase> {};

TEST_P(Collect, StoresExactlyTheNewArchive)
{
    const HappyCase &c = GetParam();
    static_assert(kArchiveSize == 3145851);
    boot(c.scenario);
    // An earlier archive goes; names of four characters or fewer stay.
    root.write(std::string(kFfdcDir) + "abcd", "keep");
    root.write(std::string(kFfdcDir) + "ffdc20200101000000.tgz", "old");
    chmod(root.real(kFfdcDir).c_str(), 0755);

    const time_t before = time(nullptr);
    auto r = get_ffdc(c.synchronous);
    ASSERT_TRUE(r.status.ok()) << r.status.message;
    ASSERT_NE(r.out_arg("DestinationURI"), nullptr);
    EXPECT_EQ(r.out_arg("DestinationURI")->text, kFfdcDir);
    if (c.synchronous) {
        EXPECT_EQ(r.return_value.u, 0u);
        EXPECT_EQ(r.out_arg("Job"), nullptr);
        EXPECT_TRUE(fwtest::no_job_files(root.real("/tmp/sfcb")));
    } else {
        ASSERT_EQ(r.return_value.u, 4096u);
        ASSERT_NE(r.out_arg("Job"), nullptr);
        EXPECT_EQ(r.out_arg("Job")->ref->class_name, "ZYL_ConcreteJob");
        const std::string id = job_id(r);
        EXPECT_EQ(id.rfind("ZYL:GetFFDC-", 0), 0u) << id;
        // Running until the thread writes its end.
        EXPECT_EQ(status_code("/tmp/sfcb/" + std::to_string(job_number(id)) + ".getFFDCstat"), 1);
        auto end = wait_job(id);
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.state, 7);
        EXPECT_EQ(end.text, "0x0|Process Completed");
    }
    const time_t after = time(nullptr);

    auto names = folder();
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_EQ(names[0], "abcd");
    EXPECT_EQ(root.read(std::string(kFfdcDir) + "abcd"), "keep");
    const std::string archive = names[1];
    if (c.http) {
        // "ffdc", the UTC time of the download, ".tgz".
        // (No std::regex: it trips a false uninitialised warning in the sanitizer build.)
        ASSERT_EQ(archive.size(), 22u) << archive;
        const std::string stamp = archive.substr(4, 14);
        EXPECT_EQ(archive.substr(0, 4) + archive.substr(18), "ffdc.tgz") << archive;
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << archive;
        EXPECT_GE(stamp, utc_stamp(before));
        EXPECT_LE(stamp, utc_stamp(after));
        EXPECT_EQ(count_events("ffdc", "\"event\": \"request\", \"method\": \"GET\", "
                                       "\"path\": \"/ffdc.tgz\", \"status\": 200"),
                  1);
    } else {
        EXPECT_EQ(archive, "ffdc_qbx_20261222120000.tgz");
        struct stat st;
        ASSERT_EQ(stat(root.real(std::string(kFfdcDir) + archive).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The server's key was recorded on first use.
        EXPECT_NE(root.read("/etc/cim/zyl/known_hosts").find("[" + qbx_ip() + "]:115"),
                  std::string::npos);
    }
    EXPECT_TRUE(root.read(std::string(kFfdcDir) + archive) == archive_bytes(kArchiveSize))
        << "the stored archive differs from what the server sent";
    EXPECT_EQ(oem_requests(0x49), 1);
    EXPECT_EQ(oem_requests(0x79), c.http ? 0 : 1);
    EXPECT_EQ(log_count("Fwupdate :GetFFDC exit"), 1);
    expect_clean();
}

INSTANTIATE_TEST_SUITE_P(Ffdc, Collect,
                         ::testing::Values(HappyCase{"qbxv1_http_synchronous", kHttp, true, true},
                                           HappyCase{"qbxv1_http_job", kHttp, true, false},
                                           HappyCase{"qbxv2_sftp_synchronous", kSftp, false, true},
                                           HappyCase{"qbxv2_sftp_job", kSftp, false, false}),
                         [](const ::testing::TestParamInfo<HappyCase> &i) {
                             // GoogleTest puts this into the test name, so case names must be
                             // unique and made of letters, digits and underscores.
                             return std::string(i.param.name);
                         });

} // namespace
