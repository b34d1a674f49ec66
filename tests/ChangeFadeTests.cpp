// SPDX-License-Identifier: GPL-3.0-or-later
// Moving a knob while audio plays: a changed pre-delay crossfades between read positions and a
// changed mix ramps, so the output stays free of clicks and zipper noise.

#include <gtest/gtest.h>

#include "TestSignals.h"
#include "dsp/PreDelayLine.h"
#include "dsp/SignalChain.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

using namespace testing_helpers;

namespace
{
/** x[t] = t + 1: every sample tells which input sample it is. */
juce::AudioBuffer<float> makeCountingRamp (int numSamples)
{
    juce::AudioBuffer<float> ramp (1, numSamples);

    for (int i = 0; i < numSamples; ++i)
        ramp.setSample (0, i, (float) (i + 1));

    return ramp;
}

/** Runs the crossfading delay over `signal` in blocks, the delay for each sample given by `delayAt`. */
template <typename DelayAt>
juce::AudioBuffer<float> delayWithFades (const juce::AudioBuffer<float>& signal, int blockSize, int fadeLength, DelayAt delayAt, double ringRate = 1000.0)
{
    juce::AudioBuffer<float> ring;
    PreDelayLine::size (ring, 1, ringRate);
    int writeCount = 0;
    PreDelayLine::Crossfade fade;
    auto out = signal;

    for (int start = 0; start < out.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, out.getNumSamples() - start);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 1, start, length);
        PreDelayLine::process (ring, writeCount, fade, delayAt (start), fadeLength, block, 1);
    }

    return out;
}

float crossfaded (float from, float to, int k, int length)
{
    const auto g = (float) k / (float) length;
    return (1.0f - g) * from + g * to;
}

} // namespace

TEST (ChangeFade, PreDelayCrossfadesBetweenReadPositions)
{
    // Delay 10 until sample 100, then 30, then (while that fade runs) 50; fades of 20 samples.
    const auto input = makeCountingRamp (400);
    const auto out = delayWithFades (input, 5, 20, [] (int start)
                                     { return start < 100 ? 10 : (start < 110 ? 30 : 50); });
    auto x = [] (int t)
    { return t < 0 ? 0.0f : (float) (t + 1); };

    struct Case
    {
        int sample;
        float expected;
    };

    const Case cases[] {
        { 99, x (99 - 10) }, // before the change
        { 100, crossfaded (x (90), x (70), 1, 20) }, // first sample of the fade
        { 109, crossfaded (x (99), x (79), 10, 20) }, // the middle: the change to 50 waits
        { 119, x (119 - 30) }, // last sample of the fade: all new
        { 120, crossfaded (x (90), x (70), 1, 20) }, // then the next fade starts, 30 to 50
        { 129, crossfaded (x (99), x (79), 10, 20) },
        { 139, x (139 - 50) },
        { 399, x (399 - 50) },
    };

    for (const auto& c : cases)
        EXPECT_EQ (out.getSample (0, c.sample), c.expected) << "sample " << c.sample;

    // A ramp through a moving read position only bends: no sample jumps.
    for (int t = 1; t < 400; ++t)
        ASSERT_LE (std::abs (out.getSample (0, t) - out.getSample (0, t - 1)), 1.001f) << t;
}

TEST (ChangeFade, PreDelayFadesToAndFromTheUndelayedInput)
{
    // 10 samples, then 0 from sample 50 on, then 10 again from 200 on; fades of 8 samples.
    const auto input = makeCountingRamp (300);
    const auto out = delayWithFades (input, 1, 8, [] (int t)
                                     { return t < 50 || t >= 200 ? 10 : 0; });
    auto x = [] (int t)
    { return t < 0 ? 0.0f : (float) (t + 1); };

    EXPECT_EQ (out.getSample (0, 50), crossfaded (x (40), x (50), 1, 8));
    EXPECT_EQ (out.getSample (0, 57), x (57));
    EXPECT_EQ (out.getSample (0, 150), x (150));

    // Back to 10: the line kept storing at 0, so the delayed side is the input of 10 samples ago,
    // not what was stored before the delay went to 0 (which would jump 10 samples later).
    EXPECT_EQ (out.getSample (0, 200), crossfaded (x (200), x (190), 1, 8));
    EXPECT_EQ (out.getSample (0, 207), x (197));

    // No jump: a step is at most the ramp's own 1 plus the 10 between the two sides spread over
    // the fade's 8 samples.
    for (int t = 1; t < 300; ++t)
        ASSERT_LE (std::abs (out.getSample (0, t) - out.getSample (0, t - 1)), 1.0f + 10.0f / 8.0f + 0.001f) << t;
}

