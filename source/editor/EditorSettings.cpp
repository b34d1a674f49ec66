// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/EditorSettings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#if defined(_WIN32)
 #include <io.h>
#endif

namespace editor_settings
{
namespace
{
constexpr auto zoomKey = "zoom";

/** Opens the settings file for reading: a descriptor, or -1. On Linux without waiting on a FIFO
    planted in its place, becoming the controlling terminal or passing to a child process. Windows
    has no FIFOs, reads text as bytes only when asked, and takes a narrow path in the ANSI code
    page, not as UTF-8: the path goes as UTF-16, as the framework's own calls that write the file
    pass it, or a folder named beyond ASCII (`Zoë`) is never found.
*/
int openForReading (const juce::File& file)
{
#if defined(_WIN32)
    return ::_wopen (file.getFullPathName().toWideCharPointer(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    return ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
#endif
}

/** The folder for the settings when XDG_CONFIG_HOME names none. On Linux that is ~/.config, from
    HOME alone: the framework's user application data folder would first open
    ~/.config/user-dirs.dirs, which can name another folder or be a FIFO that blocks the open.
    Windows keeps them in the framework's user application data folder, %APPDATA%.
*/
juce::File defaultConfigHome()
{
#if defined(_WIN32)
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
#else
    return juce::File ("~/.config");
#endif
}

/** Reads at most `maximumFileSize` bytes of a regular file; empty when the file is anything else.
    O_NONBLOCK keeps a FIFO planted in its place from blocking the open; fstat on the open file
    then rejects it, a device or a folder, with no window between the check and the read.
*/
std::optional<juce::String> readSmallRegularFile (const juce::File& file)
{
    const auto descriptor = openForReading (file);

    if (descriptor < 0)
        return std::nullopt;

    std::optional<juce::String> text;
    struct stat status
    {
    };

    if (::fstat (descriptor, &status) == 0 && S_ISREG (status.st_mode) && status.st_size <= maximumFileSize)
    {
        char buffer[maximumFileSize + 1];
        ssize_t total = 0;

        // One byte more than allowed is asked for, so that a file grown since fstat is noticed.
        while (total <= maximumFileSize)
        {
            const auto got = ::read (descriptor, buffer + total, sizeof (buffer) - (size_t) total);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                break;

            total += got;
        }

        // The file is plain ASCII: anything else (a NUL, a control character, a byte above 127)
        // means it was not written by the editor.
        const auto plain = std::all_of (buffer, buffer + total, [] (char c)
                                        { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t'; });

        if (total <= maximumFileSize && plain)
            text = juce::String (buffer, (size_t) total);
    }

    ::close (descriptor);
    return text;
}

/** The number a whole string spells, with nothing after it. */
std::optional<double> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();

    // Decimal digits with at most one point: no sign, exponent, hexadecimal or "inf".
    if (trimmed.isEmpty() || trimmed.length() > 16 || ! trimmed.containsOnly ("0123456789.")
        || trimmed.indexOfChar ('.') != trimmed.lastIndexOfChar ('.'))
        return std::nullopt;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);

    if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
        return std::nullopt;

    return value;
}
} // namespace

juce::File settingsFile()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const auto base = juce::File::isAbsolutePath (configHome) ? juce::File (configHome) : defaultConfigHome();
    return base.getChildFile ("Tarvio").getChildFile ("editor.conf");
}

double parseZoom (const juce::String& text)
{
    std::optional<double> zoom;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto trimmed = line.trim();

        if (trimmed.isEmpty() || trimmed.startsWithChar ('#'))
            continue;

        if (trimmed.upToFirstOccurrenceOf ("=", false, false).trim() != zoomKey || ! trimmed.containsChar ('='))
            return minimumZoom;

        // A second zoom line makes the file ambiguous: trust neither.
        if (zoom.has_value())
            return minimumZoom;

        zoom = parseNumber (trimmed.fromFirstOccurrenceOf ("=", false, false));

        if (! zoom.has_value())
            return minimumZoom;
    }

    if (! zoom.has_value() || *zoom < minimumZoom || *zoom > maximumZoom)
        return minimumZoom;

    return *zoom;
}

double loadZoom (const juce::File& file)
{
    if (const auto text = readSmallRegularFile (file))
        return parseZoom (*text);

    return minimumZoom;
}

bool saveZoom (double zoom, const juce::File& file)
{
    const auto limited = juce::jlimit (minimumZoom, maximumZoom, std::isfinite (zoom) ? zoom : minimumZoom);

    if (! file.getParentDirectory().createDirectory())
        return false;

    // replaceWithText writes a temporary file beside the target and renames it over the target.
    return file.replaceWithText ("# Tarvio's editor: the zoom of new editor windows, 1 to 3\n"
                                 + juce::String (zoomKey) + "=" + juce::String (limited, 4) + "\n");
}
} // namespace editor_settings
