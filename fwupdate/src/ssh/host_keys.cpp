/*
 * Keeps a known-hosts file of server keys and decides from it whether a login may go on. A check
 * takes the key from a session after its handshake, loads the file into the session's libssh2
 * collection, asks the library and corrects its answer for entries of other ports or key types; a
 * key with no entry is added and the file rewritten. Forgetting loads the file into an unconnected
 * session, deletes the host's entries and rewrites it. Both hold one mutex from load to save, so
 * that within the process neither overwrites the other's change.
 */
#include "ssh/host_keys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "debug_log.h"
#include "host_paths.h"
#include "owners.h"
#include "regular_file.h"
#include "ssh/fingerprint.h"

namespace {

// The SFTP push and the FFDC download may both look at the file.
std::mutex known_hosts_mutex;

// Port 22 gets the bare host, any other port the bracketed form: host h on port 115 becomes
// "[h]:115". New entries are stored under this name, so names_host_port must go on recognising it.
std::string entry_name(const char *host, int port)
{
    if (port == 22)
        return host;
    return "[" + std::string(host) + "]:" + std::to_string(port);
}

bool names_host_port(const char *name, const char *host, int port)
{
    if (name == nullptr)
        return false;
    std::string bracketed = "[" + std::string(host) + "]:" + std::to_string(port);
    return bracketed == name || (port == 22 && strcmp(name, host) == 0);
}

bool names_host(const char *name, const char *host)
{
    if (name == nullptr)
        return false;
    if (strcmp(name, host) == 0)
        return true;
    // The closing "]:" belongs to the prefix, so that a host whose name merely begins with this
    // one is not taken for it.
    std::string prefix = "[" + std::string(host) + "]:";
    return strncmp(name, prefix.c_str(), prefix.size()) == 0;
}

// Maps the type libssh2 reports for a session's key to the bits a known-hosts entry carries. 0
// means there is no such type, and check_qbx_host_key refuses the login on it.
int knownhost_key_type(int hostkey_type)
{
    switch (hostkey_type) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return 0;
    }
}

void load_known_hosts(LIBSSH2_KNOWNHOSTS *hosts)
{
    fw::unique_file f(fopen(fw::host_path(QBX_KNOWN_HOSTS_PATH).c_str(), "r"));
    if (!f)
        return;
    std::string text;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f.get())) > 0;)
        text.append(buf, n);
    read_known_hosts(hosts, text);
}

void make_parent_dirs(const std::string &path)
{
    // The search starts after the leading slash and ends with the last one: "/a/b/f" makes "/a",
    // then "/a/b", but not "f". Results are ignored, as a directory may exist already; a missing
    // one shows when the temporary file is opened.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        mkdir(path.substr(0, pos).c_str(), 0755);
}

// Rewrites the file through a temporary one, so that a crash never leaves it half written.
bool save_known_hosts(LIBSSH2_KNOWNHOSTS *hosts)
{
    std::string content;
    struct libssh2_knownhost *prev = nullptr, *cur = nullptr;
    while (libssh2_knownhost_get(hosts, &cur, prev) == 0) {
        std::vector<char> buf(16384);
        size_t out = 0;
        if (libssh2_knownhost_writeline(hosts, cur, buf.data(), buf.size(), &out,
                                        LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0)
            content.append(buf.data(), out);
        prev = cur;
    }

    std::string path = fw::host_path(QBX_KNOWN_HOSTS_PATH);
    // In the same directory, so that rename stays within one file system and replaces the old file
    // in one step.
    std::string tmp = path + ".new";
    make_parent_dirs(path);
    // The neighbour is created by name: nothing planted there (link, FIFO) is written into.
    fw::unique_fd fd =
        fw::open_regular_file_at(AT_FDCWD, tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd.valid())
        return false;
    size_t off = 0;
    bool ok = true;
    while (off < content.size()) {
        // write may take only part of the content; off keeps the place. A result of 0 counts as
        // failure, or the loop could spin.
        ssize_t w = write(fd.get(), content.data() + off, content.size() - off);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            ok = false;
            break;
        }
        off += static_cast<size_t>(w);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd.get()) != 0)
        ok = false;
    fd.reset();
    if (ok && rename(tmp.c_str(), path.c_str()) != 0)
        ok = false;
    if (!ok)
        unlink(tmp.c_str());
    return ok;
}

