// Trust on first use for the SSH host keys of the QBXs.
//
// The key each QBX address and port shows the first time is recorded in an OpenSSH-format
// known-hosts file; later logins must see the same key. Activating new QBX firmware may give
// the QBX a new key, so the activation code forgets the node's keys.
#pragma once

#include <cstdio>
#include <string_view>

#include "ssh/session.h"

inline constexpr char QBX_KNOWN_HOSTS_PATH[] = "/etc/cim/zyl/known_hosts";

// 0 when the session's host key is the one recorded for host:port, or when none was recorded
// and it has been recorded now; -1 when it differs from the recorded key (an ERROR line names
// both SHA-256 fingerprints) or cannot be checked.
int check_qbx_host_key(ssh_session &session, const char *host, int port);

// Prints "Fingerprint: " and the SHA-1 digest of the session's host key in hex to `out`.
void print_sha1_fingerprint(LIBSSH2_SESSION *session, FILE *out);

// Forgets every key recorded for host, on any port. 0, or -1 when the file cannot be
// rewritten.
int forget_qbx_host_key(const char *host);

// Adds the OpenSSH-format known-hosts lines of `text` to `hosts`, passing over empty lines and
// comments; a line that does not parse is skipped (and logged). The number of lines skipped.
int read_known_hosts(LIBSSH2_KNOWNHOSTS *hosts, std::string_view text);
