// The job's PercentComplete as the job provider serves it, sampled while a whole update runs:
// it follows the QBX's reported upload and flash progress within those stages, moves on while
// the QBX restarts, and never falls.
#include "e2e_fixture.h"

#include <thread>

namespace {

using e2e::UpdateTest;

struct Sample {
    std::string status;
    unsigned percent;
};

class Progress : public UpdateTest {
protected:
    // Reads the job's instance through the host until the job has ended (bounded).
    std::vector<Sample> follow(const std::string &id)
    {
        std::vector<Sample> seen;
        const cimhost::ObjectPath job{"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (std::chrono::steady_clock::now() < deadline) {
            auto r = host->get_instance(job);
            if (!r.status.ok() || r.instances.empty()) {
                ADD_FAILURE() << "job " << id << " not served: " << r.status.message;
                break;
            }
            const auto &inst = r.instances.front();
            const auto *status = inst.property("JobStatus");
            const auto *percent = inst.property("PercentComplete");
            const auto *state = inst.property("JobState");
            if (status == nullptr || percent == nullptr || state == nullptr) {
                ADD_FAILURE() << "job instance without JobStatus, PercentComplete or JobState";
                break;
            }
            Sample s{status->text, static_cast<unsigned>(percent->u)};
            if (seen.empty() || seen.back().status != s.status || seen.back().percent != s.percent)
                seen.push_back(s);
            if (state->u != 4)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return seen;
    }

    // The distinct percents seen while the status text began with `stage`.
    static std::vector<unsigned> within(const std::vector<Sample> &seen, const std::string &stage)
    {
        std::vector<unsigned> out;
        for (const auto &s : seen)
            if (s.status.rfind(stage, 0) == 0)
                out.push_back(s.percent);
        return out;
    }

    static std::string listing(const std::vector<Sample> &seen)
    {
        std::string out;
        for (const auto &s : seen)
            out += s.status + " " + std::to_string(s.percent) + "\n";
        return out;
    }
};

TEST_F(Progress, FollowsTheQbxThroughUploadFlashAndRestart)
{
    // Progress counted in status queries, so each stage shows several steps at any speed.
    boot(R"({"controller": "QBXv2", "secure_mode": "yes",
             "flash": {"upload_driver": "queries",
                       "queries": {"uploading": 8, "updating": 8}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload, "qbx2");
    auto r = install(payload);
    ASSERT_EQ(r.return_value.u, 4096u) << r.status.message;
    const std::string id = job_id(r);

    const std::vector<Sample> seen = follow(id);
    const std::string all = listing(seen);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].percent, seen[i - 1].percent) << all;

    // Upload: the band 20..60, reached in steps from its start; flashing: 60..90.
    const auto upload = within(seen, "0xf2|");
    ASSERT_FALSE(upload.empty()) << all;
    EXPECT_EQ(upload.front(), 20u) << all;
    EXPECT_GE(upload.size(), 4u) << all;
    EXPECT_EQ(upload.back(), 60u) << all;
    const auto flash = within(seen, "0xf3|");
    ASSERT_FALSE(flash.empty()) << all;
    EXPECT_GE(flash.size(), 4u) << all;
    EXPECT_GT(flash.back(), 80u) << all;
    EXPECT_LE(flash.back(), 90u) << all;
    // Restart (90..99): its start, the QBX down, answering again while it settles, ready;
    // short of 100 until the job ends.
    const auto restart = within(seen, "0xf4|");
    EXPECT_EQ(restart, (std::vector<unsigned>{90, 92, 94, 99})) << all;
    EXPECT_EQ(seen.back().status, "0x0|Process Completed") << all;
    EXPECT_EQ(seen.back().percent, 100u) << all;

    wait_job(id);
    // Dropping the job removes its progress file with its status file.
    const std::string n = std::to_string(job_number(id));
    EXPECT_TRUE(root.exists("/tmp/sfcb/" + n + ".progress"));
    ASSERT_TRUE(host->delete_instance({"zyl/cimv2", "ZYL_ConcreteJob", {{"InstanceID", str(id)}}})
                    .status.ok());
    EXPECT_FALSE(root.exists("/tmp/sfcb/" + n + ".progress"));
    EXPECT_FALSE(root.exists("/tmp/sfcb/" + n + ".flashstat"));
    expect_clean(payload);
}

} // namespace