std::string stored_fingerprint(const struct libssh2_knownhost *known)
{
    if (known == nullptr || known->key == nullptr)
        return "(unknown)";
    auto raw = base64_decode(known->key);
    if (!raw)
        return "(unknown)";
    return sha256_fingerprint(raw->data(), raw->size());
}

// libssh2 also takes the bare address for any port, but a bare address names port 22 only: a
// QBX's servers on other ports (the FFDC download's on 115) may show keys of their own. Looks
// only at the entries of host:port itself.
int check_own_entry(LIBSSH2_KNOWNHOSTS *hosts, const char *host, int port, const char *key,
                    size_t key_len, int known_type, struct libssh2_knownhost **known)
{
    *known = nullptr;
    struct libssh2_knownhost *prev = nullptr, *cur = nullptr;
    while (libssh2_knownhost_get(hosts, &cur, prev) == 0) {
        // Advanced before the continue below, or a skipped entry would be fetched again without
        // end.
        prev = cur;
        if (!names_host_port(cur->name, host, port))
            continue;
        // An entry that differs does not end the walk: with an RSA entry first and a matching
        // Ed25519 one after it, the result is still a match. Without a match, *known is left at
        // the last differing entry for the log.
        auto raw = cur->key != nullptr ? base64_decode(cur->key) : std::nullopt;
        if ((cur->typemask & LIBSSH2_KNOWNHOST_KEY_MASK) == known_type && raw &&
            raw->size() == key_len && memcmp(raw->data(), key, key_len) == 0)
            return LIBSSH2_KNOWNHOST_CHECK_MATCH;
        *known = cur;
    }
    return *known != nullptr ? LIBSSH2_KNOWNHOST_CHECK_MISMATCH : LIBSSH2_KNOWNHOST_CHECK_NOTFOUND;
}

} // namespace

int read_known_hosts(LIBSSH2_KNOWNHOSTS *hosts, std::string_view text)
{
    int skipped = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string line(text.substr(0, end));
        // A last line without a newline gives npos: substr takes the rest and the whole text is
        // consumed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        while (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        // A line that does not parse is skipped rather than failing the whole file.
        if (libssh2_knownhost_readline(hosts, line.c_str(), line.size(),
                                       LIBSSH2_KNOWNHOST_FILE_OPENSSH) != 0) {
            fw_log(FW_ERROR, "Fwupdate : known_hosts line not understood, skipped");
            ++skipped;
        }
    }
    return skipped;
}

void print_sha1_fingerprint(LIBSSH2_SESSION *session, FILE *out)
{
    const char *hash = libssh2_hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA1);
    char line[128];
    int off = snprintf(line, sizeof line, "Fingerprint: ");
    // 20 bytes at three characters each, after the 13 of the label, come to 73, which fits the
    // line. Without a hash only the label is printed.
    for (int i = 0; i < 20 && hash != nullptr; ++i)
        off += snprintf(line + off, sizeof line - static_cast<size_t>(off), "%02X ",
                        static_cast<unsigned char>(hash[i]));
    fprintf(out, "%s\n", line);
    fflush(out);
}

