#include "core/update_versions.h"

#include "debug_log.h"
#include "qbx/device_id.h"

namespace {

constexpr const char primary_device[] = "/dev/ipmi0";

std::string shown(const std::string &v)
{
    return v.empty() ? "unknown" : v;
}

bool running_stage(update_status s)
{
    return s >= STATUS_INITIALIZATION && s <= STATUS_REBOOTING;
}

} // namespace

std::vector<std::string> update_devices(const MappingTable &t)
{
    std::vector<std::string> out;
    if (t.nodeNumber > 1) {
        for (int k = 0; k < t.nodeNumber && k < MAPPING_MAX_NODES; ++k)
            out.emplace_back(t.records[k].DevPath != nullptr ? t.records[k].DevPath : "");
    } else {
        out.emplace_back(primary_device);
    }
    return out;
}

std::vector<std::string> read_versions(const std::vector<std::string> &devices, const char *when)
{
    std::vector<std::string> out;
    for (size_t k = 0; k < devices.size(); ++k) {
        qbx_device_id::read_result r = qbx_device_id::read(devices[k].c_str());
        if (r.ok) {
            out.push_back(qbx_device_id::version_text(r.id));
            fw_log(FW_DEBUG, "Fwupdate : firmware version %s the update, node %zu: %s", when, k,
                   out.back().c_str());
        } else {
            out.emplace_back();
            fw_log(FW_ERROR, "Fwupdate : firmware version %s the update, node %zu unknown: %s",
                   when, k, r.error.c_str());
        }
    }
    return out;
}

std::string versions_before_text(const std::vector<std::string> &before)
{
    std::string t = "Firmware version before the update:";
    for (size_t k = 0; k < before.size(); ++k) {
        t += k == 0 ? " " : "; ";
        if (before.size() > 1)
            t += "node " + std::to_string(k) + " ";
        t += shown(before[k]);
    }
    return t;
}

std::string versions_text(const std::vector<std::string> &before,
                          const std::vector<std::string> &after, bool succeeded)
{
    std::string t = "Firmware version:";
    for (size_t k = 0; k < before.size(); ++k) {
        const std::string a = k < after.size() ? after[k] : "";
        t += k == 0 ? " " : "; ";
        if (before.size() > 1)
            t += "node " + std::to_string(k) + " ";
        t += shown(before[k]) + " -> " + shown(a);
        if (succeeded && !before[k].empty() && before[k] == a) {
            t += " (unchanged)";
            fw_log(FW_WARNING,
                   "Fwupdate : node %zu still runs firmware %s after an update that reported "
                   "success",
                   k, a.c_str());
        }
    }
    return t;
}

void held_end_progress::report(update_status stage, int percent)
{
    if (running_stage(stage)) {
        next_.report(stage, percent);
        return;
    }
    held_ = true;
    end_ = stage;
}

void held_end_progress::release()
{
    if (held_)
        next_.stage(end_);
    held_ = false;
}
