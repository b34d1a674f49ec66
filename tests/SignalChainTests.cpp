// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include "TestSignals.h"
#include "VersionCompat.h"
#include "dsp/PreDelayLine.h"
#include "dsp/SignalChain.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

using namespace testing_helpers;

namespace
{
// Values go in as each parameter's own units: `mix` is a percentage here (45 means 45 %), while
// SignalChain::mix further down takes a fraction from 0 to 1.
void applySettings (TarvioAudioProcessor& processor, const ReferenceChain::Settings& s)
{
    setParameter (processor, ParamIDs::roomSize, s.roomSize);
    setParameter (processor, ParamIDs::damping, s.damping);
    setParameter (processor, ParamIDs::width, s.width);
    setParameter (processor, ParamIDs::mix, s.mix);
    setParameter (processor, ParamIDs::predelay, s.predelayMs);
}

/** A prepared processor beside a prepared reference, fed the same blocks. */
struct ProcessorAndReference
{
    // The bus layout has to be set before prepareToPlay, so that the processor prepares for the
    // channel count it will run with. The reference gets the input count on each process call
    // instead.
    ProcessorAndReference (double rate, int numInputChannels = 2) :
        inputs (numInputChannels)
    {
        if (numInputChannels == 1)
        {
            // EXPECT rather than ASSERT, because ASSERT macros expand to a return with a void
            // value, which a constructor can't contain.
            EXPECT_TRUE (processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
        }

        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);
        reference.prepare (rate);
    }

    /** Processes `actual` with the processor and `expected` with the reference. */
    void process (juce::AudioBuffer<float>& actual, juce::AudioBuffer<float>& expected)
    {
        processor.processBlock (actual, midi);
        // The reference runs with default-constructed settings, so the two only agree while those
        // match the processor's parameter defaults. A test that changes a parameter on `processor`
        // can't use this struct for the comparison.
        reference.process (expected, {}, inputs);
    }

    TarvioAudioProcessor processor;
    ReferenceChain reference;
    juce::MidiBuffer midi;
    int inputs;
};

// Compares for exact equality, with no tolerance, so the reference has to perform the same float
// operations in the same order as the processor. A NaN in either buffer fails, since it equals
// nothing. A failed ASSERT leaves only this function and the caller goes on.
void expectSameSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, const std::string& label)
{
    // The loop bounds come from `expected`, so `actual` must have at least as many channels and
    // samples.
    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (actual.getSample (channel, i), expected.getSample (channel, i)) << label << ", channel " << channel << ", sample " << i;
}

/** One stretch of a scenario: optionally a (re)start at a rate, then noise in the given blocks. */
struct Segment
{
    double prepareRate; // 0: no prepareToPlay before this segment
    int numChannels;
    int numSamples;
    // Used in turn and repeated until the segment is full. The list must not be empty, because the
    // index is taken modulo its size, and it needs a positive entry, or the loop would never
    // advance.
    std::vector<int> blockSizes;
    float predelayMs;
    float mix = 45.0f;
};

