// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** A rotary slider with a read-only value box and a caption under it, bound to one parameter.

    It owns its keys and its drags: with the keyboard focus on the slider, the arrows move the
    parameter by one step of what the value box shows (Shift: a tenth of it), Page Up and Page
    Down by ten steps, Home and End to its ends, each key as one change gesture to the host. A drag
    turns it through its range over `dragPixelsForFullRange` pixels, ten times more finely with
    Shift held when the drag begins.
*/
class AttachedSlider : public juce::Component, private juce::KeyListener
{
public:
    /** Binds the knob to the parameter `parameterID` of `valueTreeState`. The state and the
        look-and-feel are referenced, not owned, and must outlive the knob. An empty
        `tooltipText` makes the caption serve as tooltip and help text.
    */
    AttachedSlider (juce::AudioProcessorValueTreeState& valueTreeState,
                    const juce::String& parameterID,
                    const juce::String& caption,
                    juce::LookAndFeel& knobLookAndFeel,
                    const juce::String& tooltipText = {});
    ~AttachedSlider() override;

    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    using juce::Component::keyPressed;

    /** Pixels of a drag, in the knob's own coordinates, that turn it through its whole range. */
    static constexpr int dragPixelsForFullRange = 250;
    static constexpr int fineDragPixelsForFullRange = 2500;

    /** One key step of the parameter and the fine one, in its own units: percentages (a 0..1
        fraction shown as 0..100, or 0..100 itself) step by 1 % of the range, the others by 1 of
        their unit (ms). The fine step is a tenth of that, never finer than the parameter's own
        interval.
    */
    struct KeySteps
    {
        double step;
        double fine;
    };

    static KeySteps keyStepsOf (const juce::RangedAudioParameter&);

    /** Called whenever the knob takes a key as its own, moved or already at its end. */
    std::function<void()> onKeyTaken;

    juce::Slider slider;
    juce::Label captionLabel;

private:
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;

    juce::RangedAudioParameter* parameter = nullptr;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AttachedSlider)
};