TEST (ChangeFade, MixRampsLinearlyAndANewSettingStartsFromTheValueReached)
{
    // Dry 1 and wet 0, so the output is 1 - m.
    constexpr int length = 960;
    SignalChain::MixRamp ramp;
    ramp.setTarget (0.0f, length); // the first setting is taken at once

    auto run = [&ramp] (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples), wet (2, numSamples);
        std::fill (buffer.getWritePointer (0), buffer.getWritePointer (0) + numSamples, 1.0f);
        std::fill (buffer.getWritePointer (1), buffer.getWritePointer (1) + numSamples, 1.0f);
        wet.clear();
        SignalChain::mix (buffer, wet, 2, ramp);
        EXPECT_EQ (buffer.getSample (0, numSamples - 1), buffer.getSample (1, numSamples - 1));
        return buffer;
    };

    EXPECT_EQ (run (100).getSample (0, 99), 1.0f);

    ramp.setTarget (1.0f, length);
    const auto first = run (480);
    EXPECT_EQ (first.getSample (0, 0), 1.0f - 1.0f / 960.0f);
    EXPECT_EQ (first.getSample (0, 479), 0.5f);

    const auto second = run (600);
    EXPECT_EQ (second.getSample (0, 479), 0.0f); // the last sample of the ramp
    EXPECT_EQ (second.getSample (0, 599), 0.0f);

    // Halfway back to 0, then to 1 again: the new ramp starts where the mix is.
    ramp.setTarget (0.0f, length);
    const auto back = run (480);
    EXPECT_EQ (back.getSample (0, 479), 0.5f);
    ramp.setTarget (1.0f, length);
    const auto again = run (960);
    EXPECT_EQ (again.getSample (0, 0), 1.0f - ((1.0f - 1.0f / 960.0f) * 0.5f + 1.0f / 960.0f));
    EXPECT_EQ (again.getSample (0, 959), 0.0f);
}

