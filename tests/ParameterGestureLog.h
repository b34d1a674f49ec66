// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <string>

/** A parameter's change gestures and values as a host's listener hears of them, written as text:
    "[" a gesture begins, "]" it ends, "v" the value changed inside a gesture (once, however many
    times it is heard of), "V" it changed outside any. A key press done right logs "[v]".
*/
struct ParameterGestureLog : juce::AudioProcessorParameter::Listener
{
    explicit ParameterGestureLog (juce::AudioProcessorParameter& p) :
        parameter (p)
    {
        parameter.addListener (this);
    }

    ~ParameterGestureLog() override
    {
        parameter.removeListener (this);
    }

    void parameterValueChanged (int, float) override
    {
        if (! inGesture)
            events += "V";
        else if (events.empty() || events.back() != 'v')
            events += "v";
    }

    void parameterGestureChanged (int, bool starting) override
    {
        inGesture = starting;
        events += starting ? "[" : "]";
    }

    juce::AudioProcessorParameter& parameter;
    std::string events;
    bool inGesture = false;

    JUCE_DECLARE_NON_COPYABLE (ParameterGestureLog)
};