/** Runs the processor and the reference through the same segments and compares every sample. */
void expectMatchesReference (const std::vector<Segment>& segments,
                             ReferenceChain::Settings settings = { 0.7f, 0.3f, 0.9f, 45.0f, 20.0f },
                             int numInputChannels = 2)
{
    // One processor and one reference live through all segments, so delay line contents, reverb
    // tail and running fades carry over from one segment to the next. That carry-over is what the
    // multi-segment scenarios compare.
    TarvioAudioProcessor processor;
    ReferenceChain reference;
    juce::MidiBuffer midi;
    // Goes up with each segment, so every segment gets different noise and stale audio from an
    // earlier one can't pass for the current input.
    juce::int64 seed = 1;
    int segmentIndex = 0;

    for (const auto& segment : segments)
    {
        // The segment's pre-delay and mix replace those in `settings`; room size, damping and
        // width stay as the caller passed them for the whole run.
        settings.predelayMs = segment.predelayMs;
        settings.mix = segment.mix;
        // Set before any prepareToPlay below, so that a restart begins directly on the new values.
        // In a segment without a restart, the same call is a parameter change in a running stream.
        applySettings (processor, settings);

        if (segment.prepareRate > 0.0)
        {
            // 512 is announced whatever block sizes follow. Some cases then send blocks of 50000
            // samples or more, so the chain has to cope with blocks longer than it was told to
            // expect.
            processor.setRateAndBufferSizeDetails (segment.prepareRate, 512);
            processor.prepareToPlay (segment.prepareRate, 512);
            reference.prepare (segment.prepareRate, settings);
        }

        auto input = makeNoise (segment.numChannels, segment.numSamples, seed++);
        auto expected = input;
        auto actual = input;
        int start = 0;

        for (size_t next = 0; start < segment.numSamples; ++next)
        {
            // The last block is cut to what is left. With sizes 256, 100, 512 and 3000 samples,
            // three full rounds make 2604, then 256 and 100 reach 2960, and the next 512 becomes
            // 40.
            const auto length = std::min (segment.blockSizes[next % segment.blockSizes.size()], segment.numSamples - start);
            // These buffers refer to the memory of `expected` and `actual` from `start` on and
            // copy nothing, so processing a block in place fills in the full-length result.
            juce::AudioBuffer<float> expectedBlock (expected.getArrayOfWritePointers(), segment.numChannels, start, length);
            juce::AudioBuffer<float> actualBlock (actual.getArrayOfWritePointers(), segment.numChannels, start, length);
            reference.process (expectedBlock, settings, numInputChannels);
            processor.processBlock (actualBlock, midi);
            start += length;
        }

        expectSameSamples (actual, expected, "segment " + std::to_string (segmentIndex));

        ++segmentIndex;
    }
}
} // namespace

