// SPDX-License-Identifier: GPL-3.0-or-later
// The vector path of FastReverb, written once with GCC's vector extensions for any width. Each
// file that includes it compiles it for one instruction set; everything here has internal
// linkage, so that no function compiled for a wider set can stand in for one of another file.
#pragma once

#include "FastReverbKernels.h"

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
        // One shuffle of the value's lane into every lane; a loop of lane stores would not
        // become a single broadcast. (__builtin_shufflevector: GCC from 12 on, and clang.)
        T single = {};
        single[0] = value;

        if constexpr (sizeof (T) == 16)
            return __builtin_shufflevector (single, single, 0, 0, 0, 0);
        else
            return __builtin_shufflevector (single, single, 0, 0, 0, 0, 0, 0, 0, 0);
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

/** Moves each comb's outputs, a contiguous run of its buffer, into State's staging area (one row
    of all `numLanes` combs per sample) when `toStaging`, or the staged rows back into the buffers.
*/
template <int width, int numLanes, bool toStaging>
void exchangeStaged (State& state, int numSamples) noexcept
{
    using V = Vec<width>;
    auto& staged = state.staged;
    float* lines[(size_t) numLanes];

    for (int lane = 0; lane < numLanes; ++lane)
    {
        auto& line = state.comb[lane / numCombs][lane % numCombs];
        lines[lane] = line.buffer + line.index;
    }

    const int whole = numSamples - numSamples % width;

    for (int g = 0; g < numLanes / width; ++g)
    {
        for (int t = 0; t < whole; t += width)
        {
            V rows[(size_t) width];

            for (int i = 0; i < width; ++i)
                rows[i] = toStaging ? load<V> (lines[g * width + i] + t) : load<V> (staged[t + i] + g * width);

            transpose<width> (rows);

            for (int i = 0; i < width; ++i)
            {
                if constexpr (toStaging)
                    store (staged[t + i] + g * width, rows[i]);
                else
                    store (lines[g * width + i] + t, rows[i]);
            }
        }
    }

    for (int t = whole; t < numSamples; ++t)
    {
        for (int lane = 0; lane < numLanes; ++lane)
        {
            if constexpr (toStaging)
                staged[t][lane] = lines[lane][t];
            else
                lines[lane][t] = staged[t][lane];
        }
    }
}

/** Processes a chunk, `numChannels` channels in place. The combs' outputs and their sums are
    known before any filter runs, since they are values written before the chunk. Then one loop
    runs, interleaved, the damping filters (serial in time, so across the combs, `width` to a
    vector) and the allpasses and gains (across time, `width` samples to a vector), so that the
    processor works on the second while the first waits for its own results.
*/
template <int width, int numChannels, bool filterRamping, bool gainRamping>
void processChunkWith (State& state, const Chunk& chunk, float* left, float* right) noexcept
{
    using V = Vec<width>;
    constexpr int numLanes = numChannels * numCombs;
    constexpr int numGroups = numLanes / width;
    const int numSamples = chunk.numSamples;
    const float gain = chunk.gain;
    auto& staged = state.staged;

    // The combs' common input, and each channel's comb outputs summed in the framework's order.
    overTime<width> (numSamples, [&] (int t, auto type)
                     {
                         using T = decltype (type);

                         if constexpr (numChannels == 2)
                             store (state.input + t, (load<T> (left + t) + load<T> (right + t)) * gain);
                         else
                             store (state.input + t, load<T> (left + t) * gain); });

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* runs[numCombs];

        for (int j = 0; j < numCombs; ++j)
            runs[j] = state.comb[channel][j].buffer + state.comb[channel][j].index;

        float* sum = state.sum[channel];

        overTime<width> (numSamples, [&] (int t, auto type)
                         {
                             using T = decltype (type);
                             T total = splat<T> (0.0f);

                             for (int j = 0; j < numCombs; ++j)
                                 total += load<T> (runs[j] + t);

                             store (sum + t, total); });
    }

    exchangeStaged<width, numLanes, true> (state, numSamples);

    V last[(size_t) numGroups];

    for (int g = 0; g < numGroups; ++g)
        last[g] = load<V> (&state.last[0][0] + g * width);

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
            store (staged[t] + g * width, combStep (last[g], load<V> (staged[t] + g * width), damp, oneMinusDamp, feedback, input));
    };

    // Samples t .. t + size of T, `offset` samples into a stretch in which no allpass wraps.
    auto allPassesAndGains = [&] (int t, int offset, auto type)
    {
        using T = decltype (type);
        T out[(size_t) numChannels];

        for (int channel = 0; channel < numChannels; ++channel)
        {
            T x = load<T> (state.sum[channel] + t);

            for (auto& line : state.allPass[channel])
            {
                float* buffer = line.buffer + line.index + offset;
                const T buffered = load<T> (buffer);
                store (buffer, undenormalise (x + (buffered * 0.5f)));
                x = buffered - x;
            }

            out[channel] = x;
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

    for (int start = 0; start < numSamples;)
    {
        int length = numSamples - start;

        for (int channel = 0; channel < numChannels; ++channel)
            for (auto& line : state.allPass[channel])
                length = smaller (length, line.size - line.index);

        int t = start;

        for (; t + width <= start + length; t += width)
        {
            for (int s = 0; s < width; ++s)
                filter (t + s);

            allPassesAndGains (t, t - start, V());
        }

        for (; t < start + length; ++t)
        {
            filter (t);
            allPassesAndGains (t, t - start, 0.0f);
        }

        // Line's own members are inline functions of every file: called from here, a build
        // without inlining would compile a copy for this file's instruction set that the linker
        // could then take for all.
        for (int channel = 0; channel < numChannels; ++channel)
            for (auto& line : state.allPass[channel])
                line.index = line.index + length == line.size ? 0 : line.index + length;

        start += length;
    }

    for (int g = 0; g < numGroups; ++g)
        store (&state.last[0][0] + g * width, last[g]);

    exchangeStaged<width, numLanes, false> (state, numSamples);
}

template <int width, int numChannels>
void processChunkFor (State& state, const Chunk& chunk, float* left, float* right) noexcept
{
    if (chunk.filterRamping)
    {
        if (chunk.gainRamping)
            processChunkWith<width, numChannels, true, true> (state, chunk, left, right);
        else
            processChunkWith<width, numChannels, true, false> (state, chunk, left, right);
    }
    else
    {
        if (chunk.gainRamping)
            processChunkWith<width, numChannels, false, true> (state, chunk, left, right);
        else
            processChunkWith<width, numChannels, false, false> (state, chunk, left, right);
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
