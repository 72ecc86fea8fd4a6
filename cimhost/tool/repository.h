// The class repository of an installed broker: the CIM schema and every staged provider's
// MOF and registration files, checked together and kept as one consistent set.
//
// Packages put their providers' files into the staging folder (<stage>/mof/*.mof,
// <stage>/reg/*.reg). `cimhost repository` reads the schema and the staging folder, checks
// that every file parses, that every registered class is declared and that no provider is
// put into two groups, and only then replaces the repository folder in one step:
//   <repository>/schema/*.mof   the schema files
//   <repository>/mof/*.mof      the staged classes
//   <repository>/reg/*.reg      the staged registrations
//   <repository>/sources        what it was built from (path, size, modification time)
// A staged file with an error leaves the repository as it was, so a broken package never
// takes the classes of the others away. The server and the tool read the repository only.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace cimhost::cli {

struct RepositorySources {
    std::string schema_dir;
    std::string stage_dir;
};

enum class RepositoryBuild { built, up_to_date, failed };

// Builds the repository at `dir` from the sources. With `if_needed`, nothing is done when
// the repository exists and was built from the same files as they are now. `report` says
// what was done (or why not, with file and line, on failure).
RepositoryBuild build_repository(const RepositorySources &sources, const std::string &dir,
                                 bool if_needed, std::string *report);

// Every regular file with the extension `ext` in `dir`, sorted by name; nothing if the folder
// is missing.
std::vector<std::string> files_in(const std::filesystem::path &dir, const std::string &ext);

// The files of a built repository in the order they are read: the schema, then the staged
// classes, then the registrations. False with the reason when there is no repository.
bool repository_files(const std::string &dir, std::vector<std::string> *mof,
                      std::vector<std::string> *reg, std::string *why);

// "cimhost repository [options]": argv[0] is "repository". Returns the exit code.
int repository_main(int argc, char **argv);

} // namespace cimhost::cli