TEST (PreDelayLine, DelayLengthRoundsHalvesToEven)
{
    struct Case
    {
        float ms;
        double rate;
        int samples;
    };

    // The halves are the telling cases: 5 ms at 44.1 kHz is 220.5 and goes down to 220, while 15
    // ms is 661.5 and goes up to 662. Rounding halves up would give 221 for the first. An unknown
    // rate of 0 gives no delay at all.
    const Case cases[] {
        { 20.0f, 44100.0, 882 },
        { 20.0f, 48000.0, 960 },
        { 250.0f, 44100.0, 11025 },
        { 5.0f, 44100.0, 220 },
        { 15.0f, 44100.0, 662 },
        { 0.0f, 44100.0, 0 },
        { 250.0f, 192000.0, 48000 },
        { 20.0f, 0.0, 0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PreDelayLine::delayLength (c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate;
}

TEST (PreDelayLine, ImpulseComesOutExactlyDelaySamplesLater)
{
    struct Case
    {
        int delay;
        int blockSize;
        int impulseAt;
    };

    // Within the same block, in the next block, and through a block longer than the ring.
    const Case cases[] { { 44, 512, 0 }, { 44, 512, 500 }, { 882, 64, 10 }, { 999, 1, 3 }, { 900, 5000, 4000 }, { 1, 7, 6 } };

    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> ring;
        // A rate of 1000 gives a ring of exactly 1000 samples, short enough for the 7000-sample
        // signal to wrap it several times and for a delay of 999 to come within one sample of its
        // length.
        PreDelayLine::size (ring, 2, 1000.0);
        int writeCount = 0;

        // In the case { 900, 5000, 4000 } the impulse goes in at 4000 and must come out at 4900,
        // still inside the first block, although that block is five times the ring's length.
        auto signal = makeImpulse (2, 7000, c.impulseAt);
        int start = 0;

        while (start < signal.getNumSamples())
        {
            const auto length = std::min (c.blockSize, signal.getNumSamples() - start);
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, length);
            PreDelayLine::process (ring, writeCount, c.delay, block, 2);
            start += length;
        }

        // Every sample is checked, not just the expected peak, so an undelayed copy left in place
        // or a second echo one ring length later fails as well.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < signal.getNumSamples(); ++i)
                ASSERT_EQ (signal.getSample (channel, i), i == c.impulseAt + c.delay ? 1.0f : 0.0f)
                    << "delay " << c.delay << ", block " << c.blockSize << ", sample " << i;

        // The count goes up once per sample, not once per channel, and is not wrapped to the ring:
        // it ends at 7000 with a ring of 1000.
        EXPECT_EQ (writeCount, signal.getNumSamples());
    }
}

// With a delay of 44 and a block of 512, samples 44 to 511 need input that arrived in this very
// call. Reading the whole block from the ring before writing to it would return silence there.
TEST (PreDelayLine, ShortDelayReadsEarlierSamplesOfTheSameBlock)
{
    juce::AudioBuffer<float> ring;
    PreDelayLine::size (ring, 1, 44100.0);
    int writeCount = 0;

    auto block = makeNoise (1, 512, 7);
    // process overwrites the block in place, so the input has to be kept for the comparison.
    const auto input = block;
    PreDelayLine::process (ring, writeCount, 44, block, 1);

    // The ring starts zeroed, so nothing but silence can come out before the first delayed sample.
    for (int i = 0; i < 44; ++i)
        EXPECT_EQ (block.getSample (0, i), 0.0f);

    for (int i = 44; i < 512; ++i)
        ASSERT_EQ (block.getSample (0, i), input.getSample (0, i - 44)) << i;
}

TEST (PreDelayLine, ZeroDelayTouchesNothing)
{
    juce::AudioBuffer<float> ring;
    PreDelayLine::size (ring, 1, 100.0);
    // A start value other than 0 shows both a count that moves on and one that is reset.
    int writeCount = 17;

    auto block = makeNoise (1, 64, 3);
    const auto input = block;
    PreDelayLine::process (ring, writeCount, 0, block, 1);

    EXPECT_EQ (writeCount, 17);
    // The input is noise, so a ring that is still all zero proves that nothing was written to it.
    EXPECT_EQ (ring.getMagnitude (0, 100), 0.0f);
    EXPECT_EQ (block.getMagnitude (0, 64), input.getMagnitude (0, 64));
    EXPECT_EQ (block.getSample (0, 5), input.getSample (0, 5));
}

TEST (PreDelayLine, SizingGrowsOnlyWhenNeededAndZeroes)
{
    juce::AudioBuffer<float> ring;

    PreDelayLine::size (ring, 1, 44100.0);
    EXPECT_EQ (ring.getNumChannels(), 1);
    EXPECT_EQ (ring.getNumSamples(), 44100);

    // A marker sample: it survives if the ring is left alone and disappears if the ring is
    // re-sized and zeroed.
    ring.setSample (0, 10, 0.5f);
    PreDelayLine::size (ring, 1, 22050.0); // lower rate: left alone
    EXPECT_EQ (ring.getNumSamples(), 44100);
    EXPECT_EQ (ring.getSample (0, 10), 0.5f);

    PreDelayLine::size (ring, 2, 44100.0); // more channels: re-sized and zeroed
    EXPECT_EQ (ring.getNumChannels(), 2);
    EXPECT_EQ (ring.getMagnitude (0, 44100), 0.0f);

    ring.setSample (1, 10, 0.5f);
    // A second that outgrows the ring brings both dimensions to what was asked for, so the channel
    // count falls from 2 to 1 here.
    PreDelayLine::size (ring, 1, 96000.0); // a longer second: re-sized to exactly one second
    EXPECT_EQ (ring.getNumChannels(), 1);
    EXPECT_EQ (ring.getNumSamples(), 96000);
    EXPECT_EQ (ring.getMagnitude (0, 96000), 0.0f);

    juce::AudioBuffer<float> unknownRate;
    // With a rate of 0, one second is no samples: the channels are there but the ring is empty, so
    // code using it must not take a position modulo its length.
    PreDelayLine::size (unknownRate, 2, 0.0);
    EXPECT_EQ (unknownRate.getNumChannels(), 2);
    EXPECT_EQ (unknownRate.getNumSamples(), 0);
}

TEST (PreDelayLine, WriteCountStaysBoundedAndTheDelayExact)
{
    // Start just below the bound: the count is brought back by whole ring lengths, and the
    // signal keeps coming out exactly `delay` samples late across that point.
    juce::AudioBuffer<float> ring;
    PreDelayLine::size (ring, 1, 1000.0);
    const int delay = 37;
    // 500 samples below the limit, the bound is reached in the eighth block of 64, after seven
    // blocks have made 448.
    int writeCount = PreDelayLine::writeCountLimit - 500;
    // Kept in 64 bits so that adding 3000 below can't overflow, however close the limit lies to
    // the largest int.
    const auto start = (juce::int64) writeCount;

    const auto input = makeNoise (1, 3000, 11);
    auto output = input;

    for (int offset = 0; offset < 3000; offset += 64)
    {
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 1, offset, std::min (64, 3000 - offset));
        PreDelayLine::process (ring, writeCount, delay, block, 1);
        // Were the count brought back below the delay, a read position of count minus delay would
        // be negative.
        ASSERT_GE (writeCount, delay);
        ASSERT_LT (writeCount, PreDelayLine::writeCountLimit);
    }

    // Taking off whole ring lengths keeps the remainder modulo 1000, and with it the place in the
    // ring where the next sample goes.
    EXPECT_EQ (writeCount % 1000, (start + 3000) % 1000);

    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (output.getSample (0, i), i < delay ? 0.0f : input.getSample (0, i - delay)) << i;
}

