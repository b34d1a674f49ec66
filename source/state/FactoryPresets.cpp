// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/FactoryPresets.h"

namespace FactoryPresets
{
// Holds the presets in one table, built on the first call to all, and finds them by folded name.
// The pointer find returns leads into that table, so it stays valid while the program runs.
const std::vector<Preset>& all()
{
    // Voiced by measurement: RT60 from 0.7 s (the engine's shortest, near 0.6 s) to 7 s, see
    // bench/rt60.py.
    static const std::vector<Preset> presets {
        { "Small Room", 0.22f, 0.55f, 0.70f, 5.0f },
        { "Vocal Plate", 0.66f, 0.15f, 1.00f, 25.0f },
        { "Drum Room", 0.40f, 0.50f, 0.90f, 0.0f },
        { "Medium Hall", 0.75f, 0.40f, 0.90f, 20.0f },
        { "Large Hall", 0.85f, 0.35f, 1.00f, 35.0f },
        { "Cathedral", 0.97f, 0.20f, 1.00f, 60.0f },
        { "Short Slap", 0.12f, 0.70f, 0.50f, 90.0f },
        { "Ambience", 0.18f, 0.45f, 1.00f, 10.0f },
    };
    return presets;
}

namespace
{
juce::String folded (const juce::String& name)
{
    // Each separator becomes one space, so "large-hall" matches but "large--hall" does not.
    return name.toLowerCase().replaceCharacters ("-_", "  ");
}
} // namespace

const Preset* find (const juce::String& name)
{
    // Trimming comes before folding, so a leading hyphen still prevents a match.
    const auto wanted = folded (name.trim());

    for (const auto& preset : all())
        if (folded (preset.name) == wanted)
            return &preset;

    return nullptr;
}
} // namespace FactoryPresets
