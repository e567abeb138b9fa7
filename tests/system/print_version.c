/* SPDX-License-Identifier: MIT */
/* Prints what tracmeld_version() of the shared library returns, as a line of
 * tests/system/version_test.py: the version, then what reports it. */
#include <stdio.h>
#include <tracmeld/tracmeld.h>

int main(void)
{
    printf("%s tracmeld_version() of libtracmeld.so.1\n", tracmeld_version());
    return 0;
}
