// Teardown, the questions before an activation, the activation itself and the activation of a
// whole table, on a virtual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "clock.h"
#include "fake_flash.h"
#include "activation.h"

namespace {

using namespace fakeflash;

constexpr unsigned int H = 0x1A2B0001;

// The fake flash manager holds on to the BMC and the sandbox, so both are declared before it and
// destroyed after it.
class Activation : public ::testing::Test {
protected:
    bool mapping_exists() const
    {
        struct stat st;
        return stat(root.real("/etc/cim/zyl/nodemapping").c_str(), &st) == 0;
    }
    fwtest::SandboxRoot root{fwtest::device_folder};
    fwtest::FakeBmc bmc;
    FakeFlash flash{bmc, root};
    fw::clock::ScopedVirtualClock clock;
    char fw[5] = "qbx2";
};

// Teardown sends cancel, close and destroy in that order, with 10 s after each of the first two. A
// refusal does not stop it: it costs a further 60 s and the next step still runs, so the
// connection is closed either way.
TEST_F(Activation, TeardownTakesTwentySecondsOrMoreWhenRefused)
{
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    unsigned int h = H;
    flash_disconnect(&h);
    // The handle is passed by address so that the caller's copy is invalidated too.
    EXPECT_EQ(h, QBX_FLASH_NO_HANDLE);
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(flash.opcodes,
              (std::vector<int>{cancel_transaction, close_transaction, destroy_transaction}));
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<double>{10, 10}));

    // A second virtual clock starts with an empty list, which keeps the first teardown's pauses
    // out of the next comparison.
    fw::clock::ScopedVirtualClock refused_clock;
    flash.refused = {cancel_transaction, close_transaction};
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    h = H;
    flash_disconnect(&h);
    EXPECT_EQ(seconds_of(refused_clock->sleeps()), (std::vector<double>{10, 60, 10, 60}));
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(bmc.open_fds(), 0);
}

TEST_F(Activation, RebootQuestions)
{
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    // Only the exact lower-case "yes" asks for a reboot; "YES" and an empty value count as no. A
    // missing field is different and gives -2.
    for (auto [answer, needed] : {std::pair{"yes", 1}, {"YES", 0}, {"no", 0}, {"", 0}}) {
        flash.info = {{"reset_required", answer}};
        EXPECT_EQ(firmware_reboot_needed(H), needed) << answer;
    }
    flash.info = {};
    EXPECT_EQ(firmware_reboot_needed(H), -2);

    // Zero, an empty value and text that is no number all fall back to 360 s, as does a missing
    // field.
    for (auto [answer, delay] : {std::pair{"45", 45}, {"0", 360}, {"", 360}, {"soon", 360}}) {
        flash.info = {{"reset_delay", answer}};
        EXPECT_EQ(firmware_reboot_delay(H, fw), delay) << answer;
    }
    flash.info = {};
    EXPECT_EQ(firmware_reboot_delay(H, fw), 360);
    disconnect_kcs();

    // A manager that fails the ready wait: the transaction is ended, the caller's handle kept.
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    flash.statuses = {Status{error}};
    flash.info = {{"reset_delay", "45"}};
    flash.opcodes.clear();
    unsigned int h = H;
    EXPECT_EQ(firmware_reboot_delay(h, fw), 360);
    // The delay query takes the handle by value, so it can end the transaction but cannot mark the
    // caller's handle as gone. Here the handle still holds its old value while the connection is
    // already closed.
    EXPECT_EQ(h, H);
    EXPECT_EQ(kcs_fd, -1);
    EXPECT_EQ(flash.count(destroy_transaction), 1);
    // The ready wait comes first, so after its failure the delay is never asked for.
    EXPECT_EQ(flash.count(get_information), 0);
}

