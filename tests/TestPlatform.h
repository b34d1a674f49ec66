// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the test programs need from the platform they run on, for Linux (glibc, X11) and for
// Windows (the MinGW-w64 build, run under Wine). The one place that knows the difference.

#if defined(_WIN32)
 #include <malloc.h>

/** Windows has no X server whose atoms need interning: its windows need nothing first. */
inline bool internWindowManagerAtoms()
{
    return true;
}

/** Sets a variable of this process's environment; an empty value removes it. */
inline void setEnvironmentVariable (const char* name, const char* value)
{
    _putenv_s (name, value);
}

/** Bytes the C heap holds in blocks in use. */
inline long long heapBytesInUse()
{
    long long inUse = 0;
    _HEAPINFO entry {};

    while (_heapwalk (&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            inUse += (long long) entry._size;

    return inUse;
}
#else
 #include "hosts/BareXServer.h"

 #include <cstdlib>
 #include <malloc.h>

/** Sets a variable of this process's environment; an empty value removes it. */
inline void setEnvironmentVariable (const char* name, const char* value)
{
    if (*value == 0)
        unsetenv (name);
    else
        setenv (name, value, 1);
}

/** Bytes the C heap holds in blocks in use. */
inline long long heapBytesInUse()
{
    return (long long) mallinfo2().uordblks;
}
#endif
