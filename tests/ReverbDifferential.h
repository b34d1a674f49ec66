// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Runs FastReverb and the framework's reverb side by side on the same input and parameters and
// finds the first output sample whose bits differ. Needs neither the test framework nor JUCE's
// compiled modules: the callers bring the reference and the way to drive each side, so that the
// same runs serve the test program and a cross-built program for another architecture.

#include "dsp/FastReverb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
    #include <xmmintrin.h>
#endif

namespace ReverbDifferential
{
enum class Signal
{
    silence,
    impulses,
    noise,
    square,
    tiny,
    mixed // a different one of the above in each block
};

inline const char* signalName (Signal signal)
{
    switch (signal)
    {
        case Signal::silence:
            return "silence";
        case Signal::impulses:
            return "impulses";
        case Signal::noise:
            return "noise";
        case Signal::square:
            return "square";
        case Signal::tiny:
            return "tiny";
        case Signal::mixed:
            return "mixed";
    }

    return "";
}

constexpr double rates[] = { 1000, 8000, 22050, 44100, 48000, 96000, 192000, 768000 };
constexpr Signal signals[] = { Signal::silence, Signal::impulses, Signal::noise, Signal::square, Signal::tiny, Signal::mixed };

struct Scenario
{
    double rate = 48000;
    int numChannels = 2;
    Signal signal = Signal::mixed;
    bool flushToZero = false;
    double seconds = 1.0;
    std::uint32_t seed = 1;
};

/** Every rate with mono and stereo, each signal, with and without flush-to-zero: 2 s each up to
    48 kHz and 0.5 s above, each with a seed of its own.
*/
inline std::vector<Scenario> scenarioMatrix()
{
    std::vector<Scenario> matrix;

    for (auto rate : rates)
        for (int numChannels : { 1, 2 })
            for (auto signal : signals)
                for (bool flushToZero : { false, true })
                {
                    Scenario run;
                    run.rate = rate;
                    run.numChannels = numChannels;
                    run.signal = signal;
                    run.flushToZero = flushToZero;
                    run.seconds = rate <= 48000 ? 2.0 : 0.5;
                    run.seed = (std::uint32_t) matrix.size() + 1;
                    matrix.push_back (run);
                }

    return matrix;
}

/** A long stereo run at 48 kHz with every signal in turn. */
inline Scenario longRun (double seconds)
{
    Scenario run;
    run.rate = 48000;
    run.numChannels = 2;
    run.signal = Signal::mixed;
    run.seconds = seconds;
    run.seed = 2026;
    return run;
}

/** Sets the CPU to flush subnormal results and inputs to zero while it lives, or to keep them. */
class FloatMode
{
public:
    explicit FloatMode (bool flushToZero)
    {
#if defined(__SSE__) || defined(__x86_64__)
        saved = _mm_getcsr();
        _mm_setcsr (flushToZero ? (saved | 0x8040u) : (saved & ~0x8040u));
#elif defined(__aarch64__)
        asm volatile("mrs %0, fpcr"
                     : "=r"(saved));
        const std::uint64_t flushBit = 1u << 24;
        const std::uint64_t mode = flushToZero ? (saved | flushBit) : (saved & ~flushBit);
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(mode));
#else
        (void) flushToZero;
#endif
    }

    ~FloatMode()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr (saved);
#elif defined(__aarch64__)
        asm volatile("msr fpcr, %0"
                     :
                     : "r"(saved));
#endif
    }

    FloatMode (const FloatMode&) = delete;
    FloatMode& operator= (const FloatMode&) = delete;

private:
#if defined(__aarch64__)
    std::uint64_t saved = 0;
#else
    unsigned int saved = 0;
#endif
};

/** Input signals, continuous across blocks. */
class SignalSource
{
public:
    SignalSource (Signal kindToMake, double rateToUse, std::uint32_t seed) :
        kind (kindToMake), rate (rateToUse), random (seed)
    {
    }

    void fill (float* const* channels, int numChannels, int numSamples)
    {
        auto blockKind = kind;

        if (kind == Signal::mixed)
            blockKind = signals[std::uniform_int_distribution<int> (0, 4) (random)];

        std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
        const int squareHalfPeriod = std::max (1, (int) (rate / 220.0));
        const int impulseSpacing = std::max (1, (int) (rate / 7.0));

        for (int i = 0; i < numSamples; ++i, ++position)
        {
            for (int channel = 0; channel < numChannels; ++channel)
            {
                float value = 0.0f;

                switch (blockKind)
                {
                    case Signal::silence:
                    case Signal::mixed:
                        break;
                    case Signal::impulses:
                        if (position % impulseSpacing == channel)
                            value = (position / impulseSpacing) % 2 == 0 ? 1.0f : -1.0f;
                        break;
                    case Signal::noise:
                        value = uniform (random);
                        break;
                    case Signal::square:
                        value = (position / squareHalfPeriod) % 2 == 0 ? 1.0f : -1.0f;
                        break;
                    case Signal::tiny:
                        // Subnormal and barely normal values of both signs.
                        value = uniform (random) * 2.0e-38f;
                        break;
                }

                channels[channel][i] = value;
            }
        }
    }

private:
    Signal kind;
    double rate;
    std::mt19937 random;
    long long position = 0;
};

