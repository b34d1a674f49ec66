// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The factory presets: named settings for common uses. A preset sets the room size, the damping,
    the width and the pre-delay, and leaves the mix where the user has it.
*/
namespace FactoryPresets
{
struct Preset
{
    const char* name;
    float roomSize;   // 0..1
    float damping;    // 0..1
    float width;      // 0..1
    float predelayMs; // whole milliseconds, 0..250
};

/** Every factory preset, in menu order. */
const std::vector<Preset>& all();

/** The preset with this name, ignoring letter case and treating spaces, hyphens and underscores
    alike ("large-hall" finds "Large Hall"); null when there is none.
*/
const Preset* find (const juce::String& name);
} // namespace FactoryPresets
