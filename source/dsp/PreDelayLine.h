// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The pre-delay line's steps. The line itself is three members of the processor (a ring buffer,
    a write count and the delay in samples); these functions work on them and on a working buffer,
    so a test can drive the line with buffers alone.
*/
namespace PreDelayLine
{
/** The delay in samples for a pre-delay in milliseconds at a sample rate, halves rounded to even. */
int delayLength (float milliseconds, double sampleRate) noexcept;

/** Makes sure the ring has at least `numChannels` channels and one second at `sampleRate`.
    A ring that must grow is re-sized to exactly that and zeroed; otherwise it is left alone.
    Capacity reserved by `reserve` is reused, so growth within it allocates nothing.
*/
void size (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate);

/** Reserves memory for a ring of `numChannels` channels and one second at `sampleRate`, without
    changing the ring's length or channel count. The contents are lost: clear the ring afterwards.
*/
void reserve (juce::AudioBuffer<float>& ring, int numChannels, double sampleRate);

/** Delays the first `numChannels` channels of `block` by `delaySamples` through the ring and
    advances `writeCount` by the block's length. Does nothing when `delaySamples` is 0 or less.
    Requires a sized ring (0 < delaySamples < ring length, numChannels <= ring channels).
*/
void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              int delaySamples,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept;

/** Where the line reads, and the crossfade that moves it when the delay changes.

    While a fade from delay `from` to delay `to` runs, its k-th sample (k = 1 .. length) is
    (1 - g) * x[t - from] + g * x[t - to] with g = k / length, where x[t - 0] is the input itself.
    A change that comes while a fade runs waits for it to end; then the next fade starts from
    where the line reads to the latest delay.
*/
struct Crossfade
{
    int from = 0;
    int to = 0;
    int done = 0;
    int length = 0;

    /** False until the first block after construction or a restart: that block takes its delay
        at once, since there is nothing to fade from.
    */
    bool settled = false;

    bool isRunning() const noexcept
    {
        return done < length;
    }
};

/** The delay step with crossfades: reads the ring at `fade.to`, moving there from the old delay
    over `fadeLength` samples whenever `delaySamples` differs (at once when `fadeLength` is 0 or the
    fade is not settled). With the delay standing still its output is exactly `process`'s.

    Unlike `process`, it stores the input at a delay of 0 too, so that the ring always holds the
    latest signal: a delay that comes back from 0 fades into the input of a moment ago, not into
    whatever was stored before the delay went to 0.
*/
void process (juce::AudioBuffer<float>& ring,
              int& writeCount,
              Crossfade& fade,
              int delaySamples,
              int fadeLength,
              juce::AudioBuffer<float>& block,
              int numChannels) noexcept;

/** The write count stays below this: past it, it is brought back by a whole number of ring
    lengths, which keeps every position modulo the ring's length and stays above any delay.
*/
inline constexpr int writeCountLimit = 1 << 30;
} // namespace PreDelayLine
