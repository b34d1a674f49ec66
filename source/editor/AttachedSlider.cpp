// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/AttachedSlider.h"

#include "VersionCompat.h"

// Joins a rotary slider and its caption to one parameter, and listens to the slider's keys and
// mouse from outside. A key becomes a step sized from the parameter's range and label, which is
// set on the slider; the attachment carries it on to the parameter. A mouse press only chooses the
// sensitivity, and the slider does the dragging itself.
AttachedSlider::AttachedSlider (juce::AudioProcessorValueTreeState& valueTreeState,
                                const juce::String& parameterID,
                                const juce::String& caption,
                                juce::LookAndFeel& knobLookAndFeel,
                                const juce::String& tooltipText) :
    parameter (valueTreeState.getParameter (parameterID))
{
    const auto& help = tooltipText.isNotEmpty() ? tooltipText : caption;

    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setLookAndFeel (&knobLookAndFeel);
    slider.setName (caption + " " + parameterID);
    slider.setHelpText (help);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 84, 16);
    slider.setTooltip (help);
    slider.setMouseDragSensitivity (dragPixelsForFullRange);
    addAndMakeVisible (slider);

    // The attachment gives the slider the parameter's range and value, so the limits that
    // keyPressed reads from the slider are the parameter's own.
    attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (valueTreeState, parameterID, slider);

    captionLabel.setText (caption, juce::dontSendNotification);
    captionLabel.setFont (compat::makeFont (11.0f, "Bold"));
    captionLabel.setJustificationType (juce::Justification::centred);
    captionLabel.setInterceptsMouseClicks (false, false);
    captionLabel.setLookAndFeel (&knobLookAndFeel);
    addAndMakeVisible (captionLabel);

    // The knob hears the slider's keys before the slider, whose own arrow steps carry no gesture.
    slider.setWantsKeyboardFocus (true);
    slider.addKeyListener (this);
    // The flag includes the slider's child components, so presses on its value box arrive here
    // too.
    slider.addMouseListener (this, true);
}

AttachedSlider::~AttachedSlider()
{
    slider.removeKeyListener (this);
    slider.removeMouseListener (this);
}

void AttachedSlider::resized()
{
    const auto width = getWidth();
    const auto height = getHeight();
    // A seventh of the height, held between 14 and 18 but never above the height itself: 119 gives
    // 17, 200 gives 18, and 10 gives 10, which leaves the slider no height.
    const auto captionHeight = juce::jmin (juce::jmax (14, juce::jmin (height / 7, 18)), height);

    captionLabel.setBounds (0, height - captionHeight, width, captionHeight);
    slider.setBounds (0, 0, width, juce::jmax (0, height - captionHeight));
}

// Set anew at each press on the slider, so a fine drag does not carry over into the next one.
void AttachedSlider::mouseDown (const juce::MouseEvent& e)
{
    // A drag begun with Shift held moves the knob ten times more finely. The slider has taken the
    // mouse-down already, but moves only on the drags that follow.
    if (e.eventComponent == &slider || slider.isParentOf (e.eventComponent))
        slider.setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixelsForFullRange : dragPixelsForFullRange);
}

AttachedSlider::KeySteps AttachedSlider::keyStepsOf (const juce::RangedAudioParameter& rangedParameter)
{
    const auto& range = rangedParameter.getNormalisableRange();
    // A range of 0..1 labelled % steps by 0.01 and 0..100 by 1. The fine step is then 0.001 or
    // 0.1, unless the interval is larger: a step below the interval could be rounded back to the
    // old value.
    const auto step = rangedParameter.getLabel() == "%" ? (double) (range.end - range.start) / 100.0 : 1.0;
    return { step, juce::jmax (step / 10.0, (double) range.interval) };
}

bool AttachedSlider::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();

    // Returning false passes the key on, which lets the editor see Ctrl+Z for undo. The parameter
    // is null when the state has none with the given ID.
    if (parameter == nullptr || modifiers.isCommandDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    const auto steps = keyStepsOf (*parameter);
    const auto arrowStep = modifiers.isShiftDown() ? steps.fine : steps.step;
    const auto value = slider.getValue();
    const auto code = key.getKeyCode();
    double target = 0.0;

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target = value + arrowStep;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target = value - arrowStep;
    else if (code == juce::KeyPress::pageUpKey)
        target = value + 10.0 * steps.step;
    else if (code == juce::KeyPress::pageDownKey)
        target = value - 10.0 * steps.step;
    else if (code == juce::KeyPress::homeKey)
        target = slider.getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = slider.getMaximum();
    else
        return false;

    // At a maximum of 1, the up key asks for 1.01 and gets 1 again, so the comparison below finds
    // no change and no gesture is begun.
    target = juce::jlimit (slider.getMinimum(), slider.getMaximum(), target);

    // The drag notification makes the slider's attachment begin and end one change gesture, so a
    // host records the key as one automation step and undoes it in one.
    if (! compat::exactlyEqual (target, value))
    {
        const juce::Slider::ScopedDragNotification gesture (slider);
        // Sent synchronously, so the attachment passes the value on before the gesture ends with
        // this scope.
        slider.setValue (target, juce::sendNotificationSync);
    }

    if (onKeyTaken != nullptr)
        onKeyTaken();

    // Taken even when nothing moved, which keeps the slider from handling the same key after the
    // knob.
    return true;
}
