// SPDX-License-Identifier: GPL-3.0-or-later
// The reverb engine against the framework's juce::dsp::Reverb on the same buffers: stereo noise at
// 48 kHz, blocks of 32, 64, 512 and 2048 samples, the engine on each path this CPU runs, with
// the framework's damping filter and with the rate-independent one. Prints the time of each and,
// at the end, each path's speed-up over the framework and the rate-independent filter's cost
// beside the framework's filter on the same path.
//
// For instruction counts, which a loaded machine does not disturb:
//   valgrind --tool=callgrind --toggle-collect='*countedBlocks*' tarvio_reverb_bench --count PATH BLOCK
// processes 48000 * 10 samples (10 s) in blocks of BLOCK with PATH one of framework, scalar,
// vector4, vector8; only the processing is counted.

#include <benchmark/benchmark.h>

#include <juce_dsp/juce_dsp.h>

#include "TimeKeepingReporter.h"
#include "WetReverb.h"
#include "dsp/FastReverb.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;

juce::AudioBuffer<float> makeNoise (int numSamples)
{
    juce::AudioBuffer<float> buffer (2, numSamples);
    juce::Random random (42);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    return buffer;
}

template <typename Reverb>
void processOnce (Reverb& reverb, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& source)
{
    buffer.makeCopyOf (source, true);
    juce::dsp::AudioBlock<float> block (buffer);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
}

template <typename Reverb>
void timeReverb (benchmark::State& state, Reverb& reverb)
{
    const auto blockSize = (int) state.range (0);
    setUpWetAtDefaults (reverb, sampleRate, blockSize);
    const auto source = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);

    for (auto _ : state)
    {
        processOnce (reverb, buffer, source);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void framework (benchmark::State& state)
{
    juce::dsp::Reverb reverb;
    timeReverb (state, reverb);
}

void runEngine (benchmark::State& state, FastReverb::Path path, bool rateIndependent)
{
    if (! FastReverb::canRun (path))
    {
        state.SkipWithError ("this CPU cannot run the path");
        return;
    }

    FastReverb reverb;
    reverb.setPath (path);
    reverb.setRateIndependentDamping (rateIndependent);
    timeReverb (state, reverb);
}

void engine (benchmark::State& state, FastReverb::Path path)
{
    runEngine (state, path, false);
}

void rateIndependent (benchmark::State& state, FastReverb::Path path)
{
    runEngine (state, path, true);
}

void printSpeedUps (const TimeKeepingReporter& reporter)
{
    const auto all = reporter.cpuTimes();
    std::printf ("\nframework / engine (same buffers, CPU time):\n");

    for (const auto& [name, time] : all)
    {
        if (name.rfind ("engine/", 0) != 0)
            continue;

        const auto reference = all.find ("framework" + name.substr (name.rfind ('/')));

        if (reference != all.end() && time > 0.0)
            std::printf ("  %-24s %.2fx\n", name.c_str(), reference->second / time);
    }

    std::printf ("\nrate-independent damping / framework's damping (same path, CPU time):\n");

    for (const auto& [name, time] : all)
    {
        if (name.rfind ("rateIndependent/", 0) != 0)
            continue;

        const auto classic = all.find ("engine/" + name.substr (std::strlen ("rateIndependent/")));

        if (classic != all.end() && classic->second > 0.0)
            std::printf ("  %-32s %.3fx\n", name.c_str(), time / classic->second);
    }
}

/** The counted part of --count: kept out of line so that callgrind can count it alone. */
template <typename Reverb>
__attribute__ ((noinline)) void countedBlocks (Reverb& reverb, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& source, int numBlocks)
{
    for (int i = 0; i < numBlocks; ++i)
        processOnce (reverb, buffer, source);
}

template <typename Reverb>
int count (Reverb& reverb, int blockSize)
{
    setUpWetAtDefaults (reverb, sampleRate, blockSize);
    const auto source = makeNoise (blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    countedBlocks (reverb, buffer, source, (int) (sampleRate * 10) / blockSize);
    return 0;
}

int countMain (const std::string& pathName, int blockSize)
{
    if (blockSize <= 0)
        return 2;

    if (pathName == "framework")
    {
        juce::dsp::Reverb reverb;
        return count (reverb, blockSize);
    }

    for (auto path : { FastReverb::Path::scalar, FastReverb::Path::vector4, FastReverb::Path::vector8 })
    {
        if (pathName == FastReverb::pathName (path))
        {
            FastReverb reverb;

            if (! reverb.setPath (path))
            {
                std::fprintf (stderr, "this CPU cannot run %s\n", pathName.c_str());
                return 1;
            }

            return count (reverb, blockSize);
        }
    }

    std::fprintf (stderr, "unknown path %s\n", pathName.c_str());
    return 2;
}
} // namespace

BENCHMARK (framework)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (engine, scalar, FastReverb::Path::scalar)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (engine, vector4, FastReverb::Path::vector4)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (engine, vector8, FastReverb::Path::vector8)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (rateIndependent, scalar, FastReverb::Path::scalar)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (rateIndependent, vector4, FastReverb::Path::vector4)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (rateIndependent, vector8, FastReverb::Path::vector8)->Arg (32)->Arg (64)->Arg (512)->Arg (2048);

int main (int argc, char** argv)
{
    if (argc == 4 && std::strcmp (argv[1], "--count") == 0)
        return countMain (argv[2], std::atoi (argv[3]));

    return runBenchmarks (argc, argv, printSpeedUps);
}
