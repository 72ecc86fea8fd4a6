// The main of both cimhost executables (the tree's and the installed one).
#include "tool_main.h"

int main(int argc, char **argv)
{
    return cimhost::cli::tool_main(argc, argv);
}
