// The request record of one installation (an FFDC job uses it with only jobid set).
#pragma once

#include <cstdint>

inline constexpr int UPDATE_PATH_SIZE = 256;

struct fw_update_thread_arg {
    int jobid;                   // job number; 0 for a synchronous run
    char path[UPDATE_PATH_SIZE]; // local path of the firmware payload
    uint8_t update_operation;    // 0..3, read by the update driver
    uint8_t reboot_option;       // 0 or 1, read by the update driver
};
