// SPDX-License-Identifier: GPL-3.0-or-later
#include "state/Parameters.h"

// Converts parameter values to display text and typed percentages back to clamped fractions.
juce::String percentText (float value, int)
{
    return juce::String (juce::roundToInt (value * 100.0f));
}

juce::String wholeNumberText (float value, int)
{
    return juce::String (juce::roundToInt (value));
}

float percentValue (const juce::String& text)
{
    auto number = text.trim();

    if (number.endsWithChar ('%'))
        number = number.dropLastCharacters (1).trimEnd();

    const auto fraction = number.getFloatValue() / 100.0f;
    // jlimit would pass NaN through, since its comparisons are false for it.
    return std::isnan (fraction) ? 0.0f : juce::jlimit (0.0f, 1.0f, fraction);
}
