// Texts for the update engine's result codes, as a failed synchronous installation reports
// them.
#pragma once

// Writes the text for retcode into buf (when not null; at most len bytes, terminated) and
// returns the code of the row: 0x10000 for success, 0x10002.. for the failures.
int util_map_flash_status(int retcode, char *buf, int len);