TEST (ChangeFade, MovingKnobsGiveNoClicks)
{
    // The largest second difference of the output, |y[n] - 2y[n-1] + y[n-2]|, with a knob moving,
    // over the same with it standing still, for a 220 Hz sine at 0.5. Stepping at block boundaries
    // gave 39x to 1900x. A fade bends the output only by the slope it adds: at most the difference
    // of the two values it blends (about 1) over the fade's 20 ms, which is of the order of the
    // sine's own curvature. So a few times the still figure is the most a smooth change can give
    // (5.7x measured, for the mix sweep at 96 kHz, where the sine bends least), and a click at a
    // block boundary would be far beyond it.
    constexpr float bound = 8.0f;

    enum class Knob
    {
        predelaySweep, // 20 to 120 ms, 1 ms a block, mix 100
        predelayRandom, // 0 to 250 ms at random every block, mix 30
        mixSweep, // 0 to 100, 2 a block
        mixAlternating, // 0 and 100 in turn every block
    };

    struct Case
    {
        Knob knob;
        double rate;
        int blockSize;
        int channels;
    };

    const Case cases[] {
        { Knob::predelaySweep, 48000.0, 256, 2 },
        { Knob::predelayRandom, 48000.0, 256, 2 },
        { Knob::mixSweep, 48000.0, 256, 2 },
        { Knob::mixAlternating, 48000.0, 256, 2 },
        { Knob::mixAlternating, 48000.0, 1, 2 },
        { Knob::predelayRandom, 48000.0, 32, 2 },
        { Knob::mixAlternating, 48000.0, 4096, 2 },
        { Knob::predelayRandom, 48000.0, 4096, 2 },
        { Knob::predelayRandom, 44100.0, 256, 2 },
        { Knob::mixSweep, 96000.0, 256, 2 },
        { Knob::predelaySweep, 96000.0, 64, 2 },
        { Knob::predelayRandom, 48000.0, 256, 1 },
        { Knob::mixAlternating, 44100.0, 256, 1 },
    };

    for (const auto& c : cases)
    {
        auto render = [&c] (bool moving)
        {
            TarvioAudioProcessor processor;

            if (c.channels == 1)
            {
                EXPECT_TRUE (processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
            }

            processor.setRateAndBufferSizeDetails (c.rate, c.blockSize);
            processor.prepareToPlay (c.rate, c.blockSize);

            const auto isPredelay = c.knob == Knob::predelaySweep || c.knob == Knob::predelayRandom;
            setParameter (processor, ParamIDs::mix, c.knob == Knob::predelaySweep ? 100.0f : (isPredelay ? 30.0f : 0.0f));
            setParameter (processor, ParamIDs::predelay, 20.0f);

            auto signal = makeSine (c.channels, (int) c.rate * 2, 220.0, c.rate);
            juce::Random random (7);
            juce::MidiBuffer midi;

            for (int start = 0, block = 0; start < signal.getNumSamples(); start += c.blockSize, ++block)
            {
                if (moving)
                {
                    // One step of the knob per 256 samples, whatever the block size.
                    const auto step = start / 256;

                    switch (c.knob)
                    {
                        case Knob::predelaySweep:
                            setParameter (processor, ParamIDs::predelay, (float) juce::jmin (120, 20 + step));
                            break;
                        case Knob::predelayRandom:
                            setParameter (processor, ParamIDs::predelay, (float) random.nextInt (251));
                            break;
                        case Knob::mixSweep:
                            setParameter (processor, ParamIDs::mix, (float) juce::jmin (100, 2 * step));
                            break;
                        case Knob::mixAlternating:
                            setParameter (processor, ParamIDs::mix, step % 2 == 0 ? 0.0f : 100.0f);
                            break;
                    }
                }

                const auto length = juce::jmin (c.blockSize, signal.getNumSamples() - start);
                juce::AudioBuffer<float> view (signal.getArrayOfWritePointers(), c.channels, start, length);
                processor.processBlock (view, midi);
            }

            return largestSecondDifference (signal, (int) c.rate / 10);
        };

        const auto still = render (false);
        const auto moving = render (true);
        const auto ratio = moving / still;
        std::printf ("  knob %d at %.0f Hz, blocks of %d, %d channels: %.2fx\n", (int) c.knob, c.rate, c.blockSize, c.channels, ratio);
        EXPECT_LT (ratio, bound) << "knob " << (int) c.knob << " at " << c.rate << " Hz, blocks of " << c.blockSize << ", " << c.channels << " channels";
    }
}

TEST (ChangeFade, TheReverbStartsAtTheChainsLevels)
{
    // Fully wet with no pre-delay, the first block after construction is the bare engine's, set
    // to wet 1 and dry 0 before it was prepared: no dry signal glides in.
    TarvioAudioProcessor processor;
    setParameter (processor, ParamIDs::mix, 100.0f);
    setParameter (processor, ParamIDs::predelay, 0.0f);
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::dsp::Reverb bare;
    bare.setParameters (defaultWetReverbParameters());
    bare.prepare ({ 48000.0, 512, 2 });

    auto buffer = makeImpulse (2, 512, 0);
    auto noise = makeNoise (2, 512, 3);
    buffer.addFrom (0, 1, noise, 0, 1, 511);
    buffer.addFrom (1, 1, noise, 1, 1, 511);
    auto expected = buffer;

    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    juce::dsp::AudioBlock<float> block (expected);
    bare.process (juce::dsp::ProcessContextReplacing<float> (block));

    EXPECT_EQ (buffer.getSample (0, 0), 0.0f); // the impulse itself is not in the wet signal

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), expected.getSample (channel, i)) << "channel " << channel << ", sample " << i;
}

TEST (ChangeFade, HugeFiniteInputDoesNotLatchTheReverb)
{
    // Two samples of 1e38 overflow to infinity where the reverb adds left and right.
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);
    setParameter (processor, ParamIDs::mix, 100.0f);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> huge (2, 512);

    for (int channel = 0; channel < 2; ++channel)
        std::fill (huge.getWritePointer (channel), huge.getWritePointer (channel) + 512, 1.0e38f);

    processor.processBlock (huge, midi);

    for (int block = 0; block < 10 * 48000 / 512; ++block)
    {
        auto buffer = makeNoise (2, 512, block);
        processor.processBlock (buffer, midi);
        ASSERT_TRUE (allFiniteAndNormal (buffer)) << "block " << block;

        if (block > 10)
        {
            ASSERT_GT (buffer.getMagnitude (0, 512), 0.0f) << "block " << block;
        }
    }
}
