// The provider loaded by the host with the job provider beside it, the payload in place, and
// the waits of a job on a tiny time scale: what the method dispatch tests share.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "provider_fixture.h"

namespace dispatch_fixture {

class Dispatch : public ProviderTest {
protected:
    void SetUp() override
    {
        // Runs that get as far as the in-band network find no configurator: its wait ends
        // at once on this scale.
        setenv("FWUPDATE_TIME_SCALE", "0.0005", 1);
        start();
        root.write("/var/tmp/filestore/fw.bin", "payload");
    }
    void TearDown() override
    {
        ProviderTest::TearDown();
        unsetenv("FWUPDATE_TIME_SCALE");
    }

    // Waits (bounded) until the FFDC job has written its final status and its thread has
    // given the job slot back.
    void wait_ffdc_job(const std::string &id)
    {
        const std::string file = "/tmp/sfcb/" + std::to_string(job_number(id)) + ".getFFDCstat";
        for (int i = 0; i < 1000; ++i) {
            int code = status_code(file);
            if (code == 0 || code == 3) {
                auto rep = host->unload_provider("FirmwareUpdate");
                if (rep.unloaded) {
                    ASSERT_TRUE(host->load_provider("FirmwareUpdate").ok());
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "FFDC job " << id << " did not end";
    }

    // No status file of any job was written.
    bool no_status_files() const { return fwtest::no_job_files(root.real("/tmp/sfcb")); }
};

} // namespace dispatch_fixture
