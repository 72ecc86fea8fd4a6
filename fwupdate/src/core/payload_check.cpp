#include "payload_check.h"

#include <cstring>
#include <sys/stat.h>

#include "host_paths.h"
#include "push/image_source.h"
#include "update/payload_type.h"

bool payload_path_acceptable(const std::string &path)
{
    struct stat st;
    return path.size() <= MAX_PAYLOAD_PATH && lstat(fw::host_path(path).c_str(), &st) == 0;
}

payload_verdict check_payload(const std::string &path)
{
    payload_verdict v;
    if (path.size() > MAX_PAYLOAD_PATH) {
        v.reason = "the path is longer than 99 characters";
        return v;
    }
    if (!payload_path_acceptable(path)) {
        v.reason = "no file at the path";
        return v;
    }
    image_source image;
    if (image.open(path.c_str(), image_identity{}))
        v.size = static_cast<long long>(image.size());
    char buf[100] = {};
    std::strncpy(buf, path.c_str(), sizeof buf - 1);
    char type[256] = {};
    if (get_fw_type(buf, type) == 0)
        v.type = type;
    if (v.size < 0)
        v.reason = "not a regular file that can be read";
    else if (v.type.empty())
        v.reason = "no firmware type in the payload";
    else
        v.taken = true;
    return v;
}

std::string payload_report(const std::string &path, const payload_verdict &v)
{
    std::string r = "payload: " + path + "\n";
    r += "type: " + (v.type.empty() ? std::string("none") : v.type) + "\n";
    r +=
        "size: " + (v.size < 0 ? std::string("unknown") : std::to_string(v.size) + " bytes") + "\n";
    r += std::string("an update would take it: ") +
         (v.taken ? "yes (whether the QBX offers the type is the QBX's to say)"
                  : "no, " + v.reason) +
         "\n";
    return r;
}

// What `cimhost payload` calls: the report into `report` (terminated, cut to `size`); 0 when an
// update would take the payload, 1 when not, -1 for bad arguments.
extern "C" __attribute__((visibility("default"))) int
FirmwareUpdateCheckPayload(const char *path, char *report, int size) noexcept
{
    try {
        if (path == nullptr || report == nullptr || size < 1)
            return -1;
        const payload_verdict v = check_payload(path);
        const std::string text = payload_report(path, v);
        std::strncpy(report, text.c_str(), static_cast<size_t>(size) - 1);
        report[size - 1] = '\0';
        return v.taken ? 0 : 1;
    } catch (...) {
        return -1;
    }
}
