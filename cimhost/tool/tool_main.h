// The whole tool behind its executables' main: the command line in, the exit status out.
#pragma once

namespace cimhost::cli {

int tool_main(int argc, char **argv);

} // namespace cimhost::cli
