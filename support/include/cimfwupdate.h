// The platform's support library libcimfwupdate.so, as the provider sees it.
//
// get_qbx_support_fw_type asks the QBX of logical node 0 (its IPMI device from the loaded
// mapping table) which firmware types its flash manager can update, and writes their names
// into `buf`, each followed by ';' ("qbx2;bios;"), always terminated within `size` bytes.
// The result is the number of names (0 for an empty list), or a negative value on any
// failure, with `buf` then holding the empty text when size allows:
//   -1  no table or no buffer (null, or size below 1)
//   -2  no device: the table holds no node 0, or its device cannot be opened
//   -3  no answer: the request failed (time-out, wrong framing, device gone)
//   -4  refused: a completion code other than 0, or the manager declined
//   -5  an answer that cannot be read (an item running past it, an item that is no name,
//       a name holding ';' or a zero byte)
//   -6  the list does not fit in `size` bytes with its terminator
// Safe to call from several threads at once: each call opens and closes its own device.
#pragma once

#include "util_nic_check.h"

extern "C" int get_qbx_support_fw_type(MappingTable *tablep, char *buf, int size) noexcept;