TEST (PreDelayLine, RunsPastTwoToTheThirtyOneSamples)
{
    // 2^31 + a little through the line alone, then an impulse still comes out on time.
    juce::AudioBuffer<float> ring;
    PreDelayLine::size (ring, 1, 48000.0);
    int writeCount = 0;
    juce::AudioBuffer<float> block (1, 1 << 16);
    block.clear();

    // 2^31 / 65536 is 32768 blocks; the 2 extra ones carry the total to 2147614720 samples, beyond
    // what a 32-bit int can hold. The product is formed in 64 bits for the same reason.
    const auto blocks = ((juce::int64) 1 << 31) / block.getNumSamples() + 2;

    for (juce::int64 n = 0; n < blocks; ++n)
        PreDelayLine::process (ring, writeCount, 960, block, 1);

    EXPECT_GE (writeCount, 960);
    // Only silence has gone through so far, so the block is still all zero and this is the one
    // sample that isn't. Delayed by 960, it must appear at 100 + 960 = 1060.
    block.setSample (0, 100, 1.0f);
    PreDelayLine::process (ring, writeCount, 960, block, 1);

    for (int i = 0; i < block.getNumSamples(); ++i)
        ASSERT_EQ (block.getSample (0, i), i == 1060 ? 1.0f : 0.0f) << i;
}

TEST (SignalChain, MixBlendsInSinglePrecision)
{
    struct Case
    {
        float mix;
        float dry;
        float wet;
    };

    const Case cases[] { { 0.0f, 0.25f, 0.9f }, { 1.0f, 0.25f, 0.9f }, { 0.3f, 0.1f, -0.2f }, { 0.45f, -1.0f, 1.0f } };

    for (const auto& c : cases)
    {
        // The buffer has one channel more than the wet copy and than the count passed to mix,
        // which shows that the third channel is left as it was.
        juce::AudioBuffer<float> buffer (3, 4), wet (2, 4);
        buffer.clear();
        wet.clear();

        for (int channel = 0; channel < 3; ++channel)
            for (int i = 0; i < 4; ++i)
                buffer.setSample (channel, i, c.dry);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 4; ++i)
                wet.setSample (channel, i, c.wet);

        SignalChain::mix (buffer, wet, 2, c.mix);

        // Written with the same float steps the blend is expected to use, the dry gain being
        // rounded first. Working in double and rounding at the end could differ in the last bit
        // and fail the exact comparison.
        const float dryGain = 1.0f - c.mix;
        const float expected = dryGain * c.dry + c.mix * c.wet;

        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ (buffer.getSample (0, i), expected);
            EXPECT_EQ (buffer.getSample (1, i), expected);
            EXPECT_EQ (buffer.getSample (2, i), c.dry); // beyond the processed channels
        }
    }
}

