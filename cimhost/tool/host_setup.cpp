/*
 * Collects MOF and registration file names and loads them into a new Host. The defaults come
 * either from a class repository, which brings its own schema, or from the layout's folders; files
 * and folders named by the caller are appended after them. The Host is made only once both lists
 * are complete, and a failure on the way gives a null pointer with the reason in the caller's
 * string.
 */
#include "host_setup.h"

#include "layout.h"
#include "repository.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace cimhost::cli {
namespace {

// A named file, or every file with the extension in a named folder.
bool add_named(const std::string &name, const std::string &ext, std::vector<std::string> *out,
               std::string *why)
{
    std::error_code ec;
    if (fs::is_directory(name, ec)) {
        // A folder without matching files adds nothing and still succeeds; a file named directly
        // is taken whatever its extension.
        auto files = files_in(name, ext);
        out->insert(out->end(), files.begin(), files.end());
        return true;
    }
    if (!fs::exists(name, ec)) {
        *why = "cannot read " + name + ": no such file or folder";
        return false;
    }
    out->push_back(name);
    return true;
}

} // namespace

std::unique_ptr<Host> make_host(const HostFiles &f, std::string *why)
{
    // An empty root leaves an inherited FWUPDATE_ROOT in force; a given one replaces it for the
    // whole process.
    if (!f.root.empty())
        setenv("FWUPDATE_ROOT", f.root.c_str(), 1);
    const Layout &l = layout();
    std::vector<std::string> mof;
    std::vector<std::string> reg;
    const std::string repository = f.repository.empty() ? l.repository_dir : f.repository;
    if (f.defaults && !repository.empty()) {
        // The repository holds the schema it was checked with.
        if (!repository_files(repository, &mof, &reg, why))
            return nullptr;
    } else {
        // Reached with the defaults off or with no repository, as in the build tree. The schema is
        // read either way, the provider folders only with the defaults on.
        mof = files_in(f.schema_dir.empty() ? fs::path(l.schema_dir) : fs::path(f.schema_dir),
                       ".mof");
        if (f.defaults)
            for (const auto &dir : l.provider_file_dirs) {
                auto m = files_in(dir, ".mof");
                mof.insert(mof.end(), m.begin(), m.end());
                auto r = files_in(dir, ".reg");
                reg.insert(reg.end(), r.begin(), r.end());
            }
    }
    for (const auto &m : f.mof)
        if (!add_named(m, ".mof", &mof, why))
            return nullptr;
    for (const auto &r : f.reg)
        if (!add_named(r, ".reg", &reg, why))
            return nullptr;
    HostOptions ho;
    ho.provider_dir = f.provider_dir.empty() ? l.provider_dir : f.provider_dir;
    ho.esx_data_file = f.esx_data.empty() ? l.esx_data : f.esx_data;
    auto host = std::make_unique<Host>(ho);
    Status st = host->load_mof(mof);
    if (st.ok())
        st = host->load_registrations(reg);
    if (!st.ok()) {
        *why = st.message;
        return nullptr;
    }
    return host;
}

} // namespace cimhost::cli
