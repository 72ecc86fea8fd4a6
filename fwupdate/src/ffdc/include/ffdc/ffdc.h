// Service data (FFDC): the QBX assembles its archive of logs and state on request over IPMI,
// and the provider fetches it into "/var/tmp/ZYLQBXFFDC/": by HTTP from a QBXv1, by SFTP from a
// QBXv2 with a login the QBX hands out. Only node 0 is ever asked.
//
// One collection at a time: the caller holds the provider's one job slot for the whole run,
// since the collection uses the shared IPMI device, the mapping table and the module state
// below.
#pragma once

// The FFDC directory, with its trailing '/': the "DestinationURI" a client is given.
inline constexpr char FFDC_DIR[] = "/var/tmp/ZYLQBXFFDC/";

// The controller type of the collection in progress (1 QBXv1, 2 QBXv2, 0 neither): a cell
// that lives for one collection, nullptr between collections.
extern int *platformtype;

// One whole collection: the in-band network, the mapping table, the generation, the download.
// 0 when the archive was stored; -1 when the network, the mapping, node 0's device or the
// generation failed; 1 when the download failed.
int GetFFDC();

// Asks node 0's QBX to generate its archive, waits for it (50-second polls, at most 60 of
// them; a 240-second pause when the QBX has no status data) and clears the FFDC directory of
// earlier archives. 0 when the archive may be downloaded, -1 when the QBX refused to generate
// it or the directory cannot be used, -2 when node 0's device did not open. Needs the mapping
// table loaded and `platformtype` set; fills the cell.
int initFFDCGeneration();

// Fetches the archive into the FFDC directory: platform 1 by HTTP from qbxip, 2 (or 3) by
// SFTP from node 0's QBX, up to three attempts. 0 when the archive was stored, 1 otherwise.
int downloadFFDC(int platform, char *qbxip);