TEST (SignalChain, WorkingCopyReplacesNonFiniteSamplesAndHonoursTheClearedFlag)
{
    juce::AudioBuffer<float> input (2, 4), wet;
    input.clear();
    input.setSample (0, 0, std::numeric_limits<float>::quiet_NaN());
    input.setSample (0, 1, std::numeric_limits<float>::infinity());
    input.setSample (1, 2, -std::numeric_limits<float>::infinity());
    input.setSample (1, 3, 0.5f);

    SignalChain::makeWorkingCopy (input, wet, 2, 4);
    ASSERT_EQ (wet.getNumChannels(), 2);
    ASSERT_EQ (wet.getNumSamples(), 4);
    EXPECT_EQ (wet.getSample (0, 0), 0.0f);
    EXPECT_EQ (wet.getSample (0, 1), 0.0f);
    EXPECT_EQ (wet.getSample (1, 2), 0.0f);
    EXPECT_EQ (wet.getSample (1, 3), 0.5f);
    EXPECT_TRUE (std::isnan (input.getSample (0, 0))); // the dry path keeps what came

    // Beyond the largest input no signal goes, and two such samples would overflow the reverb.
    const float magnitudes[] { 1.0e15f, -1.0e15f, 1.5e15f, -3.0e38f };
    // The limit itself passes in either sign. What lies beyond it becomes 0 and is not clamped to
    // the limit.
    const float kept[] { 1.0e15f, -1.0e15f, 0.0f, 0.0f };
    juce::AudioBuffer<float> huge (1, 4);

    for (int i = 0; i < 4; ++i)
        huge.setSample (0, i, magnitudes[i]);

    SignalChain::makeWorkingCopy (huge, wet, 1, 4);

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (wet.getSample (0, i), kept[i]) << magnitudes[i];

    // clear() raises the buffer's cleared flag again, which the setSample calls had lowered. `wet`
    // still holds 1.0e15 from the step before, so silence afterwards shows that old contents don't
    // survive the flagged path.
    input.clear();
    SignalChain::makeWorkingCopy (input, wet, 1, 3);
    EXPECT_EQ (wet.getNumChannels(), 1);
    EXPECT_EQ (wet.getMagnitude (0, 3), 0.0f);
}

TEST (SignalChain, MatchesTheReferenceAcrossRatesBlocksAndDelays)
{
    struct Case
    {
        double rate;
        std::vector<int> blocks;
        float predelayMs;
        int channels;
    };

    // One round adds up to 2040 samples, so the 60000 samples of a case go through it more than 29
    // times, and the block edges keep falling at different places in the delay ring.
    const std::vector<int> irregular { 1, 64, 441, 3, 512, 17, 1000, 2 };
    // The long blocks exceed one second's worth of samples or cover the whole run: 50000 at 44.1
    // kHz is more than 44100, and 100000 is cut to the 60000 samples there are.
    const Case cases[] {
        { 44100.0, { 512 }, 20.0f, 2 },
        { 44100.0, { 1 }, 5.0f, 2 },
        { 44100.0, { 64 }, 15.0f, 1 },
        { 44100.0, { 441 }, 250.0f, 2 },
        { 48000.0, irregular, 20.0f, 2 },
        { 48000.0, { 512 }, 0.0f, 2 },
        { 96000.0, { 512 }, 250.0f, 2 },
        { 96000.0, irregular, 5.0f, 1 },
        { 44100.0, { 50000 }, 20.0f, 2 },
        { 48000.0, { 64 }, 250.0f, 3 },
        { 96000.0, { 100000 }, 250.0f, 3 },
        { 44100.0, irregular, 0.0f, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.predelayMs << " ms, " << c.channels << " channels, " << c.blocks.size() << " block sizes starting " << c.blocks[0]);
        // A single segment with a start, so each case begins with a fresh processor and reference.
        expectMatchesReference ({ { c.rate, c.channels, 60000, c.blocks, c.predelayMs } });
    }
}

