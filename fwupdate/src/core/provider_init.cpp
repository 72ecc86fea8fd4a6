#include "provider_init.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "active_lock.h"
#include "cim/broker.h"
#include "debug_log.h"
#include "host_paths.h"
#include "jobs/interrupted_jobs.h"
#include "jobs/status_store.h"
#include "multinode.h"
#include "update/update_driver.h"
#include "util_nic_check.h"

namespace {

void discover_topology(multinode_info *nodes)
{
    if (setup_multinode(nodes) != 0)
        return;
    if (nodes->partition_node_count != 0 &&
        nodes->partition_node_count != nodes->complex_node_count)
        partitionNotEQcomplex = 1;
}

void make_status_dir()
{
    switch (status_directory_state()) {
    case status_dir_state::usable: return;
    case status_dir_state::not_a_directory:
        // Planted by someone else before us: the status store refuses to use it.
        fw_log_text(FW_ERROR, "Fwupdate : /tmp/sfcb is not a directory, job status is not kept");
        return;
    case status_dir_state::not_ours:
        fw_log_text(FW_ERROR,
                    "Fwupdate : /tmp/sfcb is open to other users, job status is not kept");
        return;
    case status_dir_state::missing: break;
    }
    // Factories may run on several broker threads at once: another start-up creating the
    // directory first is no failure. No one but us may write into it.
    std::string dir = fw::host_path(STATUS_DIR_PATH);
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
        fw_log_text(FW_ERROR, "Fwupdate : Fwupdate mkdir /tmp/sfcb failed");
}

} // namespace

extern "C" void FirmwareUpdateInit() noexcept
{
    try {
        fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInit enter.");
        release_all_active_locks(FILESTORE_DIR, UPDATE_LOCK_ID);
        // A job left at a running stage by a process that died is reported, never left
        // running for ever.
        recover_interrupted_jobs();

        multinode_info nodes;
        memset(&nodes, 0, sizeof nodes);
        discover_topology(&nodes);

        if (InitializeTable(&table) != 0) {
            fw_log_text(FW_ERROR, "Fwupdate : FirmwareUpdateInit InitializeTable fail.");
            clean_parsed_complex(&nodes);
            return;
        }
        clean_parsed_complex(&nodes);
        make_status_dir();
        fw_log_text(FW_DEBUG, "Fwupdate :  FirmwareUpdateInit exit.");
    } catch (...) {
    }
}
