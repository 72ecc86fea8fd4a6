#include "repository.h"

#include "layout.h"

#include <cimhost/class_repo.h>
#include <cimhost/host.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace fs = std::filesystem;

namespace cimhost::cli {
namespace {

// Serves twice: build_repository compares its text to see whether sources changed, and
// repository_files takes its presence as the sign of a repository.
constexpr const char *kSourcesFile = "sources";

struct Sources {
    std::vector<std::string> schema, mof, reg;
    // The order is fixed, as the manifest is written from this list and compared as plain text.
    std::vector<std::string> all() const
    {
        std::vector<std::string> a = schema;
        a.insert(a.end(), mof.begin(), mof.end());
        a.insert(a.end(), reg.begin(), reg.end());
        return a;
    }
};

Sources scan(const RepositorySources &s)
{
    // A missing mof or reg staging folder gives an empty list, not an error.
    return {files_in(s.schema_dir, ".mof"), files_in(fs::path(s.stage_dir) / "mof", ".mof"),
            files_in(fs::path(s.stage_dir) / "reg", ".reg")};
}

// One line per source: size, modification time and path; any change makes another text.
std::string manifest(const Sources &src)
{
    std::ostringstream out;
    for (const auto &f : src.all()) {
        struct stat st {};
        if (::stat(f.c_str(), &st) != 0)
            continue;
        // The nanoseconds are not zero-padded: 5 ns after second 100 prints as 100.5. That is
        // enough here, since the text is only compared for equality and not read back as a time.
        out << st.st_size << " " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " " << f
            << "\n";
    }
    return out.str();
}

std::string read_text(const fs::path &p)
{
    // A missing or unreadable file gives empty text, so a target without a manifest differs from
    // any non-empty one and is rebuilt.
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every file parses, every registered class is declared, no provider is in two groups.
bool check(const Sources &src, size_t *classes, size_t *registrations, std::string *why)
{
    HostOptions ho;
    ho.builtin_esx = false;
    ho.builtin_interop = false;
    Host host(ho);
    std::vector<std::string> mof = src.schema;
    mof.insert(mof.end(), src.mof.begin(), src.mof.end());
    Status st = host.load_mof(mof);
    if (st.ok())
        st = host.load_registrations(src.reg);
    if (!st.ok()) {
        *why = st.message;
        return false;
    }
    for (const auto &r : host.registrations())
        if (!host.classes().find_class(r.class_name)) {
            *why = r.file + ":" + std::to_string(r.line) + ": class " + r.class_name +
                   " is registered but declared in no MOF file";
            return false;
        }
    *classes = host.classes().class_names().size();
    *registrations = host.registrations().size();
    return true;
}

// Each staged provider library that is not where the server will look for it.
void warn_missing_libraries(const Sources &src)
{
    // An empty folder means the host's default location, which is not known here, so there is
    // nothing to look in.
    const std::string &dir = layout().provider_dir;
    if (dir.empty())
        return;
    std::vector<Registration> regs;
    for (const auto &f : src.reg)
        parse_registration_file(f, &regs);
    // Several classes can be registered from one library; remembering the paths gives one warning
    // per library. A missing library does not fail the build.
    std::vector<std::string> told;
    for (const auto &r : regs) {
        std::string lib = dir + "/lib" + r.location + ".so";
        if (std::find(told.begin(), told.end(), lib) != told.end() || fs::exists(lib))
            continue;
        told.push_back(lib);
        std::cerr << "cimhost repository: warning: provider " << r.provider << " (" << r.file
                  << ") needs " << lib << ", which is not there\n";
    }
}

bool copy_into(const std::vector<std::string> &files, const fs::path &dir, std::string *why)
{
    std::error_code ec;
    fs::create_directory(dir, ec);
    if (ec) {
        *why = "cannot make " + dir.string() + ": " + ec.message();
        return false;
    }
    // Set explicitly because the umask may have narrowed the mode at creation; the same holds for
    // the files below.
    fs::permissions(dir, fs::perms(0755), ec);
    for (const auto &f : files) {
        // Only the file name is kept. Each list comes from a single folder, so two of its files
        // cannot land on the same name.
        fs::path to = dir / fs::path(f).filename();
        if (!fs::copy_file(f, to, fs::copy_options::overwrite_existing, ec)) {
            *why = "cannot copy " + f + " to " + to.string() + ": " + ec.message();
            return false;
        }
        fs::permissions(to, fs::perms(0644), ec);
    }
    return true;
}

// Holds the lock of the repository's folder: one build at a time (a package's maintainer
// script and the service's start may meet).
class BuildLock {
public:
    // O_CLOEXEC keeps an executed child from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW makes the open fail when the path is a symbolic link.
    explicit BuildLock(const std::string &path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600))
    {
        if (fd_ >= 0)
            ::flock(fd_, LOCK_EX);
    }
    // Closing the descriptor releases the lock. The lock file itself stays: if it were removed, a
    // waiter on the old file and a newcomer creating a new one could both hold a lock.
    ~BuildLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time and end the lock early.
    BuildLock(const BuildLock &) = delete;
    BuildLock &operator=(const BuildLock &) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

// Removes a folder when the build does not get to hand it over.
struct RemoveOnExit {
    fs::path dir;
    // After an exchange this path holds the old repository, which is thus deleted here; after a
    // plain rename the path no longer exists and nothing is removed.
    ~RemoveOnExit()
    {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

} // namespace

// Every outcome, success or failure, leaves its text in the report.
RepositoryBuild build_repository(const RepositorySources &sources, const std::string &dir,
                                 bool if_needed, std::string *report)
{
    const fs::path target = fs::path(dir).lexically_normal();
    const fs::path parent = target.parent_path();
    const std::string name = target.filename().string();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
        *report = "cannot make " + parent.string() + ": " + ec.message();
        return RepositoryBuild::failed;
    }
    // For a target /v/repo the lock is /v/.repo.lock, beside the folder because the folder itself
    // gets swapped. It is taken before the scan, so a second build waits and can then find the
    // first one's result up to date.
    BuildLock lock((parent / ("." + name + ".lock")).string());
    if (!lock.held()) {
        *report = "cannot lock " + (parent / ("." + name + ".lock")).string() + ": " +
                  std::strerror(errno);
        return RepositoryBuild::failed;
    }
    // Without this test a missing schema folder would scan as an empty list.
    if (!fs::is_directory(sources.schema_dir, ec)) {
        *report = "no schema folder " + sources.schema_dir;
        return RepositoryBuild::failed;
    }
    const Sources src = scan(sources);
    // Taken before the files are checked and copied: a source that changes during the build no
    // longer matches this text, so the next build with if_needed runs again.
    const std::string wanted = manifest(src);
    if (if_needed && fs::is_directory(target, ec) && read_text(target / kSourcesFile) == wanted) {
        *report = target.string() + " is up to date";
        return RepositoryBuild::up_to_date;
    }
    size_t classes = 0, registrations = 0;
    std::string why;
    if (!check(src, &classes, &registrations, &why)) {
        *report = why + "; " + target.string() + " is left as it was";
        return RepositoryBuild::failed;
    }
    warn_missing_libraries(src);

    // The folder is made beside the target because a rename works only within one file system.
    // mkdtemp replaces the X characters in place, so the string then holds the real path.
    std::string tmpl = (parent / ("." + name + ".new-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) {
        *report = "cannot make a folder beside " + target.string() + ": " + std::strerror(errno);
        return RepositoryBuild::failed;
    }
    // Declared after the lock and so destroyed before it: the removal still happens under the
    // lock.
    RemoveOnExit cleanup{tmpl};
    const fs::path fresh = tmpl;
    // mkdtemp creates the folder for its owner alone; other users must be able to read the
    // finished repository.
    fs::permissions(fresh, fs::perms(0755), ec);
    if (!copy_into(src.schema, fresh / "schema", &why) ||
        !copy_into(src.mof, fresh / "mof", &why) || !copy_into(src.reg, fresh / "reg", &why)) {
        *report = why + "; " + target.string() + " is left as it was";
        return RepositoryBuild::failed;
    }
    {
        std::ofstream out(fresh / kSourcesFile, std::ios::binary);
        out << wanted;
        // The flush brings a write error, such as a full disk, to light before the swap.
        if (!out.flush()) {
            *report = "cannot write " + (fresh / kSourcesFile).string();
            return RepositoryBuild::failed;
        }
    }
    fs::permissions(fresh / kSourcesFile, fs::perms(0644), ec);
    // One step: readers see the old repository or the new one, never a mixture.
    if (fs::exists(fs::symlink_status(target, ec))) {
        // An exchange needs both paths to exist, hence the separate rename for a first build. The
        // existence test does not follow links, so a dangling link at the target also counts as
        // present.
        if (renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
            *report = "cannot replace " + target.string() + ": " + std::strerror(errno);
            return RepositoryBuild::failed;
        }
    } else if (::rename(fresh.c_str(), target.c_str()) != 0) {
        *report = "cannot make " + target.string() + ": " + std::strerror(errno);
        return RepositoryBuild::failed;
    }
    *report = "built " + target.string() + " from " + std::to_string(src.all().size()) +
              " files: " + std::to_string(classes) + " classes, " + std::to_string(registrations) +
              " registrations";
    return RepositoryBuild::built;
}

std::vector<std::string> files_in(const fs::path &dir, const std::string &ext)
{
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return out;
    // Subfolders are not entered, and the extension must match exactly with its dot: "a.MOF" is
    // not found for ".mof".
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ext && e.is_regular_file(ec))
            out.push_back(e.path().string());
    // Directory order is unspecified; sorting gives the same manifest for unchanged sources and a
    // stable load order.
    std::sort(out.begin(), out.end());
    return out;
}

bool repository_files(const std::string &dir, std::vector<std::string> *mof,
                      std::vector<std::string> *reg, std::string *why)
{
    std::error_code ec;
    // Needed because files_in returns an empty list for a missing folder, which would pass as a
    // repository without classes.
    if (!fs::is_regular_file(fs::path(dir) / kSourcesFile, ec)) {
        *why = "no class repository at " + dir + " (build it with: cimhost repository)";
        return false;
    }
    // Schema first, then the providers' MOF, the same order in which check loaded them.
    for (const char *part : {"schema", "mof"}) {
        auto f = files_in(fs::path(dir) / part, ".mof");
        mof->insert(mof->end(), f.begin(), f.end());
    }
    auto r = files_in(fs::path(dir) / "reg", ".reg");
    reg->insert(reg->end(), r.begin(), r.end());
    return true;
}

namespace {

const char *repository_usage()
{
    return "usage: cimhost repository [--if-needed] [--schema DIR] [--stage DIR] "
           "[--repository DIR]\n"
           "  builds the class repository from the schema and the staging folder (mof/*.mof,\n"
           "  reg/*.reg); a file with an error leaves the repository as it was\n"
           "  --if-needed        only when the sources changed since the last build\n"
           "  --schema DIR       CIM schema MOF folder\n"
           "  --stage DIR        staging folder\n"
           "  --repository DIR   the repository folder\n"
           "exit: 0 built or up to date, 1 a source file has an error (the repository stays as "
           "it was), 2 bad command line\n";
}

} // namespace

int repository_main(int argc, char **argv)
{
    const Layout &l = layout();
    RepositorySources src{l.schema_dir, l.stage_dir};
    std::string dir = l.repository_dir;
    bool if_needed = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A null dest marks an option that takes no value or is unknown. With "--stage" as the
        // last argument dest is set but no value follows, so the message says that a value is
        // missing.
        std::string *dest = a == "--schema"       ? &src.schema_dir
                            : a == "--stage"      ? &src.stage_dir
                            : a == "--repository" ? &dir
                                                  : nullptr;
        if (a == "-h" || a == "--help") {
            std::cout << repository_usage();
            return 0;
        } else if (a == "--if-needed") {
            if_needed = true;
        } else if (dest && i + 1 < argc) {
            *dest = argv[++i];
        } else {
            std::cerr << "cimhost repository: "
                      << (dest ? "option " + a + " needs a value" : "unknown option " + a) << "\n"
                      << repository_usage();
            return 2;
        }
    }
    // The installed layout fills both in; the build tree's leaves them empty, so there both
    // options are required.
    if (src.stage_dir.empty() || dir.empty()) {
        std::cerr << "cimhost repository: this cimhost is the build tree's, which has no "
                     "staging folder: give --stage and --repository\n";
        return 2;
    }
    std::string report;
    RepositoryBuild b = build_repository(src, dir, if_needed, &report);
    // An up-to-date repository counts as success and exits 0 like a fresh build; a failed build
    // exits 1, a usage error 2.
    if (b == RepositoryBuild::failed) {
        std::cerr << "cimhost repository: " << report << "\n";
        return 1;
    }
    std::cout << "cimhost repository: " << report << "\n";
    return 0;
}

} // namespace cimhost::cli
