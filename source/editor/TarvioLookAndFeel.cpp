// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/TarvioLookAndFeel.h"

// Fills the colour table that drawRotarySlider later reads through the slider's own findColour, so
// a colour set directly on one slider takes precedence over the palette's for that slider alone.
TarvioLookAndFeel::TarvioLookAndFeel (const Palette& palette)
{
    setColour (juce::Slider::rotarySliderFillColourId, palette.accent);
    setColour (juce::Slider::rotarySliderOutlineColourId, palette.track);
    setColour (juce::Slider::textBoxTextColourId, palette.text);
    setColour (juce::Slider::textBoxBackgroundColourId, palette.background);
    setColour (juce::Slider::textBoxOutlineColourId, palette.border);
    setColour (juce::ComboBox::backgroundColourId, palette.background);
    setColour (juce::ComboBox::outlineColourId, palette.border);
    setColour (juce::ComboBox::textColourId, palette.text);
    setColour (juce::ComboBox::arrowColourId, palette.textMuted);
    setColour (juce::PopupMenu::backgroundColourId, palette.background);
    setColour (juce::PopupMenu::textColourId, palette.text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette.accent);
    setColour (juce::PopupMenu::highlightedTextColourId, palette.textOnAccent);
    setColour (juce::ToggleButton::textColourId, palette.text);
    setColour (juce::ToggleButton::tickColourId, palette.accent);
    setColour (juce::Label::textColourId, palette.textMuted);
}

TarvioLookAndFeel::~TarvioLookAndFeel() = default;

void TarvioLookAndFeel::drawRotarySlider (juce::Graphics& g,
                                          int x,
                                          int y,
                                          int width,
                                          int height,
                                          float sliderPosProportional,
                                          float rotaryStartAngle,
                                          float rotaryEndAngle,
                                          juce::Slider& slider)
{
    // The smaller side sets the radius, so the dial stays a circle centred in any rectangle: 100
    // by 80 gives 80 * 0.34 = 27.2, leaving room for the stroke's width.
    const auto centreX = (float) x + (float) width * 0.5f;
    const auto centreY = (float) y + (float) height * 0.5f;
    const auto radius = (float) juce::jmin (width, height) * 0.34f;
    // Maps the 0..1 position linearly onto the sweep: from 4 to 8 radians, a position of 0.25
    // gives 5.
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto alpha = slider.isEnabled() ? 1.0f : 0.35f;

    // withAlpha replaces the colour's own alpha instead of scaling it, so a translucent colour is
    // drawn opaque on an enabled slider.
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId).withAlpha (alpha);
    const auto stroke = juce::PathStrokeType (2.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path track;
    // The last argument starts a new sub-path; without it a line would run from the origin to the
    // arc's start.
    track.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, rotaryEndAngle, true);
    g.setColour (slider.findColour (juce::Slider::rotarySliderOutlineColourId).withAlpha (alpha));
    g.strokePath (track, stroke);

    juce::Path value;
    // Drawn after the track on the same radius, so it covers the part already passed.
    value.addCentredArc (centreX, centreY, radius, radius, 0.0f, rotaryStartAngle, angle, true);
    g.setColour (fill);
    g.strokePath (value, stroke);

    g.setColour (fill);
    // Angles run clockwise from twelve o'clock and y grows downwards, hence sine for x and minus
    // cosine for y: angle 0 puts the dot straight above the centre. Subtracting 2.5, half the
    // dot's size, turns its centre into the top-left corner fillEllipse takes.
    g.fillEllipse (centreX + radius * 0.72f * std::sin (angle) - 2.5f,
                   centreY - radius * 0.72f * std::cos (angle) - 2.5f,
                   5.0f,
                   5.0f);
}
