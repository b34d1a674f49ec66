// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the test programs need from the platform they run on, for Linux (glibc, X11) and for
// Windows (the MinGW-w64 build, run under Wine). The one place that knows the difference.

#include <juce_gui_basics/juce_gui_basics.h>

#if defined(_WIN32)
 #include <malloc.h>

/** Windows has no X server whose atoms need interning: its windows need nothing first. */
inline bool internWindowManagerAtoms()
{
    return true;
}

/** Sets a variable of this process's environment, both given in UTF-8; an empty value removes
    it. The narrow call would read them in the ANSI code page, so they go through the wide one,
    which the framework's GetEnvironmentVariableW then reads back as they were set.
*/
inline void setEnvironmentVariable (const char* name, const char* value)
{
    _wputenv_s (juce::String::fromUTF8 (name).toWideCharPointer(), juce::String::fromUTF8 (value).toWideCharPointer());
}

/** Tells the system that the mouse is where the mouse events a test hands to a window's peer say
    it is (tests/windows/TestPlatform.cpp).
*/
void placeSystemPointer (juce::Point<float> screenPosition);

/** Bytes the C heap holds in blocks in use (tests/windows/TestPlatform.cpp). */
long long heapBytesInUse();
#else
 #include "hosts/BareXServer.h"

 #include <cstdlib>
 #include <malloc.h>

/** Sets a variable of this process's environment, both given in UTF-8; an empty value removes
    it.
*/
inline void setEnvironmentVariable (const char* name, const char* value)
{
    if (*value == 0)
        unsetenv (name);
    else
        setenv (name, value, 1);
}

/** Nothing: on Linux the framework sends no mouse event of its own when a window is resized, so
    the events a test hands to a window's peer are all it sees of the mouse.
*/
inline void placeSystemPointer (juce::Point<float>)
{
}

/** Bytes the C heap holds in blocks in use. */
inline long long heapBytesInUse()
{
    return (long long) mallinfo2().uordblks;
}
#endif
