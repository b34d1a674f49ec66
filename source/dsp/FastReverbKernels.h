// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <vector>

/** The state and the processing steps of FastReverb, shared by its scalar and vector paths. */
namespace FastReverbKernels
{
/** The ways FastReverb can process: plain C++ one sample at a time, or vectors of 4 floats
    (SSE2 on x86-64, NEON on arm64) or of 8 (AVX2, x86-64 only).
*/
enum class Path
{
    scalar,
    vector4,
    vector8
};

constexpr int numCombs = 8;
constexpr int numAllPasses = 4;

/** Each call of a vector path works on at most this many samples. */
constexpr int maxChunk = 256;

/** Whether the framework pushes each damping filter's state and each delay line's input through
    `+ 0.1f - 0.1f` (it does so on x86 only), which turns subnormal values into zero.
*/
#if defined(__arm__) || defined(__arm64__) || defined(__aarch64__)
constexpr bool undenormalises = false;
#elif defined(__MMX__) || defined(__SSE__) || defined(__amd64__)
constexpr bool undenormalises = true;
#else
constexpr bool undenormalises = false;
#endif

/** A value gliding linearly to its target in a fixed number of steps, step by step as the
    framework's SmoothedValue<float> does, with the same float arithmetic.
*/
struct Smoother
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;

    bool isSmoothing() const noexcept
    {
        return countdown > 0;
    }

    void setCurrentAndTarget (float value) noexcept
    {
        target = current = value;
        countdown = 0;
    }

    /** A ramp of 10 ms at `sampleRate`, rounded down; a ramp in progress jumps to its end. */
    void setRampLength (double sampleRate) noexcept;

    void setTarget (float value) noexcept
    {
        // The same target again, exactly (std::equal_to: a plain == is flagged by -Wfloat-equal).
        if (std::equal_to<float>() (value, target))
            return;

        if (stepsToTarget <= 0)
        {
            setCurrentAndTarget (value);
            return;
        }

        target = value;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float next() noexcept
    {
        if (! isSmoothing())
            return target;

        --countdown;

        if (isSmoothing())
            current += step;
        else
            current = target;

        return current;
    }
};

/** The factor of a shaped damping filter's input: (1 - damp) / (1 + zero), the latter factor
    given as `zeroGain`, so that the filter passes DC unchanged. One function for every path, so
    that all of them round it alike.
*/
inline float shapedOneMinusDamp (float damp, float zeroGain) noexcept
{
    return (1.0f - damp) * zeroGain;
}

/** A ring buffer; the next sample is read and then overwritten at `index`. */
struct Line
{
    float* buffer = nullptr;
    int size = 0;
    int index = 0;

    /** Moves the position on by `numSamples`, which must not pass the end of the buffer. */
    void advance (int numSamples) noexcept
    {
        index += numSamples;

        if (index == size)
            index = 0;
    }

    /** Samples left before the position wraps round. */
    int untilWrap() const noexcept
    {
        return size - index;
    }
};

/** The delay lines and the per-chunk working memory. */
struct State
{
    std::vector<float> memory;
    Line comb[2][numCombs];
    float last[2][numCombs] {};
    float previous[2][numCombs] {}; // each comb's output one sample back, for the shaped filter
    Line allPass[2][numAllPasses];

    // Per chunk: the combs' input, each channel's sum of comb outputs, and the smoothed values of
    // the chunk's samples while any of them is still moving.
    float input[maxChunk] {};
    float sum[2][maxChunk] {};
    float damp[maxChunk] {};
    float oneMinusDamp[maxChunk] {};
    float feedback[maxChunk] {};
    float dry[maxChunk] {};
    float wet1[maxChunk] {};
    float wet2[maxChunk] {};

    // The combs' values of each sample of a chunk side by side, left channel's first; rows on
    // cache lines of their own, so that no vector of a row straddles two.
    alignas (64) float staged[maxChunk][2 * numCombs] {};
};

/** What one call of a vector path processes: `numSamples` samples, within which no comb's
    position wraps round. The `ramping` flags say whether the smoothed values are in State's
    arrays or are the constants here.
*/
struct Chunk
{
    int numSamples = 0;
    bool stereo = true;
    float gain = 0.0f;

    bool filterRamping = false;
    bool shaped = false; // the damping filters take x + zero * x[n - 1] instead of x
    float zero = 0.0f;
    float damp = 0.0f;
    float oneMinusDamp = 1.0f;
    float feedback = 0.0f;

    bool gainRamping = false;
    float dry = 0.0f;
    float wet1 = 0.0f;
    float wet2 = 0.0f;
};

/** Processes a chunk in place (right is null for mono) and moves the allpasses' positions on;
    the combs' positions are left for the caller to move.
*/
using ChunkFunction = void (*) (State&, const Chunk&, float* left, float* right) noexcept;

extern const ChunkFunction vector4Chunk;

/** Null where the build has no 8-wide path. */
extern const ChunkFunction vector8Chunk;
} // namespace FastReverbKernels