int check_qbx_host_key(ssh_session &session, const char *host, int port)
{
    std::lock_guard<std::mutex> g(known_hosts_mutex);
    size_t key_len = 0;
    int key_type = LIBSSH2_HOSTKEY_TYPE_UNKNOWN;
    const char *key = libssh2_session_hostkey(session.get(), &key_len, &key_type);
    int known_type = knownhost_key_type(key_type);
    if (key == nullptr || known_type == 0) {
        fw_log(FW_ERROR, "Fwupdate : host key of %s port %d cannot be checked, login refused", host,
               port);
        return -1;
    }
    std::string offered = sha256_fingerprint(key, key_len);

    // The collection belongs to the session, which frees it before itself.
    LIBSSH2_KNOWNHOSTS *hosts = session.known_hosts();
    if (hosts == nullptr) {
        fw_log(FW_ERROR, "Fwupdate : host key of %s port %d cannot be checked, login refused", host,
               port);
        return -1;
    }
    load_known_hosts(hosts);

    // The key is passed as raw bytes under a plain host name; the same mask serves the lookup and
    // the new entry.
    int typemask = LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | known_type;
    struct libssh2_knownhost *known = nullptr;
    int rc = libssh2_knownhost_checkp(hosts, host, port, key, key_len, typemask, &known);
    // With only "h" on file, a check of port 115 may match or mismatch that bare entry; the search
    // for "[h]:115" then finds nothing and the key counts as new. An entry without a plain name (a
    // hashed host) keeps the library's answer.
    if ((rc == LIBSSH2_KNOWNHOST_CHECK_MATCH || rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) &&
        known != nullptr && known->name != nullptr && !names_host_port(known->name, host, port))
        rc = check_own_entry(hosts, host, port, key, key_len, known_type, &known);
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MATCH)
        return 0;
    if (rc == LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
        // The library only compares keys of the same type: a server that now shows a key of
        // another type is just as much a changed host.
        struct libssh2_knownhost *prev = nullptr, *cur = nullptr;
        while (libssh2_knownhost_get(hosts, &cur, prev) == 0) {
            if (names_host_port(cur->name, host, port)) {
                known = cur;
                rc = LIBSSH2_KNOWNHOST_CHECK_MISMATCH;
                break;
            }
            prev = cur;
        }
    }
    if (rc == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
        fw_log(FW_ERROR, "Fwupdate : host key of %s changed: known %s, offered %s; login refused",
               entry_name(host, port).c_str(), stored_fingerprint(known).c_str(), offered.c_str());
        return -1;
    }
    // What remains besides not-found is a failed check, which must not fall through to recording
    // the key.
    if (rc != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
        fw_log(FW_ERROR, "Fwupdate : host key of %s port %d cannot be checked, login refused", host,
               port);
        return -1;
    }

    std::string name = entry_name(host, port);
    if (libssh2_knownhost_addc(hosts, name.c_str(), nullptr, key, key_len, nullptr, 0, typemask,
                               nullptr) != 0 ||
        !save_known_hosts(hosts)) {
        fw_log(FW_ERROR, "Fwupdate : host key %s of %s could not be recorded", offered.c_str(),
               name.c_str());
        return 0;
    }
    fw_log(FW_DEBUG, "Fwupdate : host key %s of %s recorded on first use", offered.c_str(),
           name.c_str());
    return 0;
}

int forget_qbx_host_key(const char *host)
{
    std::lock_guard<std::mutex> g(known_hosts_mutex);
    struct stat st;
    if (stat(fw::host_path(QBX_KNOWN_HOSTS_PATH).c_str(), &st) != 0)
        return 0;
    // The known-hosts API needs a session; it connects nowhere.
    ssh_library library;
    if (!library.ok())
        return -1;
    // Declared after library and so destroyed before it, as libssh2_exit must come last.
    ssh_session session(library);
    LIBSSH2_KNOWNHOSTS *hosts = session.known_hosts();
    if (hosts == nullptr)
        return -1;
    load_known_hosts(hosts);
    // Entries are gathered first and deleted after the walk, since libssh2_knownhost_get needs the
    // previous entry to find the next.
    std::vector<struct libssh2_knownhost *> gone;
    struct libssh2_knownhost *prev = nullptr, *cur = nullptr;
    while (libssh2_knownhost_get(hosts, &cur, prev) == 0) {
        if (names_host(cur->name, host))
            gone.push_back(cur);
        prev = cur;
    }
    for (auto *entry : gone)
        libssh2_knownhost_del(hosts, entry);
    int result = gone.empty() || save_known_hosts(hosts) ? 0 : -1;
    if (!gone.empty())
        fw_log(FW_DEBUG, "Fwupdate : host keys of %s forgotten", host);
    return result;
}