TEST (SignalChain, MatchesTheReferenceThroughRestartsAndChanges)
{
    const std::vector<int> blocks { 256, 100, 512 };

    // Each entry reads: rate to prepare at (0 for no restart), channels, samples, block sizes,
    // pre-delay in ms and, where given, mix in percent, otherwise 45.
    const std::vector<std::vector<Segment>> scenarios {
        // prepareToPlay in the middle of a stream
        { { 44100.0, 2, 5000, blocks, 20.0f }, { 44100.0, 2, 5000, blocks, 20.0f } },
        // the rate rising, then falling
        { { 44100.0, 2, 5000, blocks, 20.0f }, { 96000.0, 2, 5000, blocks, 20.0f }, { 44100.0, 2, 5000, blocks, 20.0f } },
        // the delay changing between blocks, and to 0 and back
        { { 48000.0, 2, 3000, blocks, 20.0f }, { 0.0, 2, 3000, blocks, 5.0f }, { 0.0, 2, 3000, blocks, 0.0f }, { 0.0, 2, 3000, blocks, 0.0f }, { 0.0, 2, 3000, blocks, 20.0f }, { 0.0, 2, 3000, blocks, 250.0f } },
        // mono after stereo and stereo after mono
        { { 44100.0, 2, 3000, blocks, 20.0f }, { 0.0, 1, 3000, blocks, 20.0f }, { 0.0, 2, 3000, blocks, 20.0f } },
        { { 44100.0, 1, 3000, blocks, 20.0f }, { 0.0, 2, 3000, blocks, 20.0f } },
        // no prepareToPlay at all: the rate is unknown (0) and the line does nothing
        { { 0.0, 2, 3000, blocks, 20.0f } },
        // new delays and mixes arriving while their fades run (300 samples < 960), at several
        // block sizes, then standing still long enough for the fades to end
        { { 48000.0, 2, 300, blocks, 20.0f, 30.0f }, { 0.0, 2, 300, blocks, 120.0f, 100.0f }, { 0.0, 2, 300, { 1 }, 0.0f, 0.0f }, { 0.0, 2, 300, { 32 }, 250.0f, 100.0f }, { 0.0, 2, 5000, { 4096 }, 7.0f, 10.0f }, { 0.0, 2, 3000, blocks, 7.0f, 10.0f } },
        // a change, then a restart in the middle of its fade: the restart takes the new values at once
        { { 44100.0, 1, 2000, blocks, 20.0f, 30.0f }, { 0.0, 1, 400, blocks, 60.0f, 80.0f }, { 96000.0, 1, 4000, blocks, 10.0f, 50.0f } },
    };

    for (size_t i = 0; i < scenarios.size(); ++i)
    {
        SCOPED_TRACE (testing::Message() << "scenario " << i);
        expectMatchesReference (scenarios[i]);
    }
}

TEST (SignalChain, MixExtremes)
{
    // mix 0: the input bit for bit; mix 100: the reverberated copy alone.
    expectMatchesReference ({ { 44100.0, 2, 20000, { 512 }, 20.0f } }, { 0.5f, 0.5f, 1.0f, 100.0f, 20.0f });

    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    // The mix changes after prepareToPlay but before the first block. An exact match from sample 0
    // therefore also requires that the first block doesn't fade in from the previous mix.
    setParameter (processor, ParamIDs::mix, 0.0f);

    auto buffer = makeNoise (2, 20000, 5);
    const auto input = buffer;
    processInBlocks (processor, buffer, { 512 });

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 20000; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), input.getSample (channel, i));
}

TEST (SignalChain, ImpulseThroughThePublicInterface)
{
    // No parameter is set, so this runs on the defaults: at mix 30 the dry impulse comes out at 1
    // - 0.3 = 0.7.
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);

    auto buffer = makeImpulse (2, 30000, 10000);
    processInBlocks (processor, buffer, { 512 });

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < 10000; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), 0.0f) << i;

        EXPECT_EQ (buffer.getSample (channel, 10000), 0.7f);

        // The reverberation starts no earlier than the 20 ms pre-delay.
        for (int i = 10001; i <= 10882; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), 0.0f) << i;

        // The pre-delay ends at 10000 + 882 = 10882, and the check above still wants silence on
        // that sample, so the reverb's response may begin at 10883 at the earliest.
        EXPECT_GT (buffer.getMagnitude (channel, 10883, 30000 - 10883), 0.0f);
    }
}

