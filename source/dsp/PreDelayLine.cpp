// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/PreDelayLine.h"

namespace PreDelayLine
{
int delayLength (float milliseconds, double sampleRate) noexcept
{
    return juce::roundToInt ((double) milliseconds * 0.001 * sampleRate);
}

void size (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate)
{
    const auto oneSecond = (int) sampleRate;

    if (ring.getNumChannels() < numChannels || ring.getNumSamples() < oneSecond)
    {
        ring.setSize (numChannels, oneSecond, false, false, true);
        ring.clear();
    }
}

void reserve (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate)
{
    const auto channels = ring.getNumChannels();
    const auto samples = ring.getNumSamples();
    const auto wantedChannels = juce::jmax (channels, numChannels);
    const auto wantedSamples = juce::jmax (samples, (int) sampleRate);

    if (wantedChannels == channels && wantedSamples == samples)
        return;

    // Pass through the largest size, then back: setSize keeps the larger allocation when asked
    // to avoid reallocating. The contents are not kept; callers zero the ring right after.
    ring.setSize (wantedChannels, wantedSamples, false, false, true);
    ring.setSize (channels, samples, false, false, true);
}

namespace
{
// Copies between the ring and a block, the ring wrapping at most once (count < ring length).
void readRing (const float* ring, int length, int position, float* destination, int count) noexcept
{
    const auto first = juce::jmin (count, length - position);
    juce::FloatVectorOperations::copy (destination, ring + position, first);
    juce::FloatVectorOperations::copy (destination + first, ring, count - first);
}

void writeRing (float* ring, int length, int position, const float* source, int count) noexcept
{
    const auto first = juce::jmin (count, length - position);
    juce::FloatVectorOperations::copy (ring + position, source, first);
    juce::FloatVectorOperations::copy (ring, source + first, count - first);
}

void advance (int& writeCount, int numSamples, int length) noexcept
{
    auto count = (juce::int64) writeCount + numSamples;

    if (count >= writeCountLimit)
        count = count % length + length;

    writeCount = (int) count;
}

// Samples [offset, offset + numSamples) of the block, delayed by a fixed amount.
void delayRange (juce::AudioBuffer<float>& ring,
                 int& writeCount,
                 int delaySamples,
                 juce::AudioBuffer<float>& block,
                 int numChannels,
                 int offset,
                 int numSamples) noexcept
{
    if (delaySamples <= 0 || numSamples <= 0)
        return;

    const auto length = ring.getNumSamples();
    const auto start = (juce::int64) writeCount;
    jassert (delaySamples < length && numChannels <= ring.getNumChannels());

    // Sample by sample, each sample is stored before the one `delaySamples` later is read. In runs
    // no longer than the delay, every read reaches back before the run and no store of the run
    // can land where the run reads, so a run may read all its samples first and store after.
    constexpr int maxRun = 256;
    float input[maxRun];

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* stored = ring.getWritePointer (channel);
        auto* samples = block.getWritePointer (channel, offset);

        for (int done = 0; done < numSamples;)
        {
            const auto run = juce::jmin (numSamples - done, delaySamples, maxRun);
            const auto first = start + done;
            juce::FloatVectorOperations::copy (input, samples + done, run);

            // Nothing was stored before the first sample ever: those read as silence.
            const auto silent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) run, (juce::int64) delaySamples - first);
            juce::FloatVectorOperations::clear (samples + done, silent);

            if (silent < run)
                readRing (stored, length, (int) ((first + silent - delaySamples) % length), samples + done + silent, run - silent);

            writeRing (stored, length, (int) (first % length), input, run);
            done += run;
        }
    }

    advance (writeCount, numSamples, length);
}

// Samples [offset, offset + numSamples) of the block stored in the ring and left as they are.
void storeRange (juce::AudioBuffer<float>& ring,
                 int& writeCount,
                 const juce::AudioBuffer<float>& block,
                 int numChannels,
                 int offset,
                 int numSamples) noexcept
{
    const auto length = ring.getNumSamples();

    if (length == 0 || numSamples <= 0)
        return;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* stored = ring.getWritePointer (channel);
        const auto* samples = block.getReadPointer (channel, offset);

        for (int done = 0; done < numSamples; done += length)
            writeRing (stored, length, (int) (((juce::int64) writeCount + done) % length), samples + done, juce::jmin (length, numSamples - done));
    }

    advance (writeCount, numSamples, length);
}

// Samples [offset, offset + numSamples) of the block through a running crossfade, sample by sample.
void fadeRange (juce::AudioBuffer<float>& ring,
                int& writeCount,
                Crossfade& fade,
                juce::AudioBuffer<float>& block,
                int numChannels,
                int offset,
                int numSamples) noexcept
{
    const auto length = ring.getNumSamples();
    const auto start = (juce::int64) writeCount;
    jassert (fade.from < length && fade.to < length && numChannels <= ring.getNumChannels());

    // Ring positions move on by one a sample; the first ones are taken modulo the length once.
    auto positionOf = [length] (juce::int64 t)
    { return (int) (((t % length) + length) % length); };
    auto next = [length] (int position)
    { return position + 1 == length ? 0 : position + 1; };

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* stored = ring.getWritePointer (channel);
        auto* samples = block.getWritePointer (channel, offset);
        auto write = positionOf (start);
        auto readFrom = positionOf (start - fade.from);
        auto readTo = positionOf (start - fade.to);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = start + i;
            const auto x = samples[i];
            stored[write] = x;

            // A delay of 0 reads the input itself; before the first sample ever there is silence.
            const auto oldSide = fade.from <= 0 ? x : (t >= fade.from ? stored[readFrom] : 0.0f);
            const auto newSide = fade.to <= 0 ? x : (t >= fade.to ? stored[readTo] : 0.0f);
            const auto gain = (float) (fade.done + i + 1) / (float) fade.length;
            samples[i] = (1.0f - gain) * oldSide + gain * newSide;

            write = next (write);
            readFrom = next (readFrom);
            readTo = next (readTo);
        }
    }

    fade.done += numSamples;
    advance (writeCount, numSamples, length);
}
} // namespace

void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              int delaySamples,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept
{
    delayRange (ring, writeCount, delaySamples, block, numChannels, 0, block.getNumSamples());
}

void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              Crossfade& fade,
              int delaySamples,
              int fadeLength,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept
{
    if (! fade.settled || fadeLength <= 0)
        fade = { delaySamples, delaySamples, 0, 0, true };

    const auto numSamples = block.getNumSamples();
    int offset = 0;

    while (offset < numSamples)
    {
        if (! fade.isRunning() && fade.to != delaySamples)
            fade = { fade.to, delaySamples, 0, fadeLength, true };

        if (! fade.isRunning())
        {
            if (fade.to > 0)
                delayRange (ring, writeCount, fade.to, block, numChannels, offset, numSamples - offset);
            else
                storeRange (ring, writeCount, block, numChannels, offset, numSamples - offset);

            return;
        }

        const auto run = juce::jmin (numSamples - offset, fade.length - fade.done);
        fadeRange (ring, writeCount, fade, block, numChannels, offset, run);
        offset += run;
    }
}
} // namespace PreDelayLine
