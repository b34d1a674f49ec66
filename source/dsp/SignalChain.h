// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/SampleRateLimits.h"

#include <juce_audio_basics/juce_audio_basics.h>

/** The steps of the signal chain around the reverb, each driven by buffers alone. */
namespace SignalChain
{
/** How long a change of the mix or the pre-delay takes to fade in. */
inline constexpr double changeFadeSeconds = 0.02;

/** `changeFadeSeconds` in samples at a rate (0 when the rate is unknown). */
int changeFadeLength (double sampleRate) noexcept;

/** True for a rate from `lowestRate` to `highestRate` (SampleRateLimits.h): never for NaN or an
    infinity. */
inline bool isUsableRate (double sampleRate) noexcept
{
    return sampleRate >= lowestRate && sampleRate <= highestRate;
}

/** A parameter's value as the chain uses it: a host can set a parameter to NaN, which no range
    clamps; it counts as 0, the bottom of every parameter's range, so that it cannot reach the
    reverb's feedback or the mix. */
inline float usableValue (float value) noexcept
{
    return std::isnan (value) ? 0.0f : value;
}

/** Input samples larger than this are taken as faults and replaced by 0 in the working copy: no
    real signal comes near it (+300 dBFS), and the reverb's sums and feedback on samples below it
    stay far inside the float range, where two samples of 1e38 would overflow to infinity.
*/
inline constexpr float largestInput = 1.0e15f;

/** Sets `wet` to `numChannels` channels of `numSamples` and fills it from the first channels of
    `input` (zeros for a buffer flagged as cleared). NaN, infinities and samples beyond
    `largestInput` become 0, so that no fault can latch the reverb's feedback. Keeps `wet`'s memory
    when it is large enough.
*/
void makeWorkingCopy (const juce::AudioBuffer<float>& input,
                      juce::AudioBuffer<float>& wet,
                      int numChannels,
                      int numSamples);

/** Fills the processed channels that have no input channel behind them: from a mono input, as a
    centred source gives both sides of a stereo track the same signal; with no input at all, with
    silence. What a host left in such a channel never reaches the output.
*/
void fillChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numInputChannels, int numChannels);

/** out = (1 - mix) * out + mix * wet over the first `numChannels` channels, in single precision. */
void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, float mixFraction) noexcept;

/** The mix fraction, moving in a straight line to each new setting.

    The k-th sample of a ramp (k = 1 .. length) uses m = (1 - g) * start + g * target with
    g = k / length, and every sample after it the target itself. A new setting while a ramp runs
    starts a new ramp from the value reached.
*/
struct MixRamp
{
    float start = 0.0f;
    float target = 0.0f;
    int done = 0;
    int length = 0;

    /** False until the first block after construction or a restart, which takes its mix at once. */
    bool settled = false;

    /** The fraction used by the last sample put out. */
    float current() const noexcept;

    /** True when the ramp has arrived at `mixFraction` and stays there. */
    bool isAt (float mixFraction) const noexcept;

    /** Aims the ramp at `mixFraction`, over `rampLength` samples when it is a change. */
    void setTarget (float mixFraction, int rampLength) noexcept;
};

/** The mix with the fraction following `ramp`, which advances by the block's length. With the
    ramp at its target this is exactly the mix at a constant fraction.
*/
void mix (juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& wet, int numChannels, MixRamp& ramp) noexcept;

/** Multiplies the first `numChannels` channels by the gain `ramp` follows (the k-th sample of a
    ramp by its k-th value, as in the mix), which advances by the block's length. */
void applyGain (juce::AudioBuffer<float>& buffer, int numChannels, MixRamp& ramp) noexcept;
} // namespace SignalChain
