// SPDX-License-Identifier: GPL-3.0-or-later
// Finds an application's window on the X display in $DISPLAY, and asks it to close the way a
// window manager's close button does (a WM_DELETE_WINDOW message), which needs no window manager.
//
//   tarvio_e2e_window hold                        creates the window manager's atoms and keeps the
//                                                 display open until its standard input closes
//   tarvio_e2e_window wait TITLE PID TIMEOUT_MS   waits until a window titled TITLE of process PID
//                                                 is viewable; prints "id x y width height"
//   tarvio_e2e_window close TITLE PID             sends that window WM_DELETE_WINDOW
//   tarvio_e2e_window owner SELECTION TIMEOUT_MS  waits until a client owns the selection (an
//                                                 XSETTINGS manager's _XSETTINGS_S0, say)
//
// JUCE only looks the atoms WM_PROTOCOLS and WM_DELETE_WINDOW up; it does not create them. With no
// window manager they may not exist yet, and a window created then accepts no close request. The
// atoms live as long as the X server does not reset, which it does when its last client leaves:
// "hold" stays connected while the application runs. Exits with 0 when done, 1 when no such window
// showed up, 2 on a usage or display error.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
std::string windowTitle (Display* display, Window window)
{
    // _NET_WM_NAME holds UTF-8; WM_NAME is the older property that every client sets.
    const auto netName = XInternAtom (display, "_NET_WM_NAME", False);
    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;

    if (XGetWindowProperty (display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && type == utf8)
        title.assign (reinterpret_cast<const char*> (data), count);

    if (data != nullptr)
        XFree (data);

    if (title.empty())
    {
        XTextProperty property {};

        if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
        {
            title.assign (reinterpret_cast<const char*> (property.value), property.nitems);
            XFree (property.value);
        }
    }

    return title;
}

long windowProcess (Display* display, Window window)
{
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);

    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    long pid = -1;

    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && type == XA_CARDINAL && format == 32 && count == 1)
        pid = (long) *reinterpret_cast<const unsigned long*> (data);

    if (data != nullptr)
        XFree (data);

    return pid;
}

/** The first viewable window with this exact title and process, searched depth first from the
    root (a window manager, if there is one, puts the application's window inside a frame).
*/
Window findWindow (Display* display, Window parent, const std::string& title, long pid)
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) == 0)
        return 0;

    Window found = 0;

    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        XWindowAttributes attributes {};

        if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
            continue;

        const auto matches = windowTitle (display, children[i]) == title && windowProcess (display, children[i]) == pid;
        found = matches ? children[i] : findWindow (display, children[i], title, pid);
    }

    if (children != nullptr)
        XFree (children);

    return found;
}

int ignoreErrors (Display*, XErrorEvent*)
{
    // A window may go away while it is being looked at; that window is then simply not found.
    return 0;
}

int holdAtoms (Display* display)
{
    for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING", "WM_CHANGE_STATE" })
        XInternAtom (display, name, False);

    XSync (display, False);
    std::printf ("ready\n");
    std::fflush (stdout);

    while (std::fgetc (stdin) != EOF)
    {
    }

    return 0;
}

int waitForWindow (Display* display, const std::string& title, long pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        if (const auto window = findWindow (display, DefaultRootWindow (display), title, pid))
        {
            XWindowAttributes attributes {};
            XGetWindowAttributes (display, window, &attributes);

            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates (display, window, DefaultRootWindow (display), 0, 0, &x, &y, &child);

            std::printf ("0x%lx %d %d %d %d\n", window, x, y, attributes.width, attributes.height);
            return 0;
        }

        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "tarvio_e2e_window: no viewable window titled \"%s\" of process %ld within %d ms\n", title.c_str(), pid, timeoutMs);
            return 1;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

int closeWindow (Display* display, const std::string& title, long pid)
{
    const auto window = findWindow (display, DefaultRootWindow (display), title, pid);

    if (window == 0)
    {
        std::fprintf (stderr, "tarvio_e2e_window: no viewable window titled \"%s\" of process %ld to close\n", title.c_str(), pid);
        return 1;
    }

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent (display, window, False, NoEventMask, &event);
    XSync (display, False);
    return 0;
}
int waitForSelectionOwner (Display* display, const std::string& selection, int timeoutMs)
{
    const auto atom = XInternAtom (display, selection.c_str(), False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (XGetSelectionOwner (display, atom) == None)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            std::fprintf (stderr, "tarvio_e2e_window: no owner of %s within %d ms\n", selection.c_str(), timeoutMs);
            return 1;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";

    if (! ((command == "hold" && argc == 2) || (command == "wait" && argc == 5) || (command == "close" && argc == 4)
           || (command == "owner" && argc == 4)))
    {
        std::fprintf (stderr, "usage: tarvio_e2e_window hold | wait TITLE PID TIMEOUT_MS | close TITLE PID | owner SELECTION TIMEOUT_MS\n");
        return 2;
    }

    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        std::fprintf (stderr, "tarvio_e2e_window: cannot open the X display \"%s\"\n", std::getenv ("DISPLAY") != nullptr ? std::getenv ("DISPLAY") : "");
        return 2;
    }

    XSetErrorHandler (ignoreErrors);

    int result = 0;

    if (command == "hold")
        result = holdAtoms (display);
    else if (command == "wait")
        result = waitForWindow (display, argv[2], std::atol (argv[3]), std::atoi (argv[4]));
    else if (command == "owner")
        result = waitForSelectionOwner (display, argv[2], std::atoi (argv[3]));
    else
        result = closeWindow (display, argv[2], std::atol (argv[3]));

    XCloseDisplay (display);
    return result;
}
