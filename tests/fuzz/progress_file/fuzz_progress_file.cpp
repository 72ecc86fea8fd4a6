// The job provider reading a job's progress file: whatever lies in it, and whatever status
// text the job shows, PercentComplete stays within 0..99 while running and never falls.
//
// Input: byte 0 the stage code of the status text, byte 1 the previous PercentComplete, then
// the progress file's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../sandbox.h"
#include "ZYL_ConcreteJobInterface.h"
#include "job_progress_file.h"
#include "job_registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    fwfuzz::sandbox();
    static const bool dir_made = [] {
        std::filesystem::create_directories(fwfuzz::sandbox() + "/tmp/sfcb");
        std::filesystem::permissions(fwfuzz::sandbox() + "/tmp/sfcb", std::filesystem::perms(0755));
        return true;
    }();
    (void)dir_made;
    const int stage = data[0];
    const unsigned previous = data[1] % 100;
    const uint8_t *content = data + 2;
    const size_t content_len = size - 2;
    char path[256];
    job_progress_path(path, sizeof path, 5);
    fwfuzz::put(path, content, content_len);

    auto share = concretejob::read_job_progress("ZYL:FirmwareUpdate-5");
    if (share) {
        // Only a whole record is taken, and it reads back as the same bytes.
        char again[JOB_PROGRESS_RECORD_SIZE + 1];
        if (content_len != JOB_PROGRESS_RECORD_SIZE || share->percent < 0 || share->percent > 100 ||
            !encode_job_progress(share->stage, share->percent, again) ||
            memcmp(again, content, JOB_PROGRESS_RECORD_SIZE) != 0)
            std::abort();
    }
    char text[32];
    snprintf(text, sizeof text, "0x%x|stage", stage);
    const unsigned p = concretejob::progress_of(JOB_RUNNING, text, previous, share);
    if (p < previous || p > 99)
        std::abort();
    return 0;
}
