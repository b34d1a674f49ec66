// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

/** The editor's per-user settings: for now the zoom, kept in a small file shared by the plug-ins
    and the application. They are never part of a plug-in's saved state.

    The file is `$XDG_CONFIG_HOME/Tarvio/editor.conf`, or `~/.config/Tarvio/editor.conf` when
    XDG_CONFIG_HOME is unset or not an absolute path (`%APPDATA%\Tarvio\editor.conf` on Windows).
    It holds one `zoom=<factor>` line.
*/
namespace editor_settings
{
inline constexpr double minimumZoom = 1.0;
inline constexpr double maximumZoom = 3.0;

/** The zoom steps the editor's menu offers. */
inline constexpr int zoomMenuPercents[] { 100, 125, 150, 200, 250, 300 };

/** A file longer than this is not read at all. */
inline constexpr int maximumFileSize = 256;

/** Where the settings live for the current user. */
juce::File settingsFile();

/** The zoom the file holds, or 1 when it is missing, unreadable, too long, not a regular file,
    or holds anything but a finite zoom from `minimumZoom` to `maximumZoom`.
*/
double loadZoom (const juce::File& file = settingsFile());

/** Writes the zoom (limited to the allowed range), replacing the file in one step; creates the
    folder as needed. Returns false when it could not be written.
*/
bool saveZoom (double zoom, const juce::File& file = settingsFile());

/** Parses the text of a settings file: the zoom, or 1 when the text holds no valid one. */
double parseZoom (const juce::String& text);
} // namespace editor_settings
