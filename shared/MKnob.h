// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace mshared
{
/** A rotary slider with a read-only value box and a caption under it, bound to one parameter. */
class MKnob : public juce::Component
{
public:
    /** Binds the knob to the parameter `parameterID` of `valueTreeState`. The state and the
        look-and-feel are referenced, not owned, and must outlive the knob. An empty
        `tooltipText` makes the caption serve as tooltip and help text.
    */
    MKnob (juce::AudioProcessorValueTreeState& valueTreeState,
           const juce::String& parameterID,
           const juce::String& caption,
           juce::LookAndFeel& lookAndFeel,
           const juce::String& tooltipText = {});
    ~MKnob() override;

    void resized() override;

    juce::Slider slider;
    juce::Label captionLabel;

private:
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MKnob)
};
} // namespace mshared