/** Random parameters: each in 0..1 (now and then exactly 0 or 1), frozen one time in ten. */
template <typename Random>
FastReverb::Parameters randomParameters (Random& random)
{
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    auto value = [&]
    {
        const auto pick = std::uniform_int_distribution<int> (0, 9) (random);
        return pick == 0 ? 0.0f : (pick == 1 ? 1.0f : uniform (random));
    };

    FastReverb::Parameters parameters;
    parameters.roomSize = value();
    parameters.damping = value();
    parameters.wetLevel = value();
    parameters.dryLevel = value();
    parameters.width = value();
    parameters.freezeMode = std::uniform_int_distribution<int> (0, 9) (random) == 0 ? 0.5f + 0.5f * uniform (random) : 0.5f * uniform (random);
    return parameters;
}

/** A block size: mostly 1 .. 8192 at random, often small, sometimes a host's usual sizes. */
template <typename Random>
int randomBlockSize (Random& random)
{
    switch (std::uniform_int_distribution<int> (0, 3) (random))
    {
        case 0:
            return std::uniform_int_distribution<int> (1, 64) (random);
        case 1:
            return 1 << std::uniform_int_distribution<int> (5, 13) (random);
        default:
            return std::uniform_int_distribution<int> (1, 8192) (random);
    }
}

inline std::uint32_t bitsOf (float value)
{
    std::uint32_t bits;
    std::memcpy (&bits, &value, sizeof bits);
    return bits;
}

/** Runs `run` through both sides and returns an empty string when every output sample has the
    same bits, or else where and how the first sample differs.

    Each side is a type with prepare (rate), reset(), setParameters (FastReverb::Parameters) and
    process (float* const* channels, int numChannels, int numSamples), processing in place.
    Between blocks the run sets new random parameters, and now and then resets both sides or
    prepares them again, at the same rate or another.
*/
template <typename Reference, typename Engine>
std::string compare (const Scenario& run, Reference& reference, Engine& engine)
{
    FloatMode floatMode (run.flushToZero);
    std::mt19937 random (run.seed);
    SignalSource source (run.signal, run.rate, run.seed + 1);

    const auto totalSamples = (long long) (run.seconds * run.rate);
    std::vector<float> input[2], expected[2], actual[2];

    for (int channel = 0; channel < 2; ++channel)
    {
        input[channel].resize (8192);
        expected[channel].resize (8192);
        actual[channel].resize (8192);
    }

    double rate = run.rate;
    reference.prepare (rate);
    engine.prepare (rate);
    auto parameters = randomParameters (random);
    reference.setParameters (parameters);
    engine.setParameters (parameters);
    reference.reset();
    engine.reset();

    long long done = 0;

    for (int block = 0; done < totalSamples; ++block)
    {
        const auto event = std::uniform_int_distribution<int> (0, 99) (random);

        if (event < 50)
        {
            parameters = randomParameters (random);
            reference.setParameters (parameters);
            engine.setParameters (parameters);
        }
        else if (event < 52)
        {
            reference.reset();
            engine.reset();
        }
        else if (event < 54)
        {
            if (std::uniform_int_distribution<int> (0, 1) (random) == 0)
                rate = rates[std::uniform_int_distribution<int> (0, 7) (random)];

            reference.prepare (rate);
            engine.prepare (rate);
        }

        const auto numSamples = randomBlockSize (random);
        float* in[2] = { input[0].data(), input[1].data() };
        float* referenceChannels[2] = { expected[0].data(), expected[1].data() };
        float* engineChannels[2] = { actual[0].data(), actual[1].data() };
        source.fill (in, run.numChannels, numSamples);

        for (int channel = 0; channel < run.numChannels; ++channel)
        {
            std::memcpy (referenceChannels[channel], in[channel], sizeof (float) * (size_t) numSamples);
            std::memcpy (engineChannels[channel], in[channel], sizeof (float) * (size_t) numSamples);
        }

        reference.process (referenceChannels, run.numChannels, numSamples);
        engine.process (engineChannels, run.numChannels, numSamples);

        for (int channel = 0; channel < run.numChannels; ++channel)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto want = bitsOf (referenceChannels[channel][i]);
                const auto got = bitsOf (engineChannels[channel][i]);

                if (want != got)
                {
                    std::ostringstream message;
                    message << "rate " << run.rate << ", " << run.numChannels << " channel(s), "
                            << signalName (run.signal) << (run.flushToZero ? ", flush-to-zero" : "")
                            << ", seed " << run.seed << ": block " << block << " (" << numSamples
                            << " samples, now at " << rate << " Hz), channel " << channel
                            << ", sample " << (done + i) << ": expected " << referenceChannels[channel][i]
                            << " (0x" << std::hex << want << "), got " << engineChannels[channel][i]
                            << " (0x" << got << ")";
                    return message.str();
                }
            }
        }

        done += numSamples;
    }

    return {};
}

/** FastReverb through its plain-pointer interface, on a chosen path. */
struct DirectEngine
{
    FastReverb reverb;

    explicit DirectEngine (FastReverb::Path path)
    {
        reverb.setPath (path);
    }

    void prepare (double rate)
    {
        reverb.setSampleRate (rate);
    }

    void reset()
    {
        reverb.reset();
    }

    void setParameters (const FastReverb::Parameters& parameters)
    {
        reverb.setParameters (parameters);
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        if (numChannels == 1)
            reverb.processMono (channels[0], numSamples);
        else
            reverb.processStereo (channels[0], channels[1], numSamples);
    }
};

/** The framework's reverb parameters, field by field. */
template <typename FrameworkParameters>
FrameworkParameters toFramework (const FastReverb::Parameters& parameters)
{
    FrameworkParameters converted;
    converted.roomSize = parameters.roomSize;
    converted.damping = parameters.damping;
    converted.wetLevel = parameters.wetLevel;
    converted.dryLevel = parameters.dryLevel;
    converted.width = parameters.width;
    converted.freezeMode = parameters.freezeMode;
    return converted;
}
} // namespace ReverbDifferential