TEST (SignalChain, PredelayMovesTheWetSignalByExactlyItsLength)
{
    // Each call builds its own processor, so neither rendering can carry a tail into the other.
    // With mix at 100 the dry signal is gone and the output can be compared as wet signal alone.
    auto render = [] (float predelayMs)
    {
        TarvioAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
        setParameter (processor, ParamIDs::mix, 100.0f);
        setParameter (processor, ParamIDs::predelay, predelayMs);

        // Silence first, so that the reverb's parameter glide is over before the signal comes.
        juce::AudioBuffer<float> buffer (2, 4096 + 20000);
        buffer.clear();
        auto noise = makeNoise (2, 10000, 3);

        for (int channel = 0; channel < 2; ++channel)
            buffer.copyFrom (channel, 4096, noise, channel, 0, 10000);

        processInBlocks (processor, buffer, { 512 });
        return buffer;
    };

    const auto undelayed = render (0.0f);
    const auto delayed = render (20.0f);

    for (int channel = 0; channel < 2; ++channel)
    {
        // The noise starts at 4096, so with 20 ms, or 882 samples, nothing may sound before sample
        // 4978.
        for (int i = 0; i < 4096 + 882; ++i)
            ASSERT_EQ (delayed.getSample (channel, i), 0.0f) << i;

        for (int i = 4096 + 882; i < delayed.getNumSamples(); ++i)
            ASSERT_EQ (delayed.getSample (channel, i), undelayed.getSample (channel, i - 882)) << i;
    }
}

TEST (SignalChain, EmptyBlocksChangeNothing)
{
    ProcessorAndReference chains (44100.0);

    auto first = makeNoise (2, 512, 1);
    auto expected = first;
    chains.process (first, expected);

    // Both kinds of empty buffer: channels without samples, and samples without channels.
    juce::AudioBuffer<float> noSamples (2, 0), noChannels (0, 512);
    // Only the processor receives these. If they moved the delay line, the reverb or a fade, the
    // next block would no longer match the reference, which never saw them.
    chains.processor.processBlock (noSamples, chains.midi);
    chains.processor.processBlock (noChannels, chains.midi);

    auto second = makeNoise (2, 2048, 2);
    expected = second;
    chains.process (second, expected);
    expectSameSamples (second, expected, "after empty blocks");
}

TEST (SignalChain, ClearedBufferGivesTheTailAndIsNoLongerFlaggedCleared)
{
    ProcessorAndReference chains (48000.0);

    auto loud = makeNoise (2, 512, 4);
    auto expected = loud;
    chains.process (loud, expected);

    // At 48 kHz the default 20 ms is 960 samples, so the loud block at 0 to 511 starts to leave
    // the delay line near the end of the first silent block, which covers 512 to 1023.
    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> silent (2, 512), expectedSilent (2, 512);
        silent.clear();
        expectedSilent.clear();
        // Checks the premise: unless the flag is up before processing, finding it down afterwards
        // would prove nothing.
        ASSERT_TRUE (silent.hasBeenCleared());

        chains.process (silent, expectedSilent);

        // JUCE's buffer operations treat a flagged buffer as silence, so a flag left up would make
        // a later copy or gain drop the tail written here.
        EXPECT_FALSE (silent.hasBeenCleared());
        expectSameSamples (silent, expectedSilent, "cleared block " + std::to_string (block));
    }
}

TEST (SignalChain, MonoInputOnAStereoOutputMatchesTheReference)
{
    ProcessorAndReference chains (44100.0, 1);

    for (int block = 0; block < 40; ++block)
    {
        auto buffer = makeNoise (2, 512, block);
        // The factor of 1000 makes even a slight leak from the second channel plain. The copy for
        // the reference is taken afterwards, so both sides get the same leftovers.
        buffer.applyGain (1, 0, 512, 1000.0f); // whatever the host left in the output channel
        auto expected = buffer;

        chains.process (buffer, expected);
        expectSameSamples (buffer, expected, "block " + std::to_string (block));
    }
}

