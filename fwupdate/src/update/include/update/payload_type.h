// Reading the firmware type out of a firmware payload file.
//
// The payload carries an XML description after a "<?xml" start tag somewhere in its first
// 400001 bytes; its <firmware_type> element names the firmware inside ("qbx2", "bios", ...).
#pragma once

#include <cstddef>

// Reads up to 8191 bytes that follow the start tag into XMLBuf (8192 bytes, zero-filled by
// the caller) and returns their number; 0 when the file cannot be opened or has no start
// tag in its first 400001 bytes. When the payload marker is in the window its offset goes to
// *XMLSearchOffset, otherwise *XMLSearchOffset is left as it was.
int getXMLData(char *XMLBuf, char *path, int *XMLSearchOffset);

// Copies the firmware type of the payload at file_path into fw_type (256 bytes, zero-filled
// by the caller) and returns 0, or returns -3 when no usable type is found. A type longer
// than a flash-manager string item (127 characters) is refused as well.
int get_fw_type(char *file_path, char *fw_type);

// The same reading of a payload's bytes already in memory.
int get_fw_type_of_bytes(const char *bytes, size_t size, char *fw_type);
