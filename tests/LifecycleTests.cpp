// SPDX-License-Identifier: GPL-3.0-or-later
// What a session in a host does to the processor besides playing: bypass on and off, reset, a
// restart at the same or another rate and block size. Nothing played before any of them is heard
// after it, bypass passes the dry input as the chain has it, and its switch does not click.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <functional>

using namespace testing_helpers;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 256;

/** Runs `buffer` through the processor in blocks, bypassed or not. */
void play (TarvioAudioProcessor& processor, juce::AudioBuffer<float>& buffer, bool bypassed, int size = blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += size)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, juce::jmin (size, buffer.getNumSamples() - start));

        if (bypassed)
            processor.processBlockBypassed (block, midi);
        else
            processor.processBlock (block, midi);
    }
}

void playSilence (TarvioAudioProcessor& processor, double seconds, bool bypassed)
{
    juce::AudioBuffer<float> silence (2, (int) (seconds * rate));
    silence.clear();
    play (processor, silence, bypassed);
}

float peak (const juce::AudioBuffer<float>& buffer)
{
    float largest = 0.0f;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        largest = juce::jmax (largest, buffer.getMagnitude (channel, 0, buffer.getNumSamples()));

    return largest;
}

float decibels (float gain)
{
    return juce::Decibels::gainToDecibels (gain, -400.0f);
}

void prepare (TarvioAudioProcessor& processor, double sampleRate, int size)
{
    processor.setRateAndBufferSizeDetails (sampleRate, size);
    processor.prepareToPlay (sampleRate, size);
}

} // namespace

