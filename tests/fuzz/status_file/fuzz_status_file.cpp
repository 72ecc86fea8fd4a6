// The job provider's questions: an InstanceID of any text, and whatever lies in the job's
// status file, read back into buffers of every size the caller may give.
//
// Input: byte 0 the length of the InstanceID, byte 1 the size of the caller's text buffer, then
// the InstanceID, then the status file's bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "../sandbox.h"
#include "jobs/status_store.h"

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
    size_t id_len = std::min<size_t>(data[0], size - 2);
    int text_size = 1 + data[1] % 64;
    std::string id(reinterpret_cast<const char *>(data + 2), id_len);
    id = id.c_str(); // the job provider hands over a terminated text
    const uint8_t *content = data + 2 + id_len;
    size_t content_len = size - 2 - id_len;

    int number = -1;
    const bool has_number = job_number_of(id.c_str(), &number);
    if (has_number != (id.find('-') != std::string::npos))
        std::abort();
    if (has_number) {
        char path[STATUS_PATH_SIZE];
        flashstat_path(path, sizeof path, number);
        fwfuzz::put(path, content, content_len);
        ffdcstat_path(path, sizeof path, number);
        fwfuzz::put(path, content, content_len);
    }
    using status_fn = int (*)(char *, int *, char *, int);
    for (status_fn fn : {GetFirmwareStatus, GetFFDCStatus}) {
        std::unique_ptr<char[]> text(new char[text_size]);
        memset(text.get(), 'X', text_size);
        int state = -1;
        std::string id_copy = id;
        int rc = fn(id_copy.data(), &state, text.get(), text_size);
        if (rc == 0) {
            if (!has_number || content_len == 0)
                std::abort(); // a state from nowhere
            if (state != 4 && state != 7 && state != 10)
                std::abort();
            fwfuzz::check_terminated(text.get(), text_size);
        } else if (rc != 1 || state != -1) {
            std::abort();
        }
    }
    std::string id_copy = id;
    (void)FwUpdateStatusCleanup(id_copy.data());
    (void)GetFFDCStatusCleanup(id_copy.data());
    return 0;
}
