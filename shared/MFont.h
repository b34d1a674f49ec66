// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace mshared
{
/** A font of the given height and style name ("Bold", "Regular", ...).

    Newer JUCE builds fonts from `juce::FontOptions`; JUCE 7 has no such class and takes the
    height and the style name directly. This is the one place that knows the difference.
*/
inline juce::Font makeFont (float height, const juce::String& style = {})
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions (height);
    return juce::Font (style.isEmpty() ? options : options.withStyle (style));
#else
    juce::Font font (height);
    return style.isEmpty() ? font : font.withTypefaceStyle (style);
#endif
}
} // namespace mshared
