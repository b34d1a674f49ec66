// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows test programs need of Windows itself, apart from TestPlatform.h: <windows.h>
// declares names (Rectangle) that the tests take from the framework.
#include "../TestPlatform.h"

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// A window resized in the middle of a drag (WM_WINDOWPOSCHANGED) sends a drag to where the pointer
// was when the last message was taken from the queue (GetMessagePos). The pointer is moved to the
// test's position, and a message of the test's own is posted and taken at once, with nothing else
// in the queue touched.
void placeSystemPointer (juce::Point<float> screenPosition)
{
    constexpr UINT pointerPlaced = WM_APP + 0x2a6;
    juce::Desktop::setMousePosition (screenPosition.roundToInt());
    PostThreadMessageW (GetCurrentThreadId(), pointerPlaced, 0, 0);
    MSG message;
    PeekMessageW (&message, (HWND) -1, pointerPlaced, pointerPlaced, PM_REMOVE);
}

// The walk holds the heap's lock: another thread that allocated meanwhile would change the list
// of blocks under it.
long long heapBytesInUse()
{
    const auto heap = (HANDLE) _get_heap_handle();
    long long inUse = 0;
    _HEAPINFO entry {};

    HeapLock (heap);

    while (_heapwalk (&entry) == _HEAPOK)
        if (entry._useflag == _USEDENTRY)
            inUse += (long long) entry._size;

    HeapUnlock (heap);
    return inUse;
}