// The mapping file is removed before the ready wait and the activate request, so it is gone on
// success, on a refusal (-2) and on a failed wait (-4).
TEST_F(Activation, ActivationRemovesTheMappingWhateverItsOutcome)
{
    ASSERT_EQ(connect_kcs("/dev/ipmi0"), 0);
    root.touch("/etc/cim/zyl/nodemapping");
    EXPECT_EQ(_activate_firmware(H, fw), 0);
    EXPECT_EQ(flash.count(activate), 1);
    EXPECT_FALSE(mapping_exists());
    // A successful activation leaves the connection open; closing it is the caller's task.
    EXPECT_GE(kcs_fd, 0);

    root.touch("/etc/cim/zyl/nodemapping");
    flash.refused = {activate};
    EXPECT_EQ(_activate_firmware(H, fw), -2);
    EXPECT_FALSE(mapping_exists());

    // The ready wait failed: no activate request; the file was already gone.
    flash.refused = {};
    flash.statuses = {Status{error}};
    flash.opcodes.clear();
    EXPECT_EQ(_activate_firmware(H, fw), -4);
    EXPECT_EQ(flash.count(activate), 0);
    disconnect_kcs();
    std::string log = root.log();
    EXPECT_NE(log.find(" DEBUG Fwupdate : _activate_firmware  enter \n"), std::string::npos);
    EXPECT_NE(log.find(" DEBUG Fwupdate : _activate_firmware  out \n"), std::string::npos);
    // This line comes from the third call, which found no file to delete and carried on all the
    // same.
    EXPECT_NE(log.find(" ERROR can not delete file /etc/cim/zyl/nodemapping when active qbx\n\n"),
              std::string::npos);
}

// Adds a table with one node whose device is the one the fake manager answers on.
class ActivateTable : public Activation {
protected:
    void SetUp() override
    {
        ASSERT_EQ(InitializeTable(&t), 0);
        t.nodeNumber = 1;
        snprintf(t.records[0].DevPath, MAPPING_FIELD_SIZE, "/dev/ipmi0");
        snprintf(t.records[0].QBXIP, MAPPING_FIELD_SIZE, "127.0.0.1");
    }
    MappingTable t{};
};

TEST_F(ActivateTable, OneNodeActivatesTearsDownAndWaitsForTheRestart)
{
    flash.info = {{"reset_delay", "45"}};
    flash.pings_down_after_activate = 2;
    // Only the first entry belongs to a node of the table; the others start without a handle.
    unsigned int handles[4] = {H, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE};
    EXPECT_EQ(activate_firmwares(handles, fw, &t), 0);
    EXPECT_EQ(flash.count(activate), 1);
    EXPECT_EQ(handles[0], QBX_FLASH_NO_HANDLE);
    EXPECT_EQ(kcs_fd, -1);
    // 100 ms after the open, the teardown, then down at once: the start-up wait with the
    // settling pause.
    EXPECT_EQ(seconds_of(clock->sleeps()), (std::vector<double>{0.1, 10, 10, 120, 600}));
    EXPECT_EQ(bmc.open_fds(), 0);
}

TEST_F(ActivateTable, ARefusedActivationIsTriedSixTimesAndStillTornDown)
{
    flash.refused = {activate};
    unsigned int handles[4] = {H, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE};
    // The -2 of the refused activation is passed on as the result, even though the teardown after
    // it succeeds.
    EXPECT_EQ(activate_firmwares(handles, fw, &t), -2);
    EXPECT_EQ(flash.count(activate), 6);
    EXPECT_EQ(flash.count(destroy_transaction), 1);
    // No ping is sent, because the wait for a restart makes sense only after an accepted
    // activation.
    EXPECT_EQ(flash.pings, 0);
    EXPECT_EQ(kcs_fd, -1);
}

TEST_F(ActivateTable, AQbxThatNeverGoesDownIsWaitedForSixtyOnePasses)
{
    unsigned int handles[4] = {H, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE, QBX_FLASH_NO_HANDLE};
    // A QBX that keeps answering is not an error: once the passes are used up, the start-up check
    // decides, and its ping is answered, so the result is 0.
    EXPECT_EQ(activate_firmwares(handles, fw, &t), 0);
    // 61 answered pings with a second's pause each, then the start-up check's ping.
    EXPECT_EQ(flash.pings, 62);
}

} // namespace