TEST (SignalChain, MonoInputIsCentredOnAStereoOutput)
{
    // One input channel, two outputs, the defaults (mix 30, 20 ms = 882 samples at 44.1 kHz): an
    // impulse comes out dry at 0.7 on both sides, and 0.3 of a bare stereo reverb fed the impulse
    // on both of its inputs, 882 samples late.
    constexpr double rate = 44100.0;
    constexpr int impulseAt = 100, delay = 882, numSamples = 8192;

    TarvioAudioProcessor processor;
    ASSERT_TRUE (processor.setChannelLayoutOfBus (true, 0, juce::AudioChannelSet::mono()));
    processor.setRateAndBufferSizeDetails (rate, 512);
    processor.prepareToPlay (rate, 512);

    auto buffer = makeImpulse (2, numSamples, impulseAt);
    auto junk = makeNoise (1, numSamples, 5);
    buffer.copyFrom (1, 0, junk, 0, 0, numSamples); // what a host may leave in the output channel
    processInBlocks (processor, buffer, { 512 });

    juce::dsp::Reverb reverb;
    // Set before prepare and reset, so the comparison reverb starts on these values and doesn't
    // glide towards them while the impulse passes.
    reverb.setParameters (defaultWetReverbParameters());
    reverb.prepare ({ rate, (juce::uint32) numSamples, 2 });
    reverb.reset();
    // The delay is built into the impulse's position, 100 + 882 = 982, so the expected result
    // doesn't depend on the delay line. The reverb also gets all 8192 samples at once, while the
    // processor works in blocks of 512.
    auto wet = makeImpulse (2, numSamples, impulseAt + delay);
    juce::dsp::AudioBlock<float> block (wet);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
        {
            const auto dry = i == impulseAt ? 1.0f : 0.0f;
            ASSERT_EQ (buffer.getSample (channel, i), (1.0f - 0.3f) * dry + 0.3f * wet.getSample (channel, i)) << "channel " << channel << ", sample " << i;
        }

    // The two sides differ: the stereo path ran, not the mono one on the left alone.
    int differing = 0;

    for (int i = 0; i < numSamples; ++i)
        differing += compat::exactlyEqual (wet.getSample (0, i), wet.getSample (1, i)) ? 0 : 1;

    // Both sides are silent, and so equal, for the first 982 samples, which is why the test asks
    // for more than half to differ and not for all.
    EXPECT_GT (differing, numSamples / 2);
}

TEST (SignalChain, NonFiniteInputDoesNotLatchTheReverb)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    juce::MidiBuffer midi;

    // The same processor takes all three values in turn, so damage done by one would also show in
    // the rounds after it.
    for (auto poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        auto bad = makeNoise (2, 512, 9);
        bad.setSample (0, 100, poison);
        bad.setSample (1, 300, poison);
        // The output of this block is not checked, because the dry path passes the bad samples
        // through. Only the blocks after it have to be finite.
        processor.processBlock (bad, midi);

        // 200 blocks of 512 are 102400 samples, more than two seconds at 44.1 kHz, so a bad value
        // circulating in the reverb has ample time to come out.
        for (int block = 0; block < 200; ++block)
        {
            auto buffer = makeNoise (2, 512, block);
            processor.processBlock (buffer, midi);
            ASSERT_TRUE (allFiniteAndNormal (buffer)) << "block " << block << " after " << poison;
        }
    }
}

TEST (SignalChain, NoiseAtEveryRateAndBlockSizeStaysFinite)
{
    for (auto rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (auto blockSize : { 1, 32, 64, 500, 512, 1024, 4096 })
        {
            TarvioAudioProcessor processor;
            processor.setRateAndBufferSizeDetails (rate, blockSize);
            processor.prepareToPlay (rate, blockSize);
            // The largest room with no damping keeps the most energy in the reverb's feedback, and
            // a mix of 100 leaves no dry signal to hide behind, so this is where a build-up would
            // show first.
            setParameter (processor, ParamIDs::roomSize, 1.0f);
            setParameter (processor, ParamIDs::damping, 0.0f);
            setParameter (processor, ParamIDs::mix, 100.0f);

            auto buffer = makeNoise (2, 16384, (juce::int64) rate + blockSize);
            processInBlocks (processor, buffer, { blockSize });
            EXPECT_TRUE (allFiniteAndNormal (buffer)) << rate << " Hz, blocks of " << blockSize;
        }
}
