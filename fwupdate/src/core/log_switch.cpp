#include "core/log_switch.h"

#include <fcntl.h>
#include <unistd.h>

#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"

int TurnOnLogFlag() noexcept
{
    try {
        // The flag lives in /tmp: a planted link must not make us truncate another file, nor
        // a planted FIFO hold the call.
        fw::unique_fd fd = fw::open_regular_file(FW_LOG_FLAG_PATH, O_WRONLY | O_CREAT | O_TRUNC);
        fw_log_flag_changed();
        if (!fd.valid()) {
            fw_log(FW_ERROR, "TurnOnLogFlag:can not open file %s\n", FW_LOG_FLAG_PATH);
            return 1;
        }
        return 0;
    } catch (...) {
        return 1;
    }
}

int TurnOffLogFlag() noexcept
{
    try {
        int gone = unlink(fw::host_path(FW_LOG_FLAG_PATH).c_str());
        fw_log_flag_changed();
        if (gone != 0) {
            fw_log(FW_ERROR, "TurnOffLogFlag:can not delete file %s\n", FW_LOG_FLAG_PATH);
            return 1;
        }
        // The flag is gone, so these go through the ordinary flag test and normally write
        // nothing; another process may have raised the flag again meanwhile.
        fw_log(FW_DEBUG, "TurnOffLogFlag:deleted file %s\n", FW_LOG_FLAG_PATH);
        if (unlink(fw::host_path(FW_LOG_FILE_PATH).c_str()) != 0)
            fw_log(FW_ERROR, "TurnOffLogFlag:can not delete file %s\n", FW_LOG_FILE_PATH);
        else
            fw_log(FW_DEBUG, "TurnOffLogFlag:deleted file %s\n", FW_LOG_FILE_PATH);
        return 0;
    } catch (...) {
        return 0;
    }
}
