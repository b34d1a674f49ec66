// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <dlfcn.h>

/** Makes a window-less X server (Xvfb in the tests) look like a desktop to JUCE's windows.

    JUCE 7.0.5 looks up the window-manager atoms (WM_PROTOCOLS and the like) without creating them
    and sets properties with whatever it gets; outside a JUCEApplication it installs no X error
    handler either. On a server where no window manager has created those atoms, the first window
    on the desktop therefore ends the process with BadAtom. Interning them from a connection of our
    own, kept open so that the server does not reset, gives JUCE what a window manager would have.
    JUCE reads the atoms once, when it opens its display, and a plug-in's copy of JUCE does so when
    it is loaded: call this before either, from a static initialiser say. Returns false without a
    display.
*/
inline bool internWindowManagerAtoms()
{
    static const bool interned = []
    {
        auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return false;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        const auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        const auto internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));

        if (openDisplay == nullptr || internAtom == nullptr)
            return false;

        auto* display = openDisplay (nullptr);

        if (display == nullptr)
            return false;

        // Every atom JUCE's windows and plug-in editors look up only if it exists.
        const char* names[] { "WM_PROTOCOLS",
                              "WM_TAKE_FOCUS",
                              "WM_DELETE_WINDOW",
                              "WM_CHANGE_STATE",
                              "WM_STATE",
                              "_NET_WM_PING",
                              "_NET_WM_STATE",
                              "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_STATE_FULLSCREEN",
                              "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO",
                              "_NET_WM_ALLOWED_ACTIONS",
                              "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA",
                              "_MOTIF_WM_HINTS",
                              "_WIN_HINTS",
                              "KWM_WIN_DECORATION",
                              "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE" };

        // XInternAtom waits for the server's answer, so each atom exists once it returns.
        for (const auto* name : names)
            internAtom (display, name, 0);

        return true;
    }();

    return interned;
}
