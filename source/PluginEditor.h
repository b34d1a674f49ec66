// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "MKnob.h"
#include "MLookAndFeel.h"
#include "PluginProcessor.h"

/** The editor: a title, a subtitle and one knob per parameter on a light rounded panel. */
class TarvioAudioEditor final : public juce::AudioProcessorEditor
{
public:
    explicit TarvioAudioEditor (TarvioAudioProcessor&);
    ~TarvioAudioEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    TarvioAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& parameterState;

    // The palette comes before the look-and-feel built from it, and the look-and-feel before
    // every component that draws with it, so that it outlives them all.
    Palette palette;
    mshared::MLookAndFeel lookAndFeel;

    juce::Label titleLabel;
    juce::Label subtitleLabel;

    mshared::MKnob roomSizeKnob;
    mshared::MKnob dampingKnob;
    mshared::MKnob widthKnob;
    mshared::MKnob mixKnob;
    mshared::MKnob predelayKnob;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvioAudioEditor)
};
