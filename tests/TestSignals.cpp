// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSignals.h"

#include "TestPlatform.h"
#include "VersionCompat.h"
#include "plugin/PluginProcessor.h"

namespace testing_helpers
{
namespace
{
// JUCE reads the window-manager atoms when it opens the display: intern them before that, from
// this static initialiser (see TestPlatform.h).
const bool windowManagerAtoms = internWindowManagerAtoms();
} // namespace

// The caller owns the editor and its window. createEditorIfNeeded() hands back an editor that is
// already open, so the first one must be gone before this is called again for the same processor,
// or two owners would delete it.
std::unique_ptr<juce::AudioProcessorEditor> showEditor (TarvioAudioProcessor& processor)
{
    // Checked before an editor is created, so a failed start of the display ends in null and no
    // window is attempted.
    if (! windowManagerAtoms)
        return {};

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());

    if (editor != nullptr)
    {
        // Style flags of 0 ask for a plain window without a title bar.
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    return editor;
}

juce::AudioBuffer<float> makeImpulse (int numChannels, int numSamples, int position)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    // The constructor leaves the samples uninitialised.
    buffer.clear();

    // `position` must lie in 0..numSamples - 1; setSample() checks it only by assertion.
    for (int channel = 0; channel < numChannels; ++channel)
        buffer.setSample (channel, position, 1.0f);

    return buffer;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, juce::int64 seed)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    juce::Random random (seed);

    // One generator runs on from channel to channel, so `numSamples` also decides what later
    // channels hold: with 4 samples, channel 1 starts at the fifth draw.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    return buffer;
}

juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double frequency, double sampleRate)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    // The phase comes from the index each time, so no rounding error builds up. At 1000 Hz and
    // 48000 Hz, sample 12 is a quarter period in and reads 0.5.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * i / sampleRate)));

    return buffer;
}

juce::Reverb::Parameters defaultWetReverbParameters()
{
    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.4f;
    parameters.width = 0.8f;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.freezeMode = 0.0f;
    return parameters;
}

void setParameter (TarvioAudioProcessor& processor, const char* id, float plainValue)
{
    // The id must exist, as the pointer is used unchecked. The host's call takes 0..1, hence the
    // conversion.
    auto* parameter = processor.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float parameterValue (TarvioAudioProcessor& processor, const char* id)
{
    return processor.apvts.getRawParameterValue (id)->load();
}

void processInBlocks (TarvioAudioProcessor& processor, juce::AudioBuffer<float>& buffer, const std::vector<int>& blockSizes)
{
    juce::MidiBuffer midi;
    int start = 0;

    // Sizes {64, 100} cut 200 samples into 64, 100 and 36. The list must not be empty, and its
    // sizes must be positive for `start` to advance.
    for (size_t next = 0; start < buffer.getNumSamples(); ++next)
    {
        const auto length = juce::jmin (blockSizes[next % blockSizes.size()], buffer.getNumSamples() - start);
        // Refers to the caller's samples without copying them, which is what makes the processing
        // happen in place.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        start += length;
    }
}

float largestSecondDifference (const juce::AudioBuffer<float>& buffer, int from)
{
    float largest = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* y = buffer.getReadPointer (channel);

        // Starts at 2 at the earliest because y[n - 2] is read. A straight line gives 0, the step
        // 0, 0, 1 gives 1 and the lone peak 0, 1, 0 gives 2.
        for (int n = juce::jmax (2, from); n < buffer.getNumSamples(); ++n)
            largest = juce::jmax (largest, std::abs (y[n] - 2.0f * y[n - 1] + y[n - 2]));
    }

    return largest;
}

bool allFiniteAndNormal (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto x = buffer.getSample (channel, i);

            // Zero is a class of its own, so silence passes.
            if (! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return false;
        }

    return true;
}

// The tests link the plug-in's code as the plug-ins ship it: no modal loops, which can deadlock
// a host.
static_assert (JUCE_MODAL_LOOPS_PERMITTED == 0);

void runMessageLoopFor (int milliseconds)
{
    jassert (juce::MessageManager::getInstance()->isThisTheMessageThread());

    // As runDispatchLoopUntil does it.
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    // The clock is read only between messages, so a slow handler can overrun the time. The sleep
    // keeps an empty queue from spinning the processor.
    while (juce::Time::getMillisecondCounter() < end)
        if (! compat::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}
} // namespace testing_helpers
