// Where the tool finds the schema, the providers' classes and registrations, the provider
// libraries and the server's settings. Each executable is built with one layout: the build
// tree's (the tree's own files, for development, the tests and the demo) or the installed one
// (the package's paths).
#pragma once

#include <string>
#include <vector>

namespace cimhost::cli {

struct Layout {
    bool installed = false;
    // Installed: the folder the installation lives under, "" for "/", or R when the package
    // was unpacked under R (dpkg --root R). The installation's paths below, and the absolute
    // paths in its configuration file, are read under it.
    std::string install_root;
    std::string config_file;    // settings of serve; "" in the tree
    std::string schema_dir;     // the CIM schema subset
    std::string stage_dir;      // mof/ and reg/ of the installed providers; "" in the tree
    std::string repository_dir; // the class repository; "" in the tree, which has none
    std::string provider_dir;   // lib<location>.so; "" for the host's default (the build's)
    std::string esx_data;       // "" for the host's default
    // Tree only: the folders whose .mof and .reg files are the providers' defaults.
    std::vector<std::string> provider_file_dirs;

    // An absolute path of the installation, placed under install_root.
    std::string under_root(const std::string &path) const;
};

const Layout &layout();

} // namespace cimhost::cli
