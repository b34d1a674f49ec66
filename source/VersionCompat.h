// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/*  What differs between the library versions Tarvio is built against: JUCE 7.0.5 and Google
    Benchmark 1.7 on Debian 12, JUCE 8.0.6 and Google Benchmark 1.9 on Debian 13 (and JUCE 7.0.5
    for Windows). The rest of the code calls what is here and never asks for a version.
*/

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
#endif
// The framework's step of every message loop (juce_Messaging_linux.cpp, _windows.cpp): delivers
// one pending message and answers true, or answers false at once when none is pending. Declared
// in no header of the framework's; JUCE 8 moved it into juce::detail.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#if JUCE_MAJOR_VERSION >= 8
} // namespace detail
#endif
} // namespace juce

namespace compat
{
inline bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (returnIfNoPendingMessages);
#else
    return juce::dispatchNextMessageOnSystemQueue (returnIfNoPendingMessages);
#endif
}

/** Equality meant to be exact (the same value set again, the zoom at exactly 100 %). JUCE 8 names it
    juce::exactlyEqual, and its warnings (-Wfloat-equal) flag a plain ==; JUCE 7 has no such function.
*/
template <typename Type>
constexpr bool exactlyEqual (Type a, Type b)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::exactlyEqual (a, b);
#else
    return std::equal_to<Type>() (a, b);
#endif
}

/** A font of the given height and style name ("Bold", "Regular", ...), measured as JUCE 7 measures
    it. JUCE 8 builds fonts from `juce::FontOptions` and by default measures them by the typeface's
    portable metrics, which place and size text otherwise; its legacy metrics are JUCE 7's.
*/
inline juce::Font makeFont (float height, const juce::String& style = {})
{
#if JUCE_MAJOR_VERSION >= 8
    auto options = juce::FontOptions (height).withMetricsKind (juce::TypefaceMetricsKind::legacy);
    return juce::Font (style.isEmpty() ? options : options.withStyle (style));
#else
    juce::Font font (height);
    return style.isEmpty() ? font : font.withTypefaceStyle (style);
#endif
}

/** JUCE's fourth look and feel, with the text that JUCE's own components draw (menus, labels,
    buttons) measured as JUCE 7 measures it, as makeFont's is.
*/
class LookAndFeel : public juce::LookAndFeel_V4
{
public:
#if JUCE_MAJOR_VERSION >= 8
    juce::TypefaceMetricsKind getDefaultMetricsKind() const override { return juce::TypefaceMetricsKind::legacy; }
#endif
};

/** The framework's standalone window, with a plug-in holder that keeps its state in `settings`
    (not owned). JUCE 8 takes the holder made beforehand; JUCE 7 makes it from the settings itself.
    `Window` is the framework's StandaloneFilterWindow or a class made from it, `Holder` its
    StandalonePluginHolder: template parameters, so that only the application includes them.
*/
template <typename Window, typename Holder>
std::unique_ptr<Window> makeStandaloneWindow (const juce::String& title, juce::Colour background, juce::PropertySet* settings)
{
#if JUCE_MAJOR_VERSION >= 8
    return std::make_unique<Window> (title, background, std::make_unique<Holder> (settings, false));
#else
    return std::make_unique<Window> (title, background, settings, false);
#endif
}

/** JUCE 8's VST3 hosting describes a plug-in from its bundle's moduleinfo.json, without loading
    it, and that file has no channel counts: the description then says 0 in and 0 out. JUCE 7's
    loads the plug-in and asks it.
*/
constexpr bool vst3DescriptionHasChannelCounts = JUCE_MAJOR_VERSION < 8;

/** Whether a Google Benchmark run ended in an error or was skipped: 1.7 says so in `error_occurred`,
    1.8 and later in `skipped`. Chosen by which member the run has, for any reporter's Run type.
*/
template <typename Run>
auto runFailed (const Run& run, int) -> decltype (static_cast<bool> (run.error_occurred))
{
    return run.error_occurred;
}

template <typename Run>
bool runFailed (const Run& run, long)
{
    return run.skipped != 0;
}

template <typename Run>
bool runFailed (const Run& run)
{
    return runFailed (run, 0);
}
} // namespace compat
