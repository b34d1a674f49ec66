#include "PreDelayLine.h"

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
} // namespace

void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              int delaySamples,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept
{
    if (delaySamples <= 0)
        return;

    const auto length = ring.getNumSamples();
    const auto numSamples = block.getNumSamples();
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
        auto* samples = block.getWritePointer (channel);

        for (int offset = 0; offset < numSamples;)
        {
            const auto run = juce::jmin (numSamples - offset, delaySamples, maxRun);
            const auto first = start + offset;
            juce::FloatVectorOperations::copy (input, samples + offset, run);

            // Nothing was stored before the first sample ever: those read as silence.
            const auto silent = (int) juce::jlimit ((juce::int64) 0, (juce::int64) run, (juce::int64) delaySamples - first);
            juce::FloatVectorOperations::clear (samples + offset, silent);

            if (silent < run)
                readRing (stored, length, (int) ((first + silent - delaySamples) % length), samples + offset + silent, run - silent);

            writeRing (stored, length, (int) (first % length), input, run);
            offset += run;
        }
    }

    auto count = start + numSamples;

    if (count >= writeCountLimit)
        count = count % length + length;

    writeCount = (int) count;
}
} // namespace PreDelayLine