TEST (Lifecycle, NothingPlayedBeforeAnEventIsHeardAfterIt)
{
    // 1 s of noise at mix 100 with the longest pre-delay fills the ring and the reverb; then the
    // event, then silence. Without an event the tail is loud half a second on (the first row shows
    // the measure can hear it); after each event the first half second must stay below -90 dBFS.
    struct Case
    {
        const char* name;
        std::function<void (TarvioAudioProcessor&)> event;
        bool tailExpected;
    };

    const Case cases[] {
        { "nothing (the tail rings on)", [] (TarvioAudioProcessor&) {}, true },
        { "20 s bypassed", [] (TarvioAudioProcessor& p) { playSilence (p, 20.0, true); }, false },
        { "a block bypassed, shorter than the fade", [] (TarvioAudioProcessor& p) { playSilence (p, 0.005, true); }, true },
        { "reset", [] (TarvioAudioProcessor& p) { p.reset(); }, false },
        { "deactivated and activated (releaseResources, prepareToPlay)", [] (TarvioAudioProcessor& p)
          { p.releaseResources(); prepare (p, rate, blockSize); }, false },
        { "prepared at another rate and block size", [] (TarvioAudioProcessor& p) { prepare (p, 96000.0, 64); prepare (p, rate, 1024); }, false },
        { "bypassed for the length of the fade and a little more", [] (TarvioAudioProcessor& p) { playSilence (p, 0.03, true); }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TarvioAudioProcessor processor;
        prepare (processor, rate, blockSize);
        setParameter (processor, ParamIDs::mix, 100.0f);
        setParameter (processor, ParamIDs::predelay, 250.0f);

        auto noise = makeNoise (2, (int) rate, 11);
        play (processor, noise, false);
        c.event (processor);

        juce::AudioBuffer<float> after (2, (int) (0.5 * rate));
        after.clear();
        play (processor, after, false);

        if (c.tailExpected)
            EXPECT_GT (decibels (peak (after)), -60.0f);
        else
            EXPECT_LT (decibels (peak (after)), -90.0f);
    }
}

TEST (Lifecycle, BypassPassesTheDryInputWithAMonoInputOnBothSides)
{
    struct Case
    {
        const char* name;
        int inputChannels;
    };

    const Case cases[] { { "stereo", 2 }, { "mono into stereo", 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TarvioAudioProcessor processor;

        if (c.inputChannels == 1)
        {
            ASSERT_TRUE (processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
        }

        prepare (processor, rate, blockSize);
        setParameter (processor, ParamIDs::mix, 60.0f);

        // Sound first, so that the reverb has something it could leak.
        auto sound = makeNoise (2, (int) rate / 2, 3);
        play (processor, sound, false);

        // Past the 20 ms fade the output is the input itself, the right side too.
        const auto input = makeNoise (2, (int) rate / 2, 4);
        auto output = input;

        if (c.inputChannels == 1)
            output.clear (1, 0, output.getNumSamples());

        play (processor, output, true);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = (int) (0.02 * rate); i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (channel, i), input.getSample (0 + (c.inputChannels == 1 ? 0 : channel), i)) << "channel " << channel << ", sample " << i;
    }
}

TEST (Lifecycle, BypassFadesOverTwentyMillisecondsBothWays)
{
    // With silence in the chain and a constant input of 1 at mix 0 the processed output is the
    // input too; at mix 100 and the longest pre-delay it is 0 for 250 ms. Then bypass moves the
    // output from 0 to the dry 1 in a straight line over 960 samples at 48 kHz, and back.
    TarvioAudioProcessor processor;
    prepare (processor, rate, 100);
    setParameter (processor, ParamIDs::mix, 100.0f);
    setParameter (processor, ParamIDs::predelay, 250.0f);

    juce::AudioBuffer<float> ones (2, 2000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (0), 1.0f, 2000);
    juce::FloatVectorOperations::fill (ones.getWritePointer (1), 1.0f, 2000);

    // Playing first: the first block after prepareToPlay takes the bypass at once, with nothing
    // to fade from.
    auto playing = ones;
    play (processor, playing, false, 100);
    ASSERT_EQ (playing.getMagnitude (0, 2000), 0.0f);

    auto into = ones;
    play (processor, into, true, 100);
    const auto fade = (int) (0.02 * rate);

    for (int k = 1; k <= fade; ++k)
        ASSERT_FLOAT_EQ (into.getSample (0, k - 1), (float) k / (float) fade) << k;

    for (int i = fade; i < 2000; ++i)
        ASSERT_EQ (into.getSample (1, i), 1.0f) << i;

    auto back = ones;
    play (processor, back, false, 100);

    // Out of bypass the chain starts from silence: the 250 ms pre-delay keeps the reverb's input
    // at 0, so the output falls from the dry 1 to 0 in a straight line.
    for (int k = 1; k <= fade; ++k)
        ASSERT_FLOAT_EQ (back.getSample (0, k - 1), 1.0f - (float) k / (float) fade) << k;

    for (int i = fade; i < 2000; ++i)
        ASSERT_EQ (back.getSample (1, i), 0.0f) << i;
}

TEST (Lifecycle, TogglingBypassGivesNoClick)
{
    // The click measure of the moving-knob test (the largest second difference of a 220 Hz sine at
    // 0.5) with bypass switching, over the same with it still. A hard cut between the dry and the
    // processed signal measures tens of times the still figure.
    struct Case
    {
        int toggleEvery; // samples between switches
        int size;
        float mix;
    };

    const Case cases[] { { 4800, 256, 30.0f }, { 4800, 256, 100.0f }, { 256, 64, 100.0f }, { 100, 100, 30.0f }, { 12000, 4096, 70.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("every " + std::to_string (c.toggleEvery) + " samples, blocks of " + std::to_string (c.size) + ", mix " + std::to_string (c.mix));

        auto render = [&c] (bool toggling)
        {
            TarvioAudioProcessor processor;
            prepare (processor, rate, c.size);
            setParameter (processor, ParamIDs::mix, c.mix);
            auto signal = makeSine (2, (int) rate * 2, 220.0, rate);
            juce::MidiBuffer midi;

            for (int start = 0; start < signal.getNumSamples(); start += c.size)
            {
                const auto length = juce::jmin (c.size, signal.getNumSamples() - start);
                juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, length);

                if (toggling && (start / c.toggleEvery) % 2 == 1)
                    processor.processBlockBypassed (block, midi);
                else
                    processor.processBlock (block, midi);
            }

            return largestSecondDifference (signal, (int) rate / 10);
        };

        const auto ratio = render (true) / render (false);
        std::printf ("  bypass every %d samples, blocks of %d, mix %.0f: %.2fx\n", c.toggleEvery, c.size, (double) c.mix, (double) ratio);
        EXPECT_LE (ratio, 2.0f);
    }
}

TEST (Lifecycle, BlocksBeforePrepareAndLargerThanAnnouncedAreProcessedWhole)
{
    // Pieces of the working buffers' length give the same output as one block would: a block of
    // 4096 after an announced 64, and one before any prepareToPlay, against blocks of 64.
    struct Case
    {
        const char* name;
        bool prepared;
    };

    for (const auto& c : { Case { "announced 64", true }, Case { "never prepared", false } })
    {
        SCOPED_TRACE (c.name);
        TarvioAudioProcessor whole, pieces;

        if (c.prepared)
        {
            prepare (whole, rate, 64);
            prepare (pieces, rate, 64);
        }

        const auto input = makeNoise (2, 5000, 9);
        auto a = input;
        auto b = input;
        play (whole, a, false, 5000);
        play (pieces, b, false, 64);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "channel " << channel << ", sample " << i;

        EXPECT_TRUE (allFiniteAndNormal (a));
        EXPECT_GT (peak (a), 0.0f);
    }
}
