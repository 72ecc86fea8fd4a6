/* The layout checks compiled as C11. Failing checks fail the build; the
 * program itself only confirms that it was built. */
#include "abi_expect.h"
#include "every_macro.h"

int main(void)
{
    return 0;
}
