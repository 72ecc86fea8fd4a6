// The FFDC download from a QBXv2: the SFTP login over IPMI (0x3A/0x79), the download record,
// and the SFTP client (libssh2 through the ssh/ session owner: host-key trust on first use,
// keyboard-interactive answers, a time limit on every blocking call).
#pragma once

#include "ffdc/sftp_records.h"

// The server's FFDC directory and port.
inline constexpr char FFDC_REMOTE_DIR[] = "/download/ffdc/";
inline constexpr char FFDC_SFTP_PORT[] = "115";

// Asks node 0's QBX for the login. 0 with *credential filled, -1 when the request failed, was
// refused or the answer does not hold what it claims, -2 when node 0's device did not open.
int getSFTPCredential(sftp_credential_struct *credential);

// Fills *target for a download from node 0's QBX (its in-band address from the mapping table,
// port 115) with the login. Always 0.
int constructSFTPArgs(sftp_date_struct *target, sftp_credential_struct *credential);

// One download: lists the server's FFDC directory, takes the first name of more than four
// characters as the archive and copies it into the local directory under that name (mode
// 0600). 0 on success, -1 on failure (target's status and message say why; a partial file is
// removed). target is a sftp_date_struct.
int sftp_download(void *target);
