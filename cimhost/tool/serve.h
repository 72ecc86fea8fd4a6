// "cimhost serve": the providers loaded once and served over CIM-XML until SIGTERM or SIGINT;
// "cimhost passwd": adds a login to the server's password file.
#pragma once

namespace cimhost::cli {

// argv[0] is "serve" / "passwd". Returns the process's exit code.
int serve_main(int argc, char **argv);
int passwd_main(int argc, char **argv);

} // namespace cimhost::cli
