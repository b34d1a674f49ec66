// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"

#include "MFont.h"
#include "Parameters.h"

namespace
{
Palette makePalette()
{
    Palette palette;
    palette.panel = juce::Colour (0xFFFBF6E9);
    palette.border = juce::Colour (0xFFDCD0B8);
    palette.text = juce::Colour (0xFF1A1A1A);
    palette.textMuted = juce::Colour (0xFF8A8374);
    palette.accent = juce::Colour (0xFF1A1A1A);
    palette.track = juce::Colour (0xFFD5C9AF);
    palette.background = juce::Colour (0xFFF2EBD9);
    palette.textOnAccent = juce::Colour (0xFFFBF6E9);
    palette.spare = juce::Colour (0xFF1A1A1A);
    return palette;
}
} // namespace

TarvioAudioEditor::TarvioAudioEditor (TarvioAudioProcessor& p) :
    AudioProcessorEditor (&p),
    processorRef (p),
    parameterState (p.apvts),
    palette (makePalette()),
    lookAndFeel (palette),
    roomSizeKnob (parameterState, ParamIDs::roomSize, "Tamano", lookAndFeel),
    dampingKnob (parameterState, ParamIDs::damping, "Amortiguacion", lookAndFeel),
    widthKnob (parameterState, ParamIDs::width, "Ancho", lookAndFeel),
    mixKnob (parameterState, ParamIDs::mix, "Mix", lookAndFeel),
    predelayKnob (parameterState, ParamIDs::predelay, "Pre-delay", lookAndFeel)
{
    setSize (680, 300);

    titleLabel.setText ("Tarvio", juce::dontSendNotification);
    titleLabel.setFont (mshared::makeFont (24.0f, "Bold"));
    titleLabel.setColour (juce::Label::textColourId, palette.text);

    subtitleLabel.setText ("reverberador  -  algoritmo con predelay", juce::dontSendNotification);
    subtitleLabel.setFont (mshared::makeFont (11.0f));
    subtitleLabel.setColour (juce::Label::textColourId, palette.textMuted);

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel,
                                                                 &subtitleLabel,
                                                                 &roomSizeKnob,
                                                                 &dampingKnob,
                                                                 &widthKnob,
                                                                 &mixKnob,
                                                                 &predelayKnob })
        addAndMakeVisible (child);
}

TarvioAudioEditor::~TarvioAudioEditor() = default;

void TarvioAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette.background);

    const auto panel = getLocalBounds().toFloat().reduced (14.0f, 10.0f);
    const auto panelBounds = juce::Rectangle<float> (14.0f,
                                                     10.0f,
                                                     juce::jmax (panel.getWidth(), 0.0f),
                                                     juce::jmax (panel.getHeight(), 0.0f));

    g.setColour (palette.panel);
    g.fillRoundedRectangle (panelBounds, 14.0f);
    g.setColour (palette.border);
    g.drawRoundedRectangle (panelBounds, 14.0f, 1.0f);

    g.setColour (palette.accent);
    g.fillRoundedRectangle (30.0f, 86.0f, 66.0f, 3.0f, 1.5f);
    g.setColour (palette.border);
    g.fillRoundedRectangle (150.0f, 86.0f, 360.0f, 2.0f, 1.0f);
}

void TarvioAudioEditor::resized()
{
    const auto contentWidth = juce::jmax (getWidth() - 56, 0);
    const auto contentHeight = juce::jmax (getHeight() - 44, 0);
    const auto headerHeight = juce::jmin (contentHeight, 58);
    const auto rest = contentHeight - headerHeight;
    const auto textWidth = juce::jmin (contentWidth, 240);
    const auto titleHeight = juce::jmin (headerHeight, 30);

    titleLabel.setBounds (28, 22, textWidth, titleHeight);
    subtitleLabel.setBounds (28, 22 + titleHeight, textWidth, juce::jmin (headerHeight - titleHeight, 18));

    // The knobs fill the band right under the header, inset by 4 at its top and bottom.
    const auto rowTop = 26 + headerHeight;
    const auto rowHeight = juce::jmax (juce::jmin (rest, 150) - 8, 0);
    const auto rowWidth = juce::jmax (contentWidth - 20, 0);
    const auto share = rowWidth / 5;
    auto left = 38;
    auto remaining = rowWidth;

    for (auto* knob : { &roomSizeKnob, &dampingKnob, &widthKnob, &mixKnob, &predelayKnob })
    {
        const auto knobWidth = juce::jmin (share, remaining);
        knob->setBounds (left, rowTop, knobWidth, rowHeight);
        left += knobWidth;
        remaining -= knobWidth;
    }
}
