// The host both the tool and the server start from: the schema subset and the providers' MOF
// and registration files (unless left out), and any further files named. The providers'
// files are the class repository's for the installed cimhost, the tree's for the tree's.
#pragma once

#include <cimhost/host.h>

#include <memory>
#include <string>
#include <vector>

namespace cimhost::cli {

struct HostFiles {
    std::string schema_dir;       // empty: the layout's schema subset
    std::vector<std::string> mof; // files or folders, added to the defaults
    std::vector<std::string> reg;
    bool defaults = true; // the providers' files (the repository's, or the tree's)
    // The class repository read for the defaults (schema included); empty: the layout's.
    std::string repository;
    std::string provider_dir; // empty: the layout's
    std::string esx_data;     // empty: the layout's
    std::string root;         // FWUPDATE_ROOT of the providers
};

// Sets the root, reads every file. Null with the reason on an unreadable or malformed file.
std::unique_ptr<Host> make_host(const HostFiles &files, std::string *why);

} // namespace cimhost::cli
