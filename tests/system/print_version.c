/* SPDX-License-Identifier: MIT */
/* Prints what tracmeld_version() of the shared library returns and the version
 * the header's macros name, as lines of tests/system/version_test.py: the
 * version, then what reports it. */
#include <stdio.h>
#include <tracmeld/tracmeld.h>

int main(void)
{
    printf("%s tracmeld_version() of libtracmeld.so.1\n", tracmeld_version());
    printf("%d.%d.%d TRACMELD_VERSION_MAJOR/MINOR/PATCH of tracmeld.h\n", TRACMELD_VERSION_MAJOR,
           TRACMELD_VERSION_MINOR, TRACMELD_VERSION_PATCH);
    return 0;
}
