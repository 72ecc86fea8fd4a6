// The one job slot shared with installations: a collection is refused while an installation
// runs and the other way round, and of two collections asked for together exactly one runs.
#include <atomic>
#include <thread>

#include "ffdc_fixture.h"

namespace {

using ffdc_e2e::FfdcTest;

// Adds what an installation needs to the fixture: a payload file to install, and the code its job
// leaves in a .flashstat file, the counterpart of the .getFFDCstat file that wait_job polls.
class Slot : public FfdcTest {
protected:
    // A payload the simulated QBX takes: the marker and the firmware type, then the image.
    void write_payload(const std::string &logical) const
    {
        std::string p = "PAYLOAD-HEADER\x01\x02";
        p += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\nZYLVantorglideFWUpdFmt\n<payload>\n"
             "  <firmware_type>qbx2</firmware_type>\n  <version>1.0.0</version>\n</payload>\n";
        // Byte i of the 64 KiB image is (131 i + 7) mod 256, so it starts 7, 138, 13. The content
        // is the same on every run.
        for (size_t i = 0; i < 64 * 1024; ++i)
            p.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
        root.write(logical, p);
    }
    int flash_code(const std::string &id) const
    {
        return status_code("/tmp/sfcb/" + std::to_string(job_number(id)) + ".flashstat");
    }
};

TEST_F(Slot, CollectionRefusedWhileAnInstallationRuns)
{
    boot(R"({"controller": "QBXv2", "secure_mode": "yes",
             "flash": {"info": {"reset_required": "no"}},
             "nodes": [{"qbx_ip": "@IP0@", "upload": {"sftp": {"port": 22}},
                        "ffdc": {"sftp": {"port": 115}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload);
    auto install = call("InstallFromURI", {{"URI", str("file://" + payload)}});
    // 4096 is the answer of a call that started a job. Without a running installation the refusals
    // below would prove nothing, so the test stops here if it did not start.
    ASSERT_EQ(install.return_value.u, 4096u) << install.status.message;

    // Both ways of asking must be turned down alike: even the asynchronous call answers 1 and not
    // 4096, so no job comes of it.
    for (bool synchronous : {true, false}) {
        auto r = get_ffdc(synchronous);
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(r.status.message, "An installation process is running");
        EXPECT_EQ(r.return_value.u, 1u);
    }
    // Counted before the collection further down, which sends a 0x49 request of its own. The
    // refused calls got as far as logging their exit, hence 2, but sent nothing to the QBX.
    EXPECT_EQ(oem_requests(0x49), 0);
    EXPECT_EQ(root.count_logged("DEBUG Fwupdate :GetFFDC exit"), 2);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // The loop ends on code 0 or at the deadline, and the assertion after it tells the two apart.
    // An installation that ends with another code therefore waits out the full 90 seconds before
    // it fails.
    while (flash_code(job_id(install)) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(flash_code(job_id(install)), 0);
    // Once the installation has given the slot back, a collection runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto r = get_ffdc(true);
    EXPECT_EQ(r.return_value.u, 0u) << r.status.message << root.log();
    // The upload server (port 22) and the FFDC server (115) show keys of their own: each is
    // recorded for its port, and the one does not count as a changed key of the other.
    const std::string known = root.read("/etc/cim/zyl/known_hosts");
    // An entry for port 22 has the bare address, one for another port has "[address]:port". The
    // space after the address keeps this search from matching the 115 entry, where "]" follows the
    // address.
    EXPECT_NE(known.find(qbx_ip() + " ssh-ed25519 "), std::string::npos) << known;
    EXPECT_NE(known.find("[" + qbx_ip() + "]:115 ssh-ed25519 "), std::string::npos) << known;
    EXPECT_EQ(root.log().find("changed: known"), std::string::npos);
    expect_clean();
}

// The job is held in its generation while an installation, synchronous and as a job, and a second
// collection are tried. It is then released and must end as if nothing had happened.
TEST_F(Slot, InstallationRefusedWhileACollectionRuns)
{
    // A generation that goes on until told otherwise.
    boot(R"({"controller": "QBXv1", "ffdc": {"statuses": [2]},
             "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80}}}]})");
    const std::string payload = "/var/tmp/fw/qbx2.bin";
    write_payload(payload);
    auto job = get_ffdc(false);
    ASSERT_EQ(job.return_value.u, 4096u) << job.status.message;
    // Cmd 77 comes after an accepted generation request (0x49), so seeing one means the job is
    // under way and not just created. Calls made earlier could race with the start of its thread.
    ASSERT_TRUE(sim->wait_for_events("request", 1, "\"cmd\": 77"));

    for (bool synchronous : {true, false}) {
        std::vector<cimhost::NamedValue> args{{"URI", str("file://" + payload)}};
        // 32768 asks for a synchronous run, as in get_ffdc. Without the option the installation
        // would be a job, as in the test above.
        if (synchronous)
            args.push_back({"InstallOptions", u16_array({32768})});
        auto r = call("InstallFromURI", args);
        EXPECT_EQ(r.status.code, CMPI_RC_ERR_FAILED);
        EXPECT_EQ(r.status.message, "An installation process is running");
        EXPECT_EQ(r.return_value.u, 1u);
    }
    // The text speaks of an installation although a collection holds the slot: one message serves
    // both kinds of holder.
    auto second = get_ffdc(true);
    EXPECT_EQ(second.status.message, "An installation process is running");
    EXPECT_EQ(second.return_value.u, 1u);
    // The one request is that of the first collection, since the second was refused before it sent
    // any.
    EXPECT_EQ(oem_requests(0x49), 1);

    // Changes the answer of the running simulator from 2 to 1, which lets the generation end. If
    // this failed, wait_job would only run into its time limit, so the test stops here.
    ASSERT_TRUE(sim->control_ok(R"({"cmd": "set", "key": "ffdc.statuses", "value": [1]})"));
    auto end = wait_job(job_id(job));
    EXPECT_EQ(end.code, 0);
    EXPECT_EQ(end.state, 7);
    EXPECT_TRUE(root.exists(payload)) << "no installation ran";
    expect_clean();
}

TEST_F(Slot, OfTwoCollectionsAskedTogetherExactlyOneRuns)
{
    boot(
        R"({"controller": "QBXv1", "nodes": [{"qbx_ip": "@IP0@", "ffdc": {"http": {"port": 80}}}]})");
    constexpr int callers = 2;
    std::atomic<bool> go{false};
    std::vector<cimhost::MethodResult> results(callers);
    std::vector<std::thread> threads;
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock. The index is captured by value because the loop goes on changing i.
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            // Holds back a thread that starts early until both have been created. It spins and
            // does not sleep, so that the two calls come as close together as possible.
            while (!go.load()) {
            }
            results[i] = get_ffdc(false);
        });
    go = true;
    for (auto &t : threads)
        t.join();
    // An answer that is neither a started job nor the exact refusal counts for neither side. Two
    // started jobs would give 2 and 0, one job and some other error 1 and 0, and both fail.
    int started = 0, refused = 0;
    std::string id;
    for (auto &r : results) {
        if (r.return_value.u == 4096u) {
            ++started;
            id = job_id(r);
        } else if (r.status.message == "An installation process is running" &&
                   r.return_value.u == 1u) {
            ++refused;
        }
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(refused, 1);
    // wait_job takes the job number from the id, so an empty id must not reach it.
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(wait_job(id).code, 0);
    EXPECT_EQ(oem_requests(0x49), 1);
    EXPECT_EQ(folder().size(), 1u);
    expect_clean();
}

} // namespace
