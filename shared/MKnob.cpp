// SPDX-License-Identifier: GPL-3.0-or-later
#include "MKnob.h"

#include "MFont.h"

namespace mshared
{
// Builds a rotary slider tied to one parameter, with a caption beneath it. The constructor
// configures both children and then attaches the slider, and resized() divides the height between
// them.
MKnob::MKnob (juce::AudioProcessorValueTreeState& valueTreeState,
              const juce::String& parameterID,
              const juce::String& caption,
              juce::LookAndFeel& lookAndFeel,
              const juce::String& tooltipText)
{
    const auto& help = tooltipText.isNotEmpty() ? tooltipText : caption;

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setName (caption + " " + parameterID);
    slider.setHelpText (help);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 84, 16);
    slider.setTooltip (help);
    addAndMakeVisible (slider);

    // The attachment gives the slider the parameter's range and current value, so neither is set
    // by hand here.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameterID, slider);

    captionLabel.setText (caption, juce::dontSendNotification);
    captionLabel.setFont (makeFont (11.0f, "Bold"));
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setInterceptsMouseClicks (false, false);
    captionLabel.setLookAndFeel (&lookAndFeel);
    addAndMakeVisible (captionLabel);
}

// Members die in reverse order of declaration, so the attachment goes first, while its slider
// still exists.
MKnob::~MKnob() = default;

void MKnob::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    // A seventh of the height, held to 14..18 pixels: 70 gives 14, 119 gives 17, 210 gives 18.
    // Below 14 the caption takes everything and the slider gets zero height.
    const auto captionHeight = juce::jmin (juce::jmax (14, juce::jmin (height / 7, 18)), height);

    captionLabel.setBounds (0, height - captionHeight, width, captionHeight);
    slider.setBounds (0, 0, width, juce::jmax (0, height - captionHeight));
}
} // namespace mshared
