// What an update would decide about a payload before it reaches the QBX: the path rules of
// InstallFromURI, the image as a push opens it, and the firmware type the payload names. The
// method and the payload check (cimhost payload) use these same functions.
#pragma once

#include <string>

// The image push record holds the payload path in 100 bytes: longer paths cannot be served.
inline constexpr size_t MAX_PAYLOAD_PATH = 99;

// A local path InstallFromURI accepts: short enough, and something is there.
bool payload_path_acceptable(const std::string &path);

struct payload_verdict {
    bool taken = false;
    std::string type;    // the firmware type, "" when none was found
    long long size = -1; // the image's bytes, -1 when it cannot be opened as an image
    std::string reason;  // why it would not be taken
};

// Looks at the payload at a logical path (under the root seam), changing nothing. Whether the
// QBX offers the type is the QBX's to say and is not known here.
payload_verdict check_payload(const std::string &path);

// The verdict as the lines the payload check prints.
std::string payload_report(const std::string &path, const payload_verdict &v);
