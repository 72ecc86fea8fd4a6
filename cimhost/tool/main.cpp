#include "tool_main.h"

int main(int argc, char **argv)
{
    return cimhost::cli::tool_main(argc, argv);
}
