// cimhost payload FILE: what the firmware-update provider would decide about a payload (its
// type, size, whether an update would take it), asked of the provider library itself, without
// the QBX and without changing anything.
#pragma once

namespace cimhost::cli {

// 0 when an update would take the payload, 2 when not or for bad input, 1 when the provider
// library cannot be used.
int payload_main(int argc, char **argv);

} // namespace cimhost::cli
