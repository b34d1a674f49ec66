// SPDX-License-Identifier: GPL-3.0-or-later
// The vector path of FastReverb, written once with GCC's vector extensions for any width. Each
// file that includes it compiles it for one instruction set; everything here has internal
// linkage, so that no function compiled for a wider set can stand in for one of another file.
#pragma once

#include "dsp/FastReverbKernels.h"

#include <cstddef>
#include <type_traits>

namespace FastReverbKernels
{
namespace
{
template <int width>
struct VectorOf
{
    using Type __attribute__ ((vector_size (width * sizeof (float)))) = float;
};

template <int width>
using Vec = typename VectorOf<width>::Type;

template <typename T>
inline T load (const float* source) noexcept
{
    T value;
    __builtin_memcpy (&value, source, sizeof (T));
    return value;
}

template <typename T>
inline void store (float* destination, T value) noexcept
{
    __builtin_memcpy (destination, &value, sizeof (T));
}

template <typename T>
inline T splat (float value) noexcept
{
    if constexpr (sizeof (T) == sizeof (float))
    {
        return value;
    }
    else
    {
        // Every lane given the value: one broadcast (from memory, where the value is there).
        if constexpr (sizeof (T) == 16)
            return T { value, value, value, value };
        else
            return T { value, value, value, value, value, value, value, value };
    }
}

/** The framework's `x += 0.1f; x -= 0.1f;`, where it does it. */
template <typename T>
inline T undenormalise (T x) noexcept
{
    if constexpr (undenormalises)
    {
        x += 0.1f;
        x -= 0.1f;
    }

    return x;
}

inline int smaller (int a, int b) noexcept
{
    return a < b ? a : b;
}

/** Calls `step (t, T())` for t = 0, width, 2 * width ... with T a vector of `width` floats, then
    once for each remaining sample with T = float.
*/
template <int width, typename Step>
inline void overTime (int numSamples, Step&& step) noexcept
{
    int t = 0;

    for (; t + width <= numSamples; t += width)
        step (t, Vec<width>());

    for (; t < numSamples; ++t)
        step (t, 0.0f);
}

/** Transposes a square of vectors: rows of samples of `width` lines become rows of the lines'
    values at each time. For 8 lanes, the in-lane interleaves and 128-bit swaps that AVX has.
*/
template <int width>
inline void transpose (Vec<width>* rows) noexcept
{
    using V = Vec<width>;

    if constexpr (width == 4)
    {
        // Interleaving the low and the high halves: lanes 0, 4, 1, 5 and 2, 6, 3, 7 of a pair.
        for (int round = 0; round < 2; ++round)
        {
            const V a0 = __builtin_shufflevector (rows[0], rows[2], 0, 4, 1, 5);
            const V a1 = __builtin_shufflevector (rows[0], rows[2], 2, 6, 3, 7);
            const V a2 = __builtin_shufflevector (rows[1], rows[3], 0, 4, 1, 5);
            const V a3 = __builtin_shufflevector (rows[1], rows[3], 2, 6, 3, 7);
            rows[0] = a0;
            rows[1] = a1;
            rows[2] = a2;
            rows[3] = a3;
        }
    }
    else
    {
        static_assert (width == 8, "4 or 8 lanes");
        // In-lane unpacks, then pairs of lanes, then the 128-bit halves.
        V t[8], u[8];

        for (int i = 0; i < 4; ++i)
        {
            t[2 * i] = __builtin_shufflevector (rows[2 * i], rows[2 * i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
            t[2 * i + 1] = __builtin_shufflevector (rows[2 * i], rows[2 * i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
        }

        for (int i = 0; i < 2; ++i)
        {
            u[4 * i] = __builtin_shufflevector (t[4 * i], t[4 * i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[4 * i + 1] = __builtin_shufflevector (t[4 * i], t[4 * i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
            u[4 * i + 2] = __builtin_shufflevector (t[4 * i + 1], t[4 * i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
            u[4 * i + 3] = __builtin_shufflevector (t[4 * i + 1], t[4 * i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
        }

        for (int i = 0; i < 4; ++i)
        {
            rows[i] = __builtin_shufflevector (u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
            rows[i + 4] = __builtin_shufflevector (u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
        }
    }
}

/** One damping filter step of one comb, as the framework's comb filter does it. */
template <typename T>
inline T combStep (T& last, T output, T damp, T oneMinusDamp, T feedback, T input) noexcept
{
    last = undenormalise ((output * oneMinusDamp) + (last * damp));
    return undenormalise (input + (last * feedback));
}

/** Samples t .. t + width of every comb into the staging rows (one row of all the combs per
    sample), and each channel's comb outputs of those samples summed in the framework's order
    into `sums`. The sums come from the loads the transpose needs anyway.
*/
template <int width, int numLanes>
inline void stageIn (float* const (&lines)[numLanes], float (*staged)[2 * numCombs], int t, Vec<width>* sums) noexcept
{
    using V = Vec<width>;
    constexpr int numChannels = numLanes / numCombs;

    for (int channel = 0; channel < numChannels; ++channel)
        sums[channel] = splat<V> (0.0f);

    for (int g = 0; g < numLanes / width; ++g)
    {
        V rows[(size_t) width];

        for (int i = 0; i < width; ++i)
        {
            rows[i] = load<V> (lines[g * width + i] + t);
            sums[(g * width + i) / numCombs] += rows[i];
        }

        transpose<width> (rows);

        for (int i = 0; i < width; ++i)
            store (staged[t + i] + g * width, rows[i]);
    }
}

/** The staging rows of samples t .. t + width back into the combs' buffers. */
template <int width, int numLanes>
inline void stageOut (float* const (&lines)[numLanes], float (*staged)[2 * numCombs], int t) noexcept
{
    using V = Vec<width>;

    for (int g = 0; g < numLanes / width; ++g)
    {
        V rows[(size_t) width];

        for (int i = 0; i < width; ++i)
            rows[i] = load<V> (staged[t + i] + g * width);

        transpose<width> (rows);

        for (int i = 0; i < width; ++i)
            store (lines[g * width + i] + t, rows[i]);
    }
}

/** Processes a chunk, `numChannels` channels in place. The combs' outputs are values written
    before the chunk, so everything but the damping filters works across time, `width` samples to
    a vector: the combs' outputs are moved into staging rows and summed, and the sums go through
    the allpasses and gains. The damping filters are serial in time, so they work across the
    combs, `width` to a vector, and their results go back from the rows into the combs' buffers.
    The staging and the sums come first, in one pass that reads each comb's run once; then one
    loop, `width` samples at a time, runs the filter steps with the allpass steps and the putting
    back of earlier rows between them, so that the processor does that work while each filter
    step waits for the one before.
*/
template <int width, int numChannels, bool filterRamping, bool gainRamping, bool shaped>
void processChunkWith (State& state, const Chunk& chunk, float* left, float* right) noexcept
{
    using V = Vec<width>;
    constexpr int numLanes = numChannels * numCombs;
    constexpr int numGroups = numLanes / width;
    const int numSamples = chunk.numSamples;
    const float gain = chunk.gain;
    auto& staged = state.staged;

    // The combs' common input.
    overTime<width> (numSamples, [&] (int t, auto type)
                     {
                         using T = decltype (type);

                         if constexpr (numChannels == 2)
                             store (state.input + t, (load<T> (left + t) + load<T> (right + t)) * gain);
                         else
                             store (state.input + t, load<T> (left + t) * gain); });

    // Where each comb's outputs of the chunk start: a contiguous run of its buffer.
    float* lines[(size_t) numLanes];

    for (int lane = 0; lane < numLanes; ++lane)
    {
        auto& line = state.comb[lane / numCombs][lane % numCombs];
        lines[lane] = line.buffer + line.index;
    }

    V last[(size_t) numGroups];
    V previous[(size_t) numGroups];

    for (int g = 0; g < numGroups; ++g)
    {
        last[g] = load<V> (&state.last[0][0] + g * width);

        if constexpr (shaped)
            previous[g] = load<V> (&state.previous[0][0] + g * width);
    }

    const V zero = splat<V> (chunk.zero);

    const V constantDamp = splat<V> (chunk.damp);
    const V constantOneMinusDamp = splat<V> (chunk.oneMinusDamp);
    const V constantFeedback = splat<V> (chunk.feedback);

    auto filter = [&] (int t)
    {
        const V damp = filterRamping ? splat<V> (state.damp[t]) : constantDamp;
        const V oneMinusDamp = filterRamping ? splat<V> (state.oneMinusDamp[t]) : constantOneMinusDamp;
        const V feedback = filterRamping ? splat<V> (state.feedback[t]) : constantFeedback;
        const V input = splat<V> (state.input[t]);

        for (int g = 0; g < numGroups; ++g)
        {
            const V output = load<V> (staged[t] + g * width);
            V filterInput = output;

            // The zero of the shaped filter, as the scalar path computes it.
            if constexpr (shaped)
            {
                filterInput = output + (zero * previous[g]);
                previous[g] = output;
            }

            store (staged[t] + g * width, combStep (last[g], filterInput, damp, oneMinusDamp, feedback, input));
        }
    };

    // The combs' outputs into the staging rows, and their sums.
    auto stageAll = [&]
    {
        int t = 0;

        for (; t + width <= numSamples; t += width)
        {
            V sums[(size_t) numChannels];
            stageIn<width, numLanes> (lines, staged, t, sums);

            for (int channel = 0; channel < numChannels; ++channel)
                store (state.sum[channel] + t, sums[channel]);
        }

        if (t == numSamples)
            return;

        if (numSamples >= width)
        {
            // The last `width` samples, some of them staged already.
            const int from = numSamples - width;
            V sums[(size_t) numChannels];
            stageIn<width, numLanes> (lines, staged, from, sums);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = t; i < numSamples; ++i)
                    state.sum[channel][i] = sums[channel][i - from];

            return;
        }

        for (; t < numSamples; ++t)
        {
            for (int channel = 0; channel < numChannels; ++channel)
                state.sum[channel][t] = 0.0f;

            for (int lane = 0; lane < numLanes; ++lane)
            {
                staged[t][lane] = lines[lane][t];
                state.sum[lane / numCombs][t] += lines[lane][t];
            }
        }
    };

    // Rows before `unstaged` are back in the combs' buffers.
    int unstaged = 0;

    // The filtered rows from `unstaged` on back into the combs' buffers.
    auto unstageAll = [&]
    {
        int t = unstaged;

        for (; t + width <= numSamples; t += width)
            stageOut<width, numLanes> (lines, staged, t);

        if (t == numSamples)
            return;

        if (numSamples >= width)
        {
            stageOut<width, numLanes> (lines, staged, numSamples - width);
            return;
        }

        for (; t < numSamples; ++t)
            for (int lane = 0; lane < numLanes; ++lane)
                lines[lane][t] = staged[t][lane];
    };

    stageAll();

    for (int start = 0; start < numSamples;)
    {
        int length = numSamples - start;
        float* allPasses[(size_t) numChannels][numAllPasses];

        for (int channel = 0; channel < numChannels; ++channel)
        {
            for (int k = 0; k < numAllPasses; ++k)
            {
                const auto& line = state.allPass[channel][k];
                length = smaller (length, line.size - line.index);
                allPasses[channel][k] = line.buffer + line.index - start;
            }
        }

        // Samples t .. t + size of T through the allpasses and gains, once their sums are known.
        auto allPassesAndGains = [&] (int t, auto type)
        {
            using T = decltype (type);

            // Each filter step followed by some of the allpasses' steps, which do not depend on
            // it: written next to each other, they are next to each other in the processor's
            // queues, which then hold work for the time each filter step waits.
            constexpr int numSteps = (int) (sizeof (T) / sizeof (float));
            constexpr int numStages = numChannels * numAllPasses;
            T out[(size_t) numChannels];

            for (int channel = 0; channel < numChannels; ++channel)
                out[channel] = load<T> (state.sum[channel] + t);

#pragma GCC unroll 8
            for (int i = 0; i < numSteps; ++i)
            {
                filter (t + i);

                // Halfway, earlier samples' rows back into the buffers, while the filter waits.
                if constexpr (numSteps > 1)
                {
                    if (i == numSteps / 2 && unstaged + width <= t)
                    {
                        stageOut<width, numLanes> (lines, staged, unstaged);
                        unstaged += width;
                    }
                }

#pragma GCC unroll 8
                for (int stage = i * numStages / numSteps; stage < (i + 1) * numStages / numSteps; ++stage)
                {
                    // The channels' allpasses take turns, each channel's in their order.
                    float* line = allPasses[stage % numChannels][stage / numChannels] + t;
                    T& x = out[stage % numChannels];
                    const T buffered = load<T> (line);
                    store (line, undenormalise (x + (buffered * 0.5f)));
                    x = buffered - x;
                }
            }

            const T dry = gainRamping ? load<T> (state.dry + t) : splat<T> (chunk.dry);
            const T wet1 = gainRamping ? load<T> (state.wet1 + t) : splat<T> (chunk.wet1);

            if constexpr (numChannels == 2)
            {
                const T wet2 = gainRamping ? load<T> (state.wet2 + t) : splat<T> (chunk.wet2);
                store (left + t, out[0] * wet1 + out[1] * wet2 + load<T> (left + t) * dry);
                store (right + t, out[1] * wet1 + out[0] * wet2 + load<T> (right + t) * dry);
            }
            else
            {
                store (left + t, out[0] * wet1 + load<T> (left + t) * dry);
            }
        };

        int t = start;

        for (; t + width <= start + length; t += width)
            allPassesAndGains (t, V());

        for (; t < start + length; ++t)
            allPassesAndGains (t, 0.0f);

        // Line's own members are inline functions of every file: called from here, a build
        // without inlining would compile a copy for this file's instruction set that the linker
        // could then take for all.
        for (int channel = 0; channel < numChannels; ++channel)
            for (auto& line : state.allPass[channel])
                line.index = line.index + length == line.size ? 0 : line.index + length;

        start += length;
    }

    for (int g = 0; g < numGroups; ++g)
    {
        store (&state.last[0][0] + g * width, last[g]);

        if constexpr (shaped)
            store (&state.previous[0][0] + g * width, previous[g]);
    }

    unstageAll();
}

template <int width, int numChannels, bool... flags>
void processChunkFor (State& state, const Chunk& chunk, float* left, float* right) noexcept
{
    // The run-time flags, one by one, into template arguments: filterRamping, gainRamping, shaped.
    if constexpr (sizeof...(flags) == 3)
    {
        processChunkWith<width, numChannels, flags...> (state, chunk, left, right);
    }
    else
    {
        const bool flag = sizeof...(flags) == 0 ? chunk.filterRamping : (sizeof...(flags) == 1 ? chunk.gainRamping : chunk.shaped);

        if (flag)
            processChunkFor<width, numChannels, flags..., true> (state, chunk, left, right);
        else
            processChunkFor<width, numChannels, flags..., false> (state, chunk, left, right);
    }
}

template <int width>
void processChunk (State& state, const Chunk& chunk, float* left, float* right) noexcept
{
    if (chunk.stereo)
        processChunkFor<width, 2> (state, chunk, left, right);
    else
        processChunkFor<width, 1> (state, chunk, left, nullptr);
}
} // namespace
} // namespace FastReverbKernels
