// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VersionCompat.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's colour scheme. */
struct Palette
{
    juce::Colour panel;
    juce::Colour border;
    juce::Colour text;
    juce::Colour textMuted;
    juce::Colour accent;
    juce::Colour track;
    juce::Colour background;
    juce::Colour textOnAccent;
    juce::Colour unused; // held beside the others, read by nothing
};

/** Draws rotary sliders as a track arc, a value arc and a pointer dot, in the palette's colours. */
class TarvioLookAndFeel : public compat::LookAndFeel
{
public:
    /** Copies the palette's colours into the colour table; the palette is not referenced later. */
    explicit TarvioLookAndFeel (const Palette& palette);
    ~TarvioLookAndFeel() override;

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPosProportional,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;
};
