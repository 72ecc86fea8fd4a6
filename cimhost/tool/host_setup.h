// The host both the tool and the server start from: the schema subset, the providers' MOF and
// registration files of the tree (unless left out), and any further files named.
#pragma once

#include <cimhost/host.h>

#include <memory>
#include <string>
#include <vector>

namespace cimhost::cli {

struct HostFiles {
    std::string schema_dir;       // empty: the shipped schema subset
    std::vector<std::string> mof; // files or folders, added to the defaults
    std::vector<std::string> reg;
    bool defaults = true; // the providers' files of the tree
    std::string provider_dir;
    std::string esx_data;
    std::string root; // FWUPDATE_ROOT of the providers
};

// Sets the root, reads every file. Null with the reason on an unreadable or malformed file.
std::unique_ptr<Host> make_host(const HostFiles &files, std::string *why);

} // namespace cimhost::cli
