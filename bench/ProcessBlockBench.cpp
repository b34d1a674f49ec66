// SPDX-License-Identifier: GPL-3.0-or-later
// processBlock against the framework's bare reverb (juce::dsp::Reverb) and against the plug-in's own
// engine alone (FastReverb), on the same buffers, stereo at 48 kHz, with the settings still and with
// the mix and the pre-delay changing every block (their fades always running). Prints the time of
// each and, at the end, the ratios: to the framework's reverb, and to the engine (what everything
// around the engine costs).
//
// For instruction counts: valgrind --tool=callgrind --toggle-collect='*countedBlocks*'
// tarvio_bench --count BLOCK processes 10 s of noise through processBlock in blocks of BLOCK.

#include <benchmark/benchmark.h>

#include "TimeKeepingReporter.h"
#include "WetReverb.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <map>

namespace
{
constexpr double sampleRate = 48000.0;

void fill (juce::AudioBuffer<float>& buffer, bool noise)
{
    juce::Random random (42);

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (channel, i, noise ? random.nextFloat() - 0.5f : 0.0f);
}

void processBlock (benchmark::State& state, bool noise, bool knobsMoving)
{
    const auto blockSize = (int) state.range (0);
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fill (source, noise);
    juce::MidiBuffer midi;

    auto& mix = *processor.apvts.getRawParameterValue (ParamIDs::mix);
    auto& predelay = *processor.apvts.getRawParameterValue (ParamIDs::predelay);
    int block = 0;

    for (auto _ : state)
    {
        if (knobsMoving)
        {
            ++block;
            mix.store (block % 2 == 0 ? 20.0f : 40.0f);
            predelay.store (block % 2 == 0 ? 10.0f : 30.0f);
        }

        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void bareReverb (benchmark::State& state, bool noise)
{
    const auto blockSize = (int) state.range (0);
    juce::dsp::Reverb reverb;
    setUpWetAtDefaults (reverb, sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fill (source, noise);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        juce::dsp::AudioBlock<float> block (buffer);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** The plug-in's engine alone, as processBlock runs it: what is left is the work around it. */
void engineAlone (benchmark::State& state, bool noise)
{
    const auto blockSize = (int) state.range (0);
    FastReverb reverb;
    setUpWetAtDefaults (reverb, sampleRate, blockSize);

    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fill (source, noise);

    for (auto _ : state)
    {
        buffer.makeCopyOf (source, true);
        reverb.processStereo (buffer.getWritePointer (0), buffer.getWritePointer (1), blockSize);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

/** The counted part of --count: kept out of line so that callgrind can count it alone. */
__attribute__ ((noinline)) void countedBlocks (TarvioAudioProcessor& processor, juce::AudioBuffer<float>& buffer, const juce::AudioBuffer<float>& source, int numBlocks)
{
    juce::MidiBuffer midi;

    for (int i = 0; i < numBlocks; ++i)
    {
        buffer.makeCopyOf (source, true);
        processor.processBlock (buffer, midi);
    }
}

/** processBlock over 10 s of stereo noise at 48 kHz in blocks of `blockSize`, knobs still. */
int count (int blockSize)
{
    if (blockSize <= 0)
        return 2;

    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> source (2, blockSize), buffer (2, blockSize);
    fill (source, true);
    countedBlocks (processor, buffer, source, (int) (sampleRate * 10) / blockSize);
    return 0;
}

void printRatios (const TimeKeepingReporter& reporter)
{
    const auto all = reporter.cpuTimes();

    for (const auto* reference : { "bareReverb", "engineAlone" })
    {
        std::printf ("\nprocessBlock / %s (same buffers, CPU time):\n", reference);

        for (const auto& [name, time] : all)
        {
            if (name.rfind ("processBlock/", 0) != 0)
                continue;

            // Moving knobs are timed on noise, like the references' "noise" runs.
            auto signal = name.substr (std::string ("processBlock/").size());

            if (signal.rfind ("knobs_moving", 0) == 0)
                signal.replace (0, std::string ("knobs_moving").size(), "noise");

            const auto other = all.find (reference + ("/" + signal));

            if (other != all.end() && other->second > 0.0)
                std::printf ("  %-28s %.3fx\n", name.c_str(), time / other->second);
        }
    }
}
} // namespace

BENCHMARK_CAPTURE (processBlock, noise, true, false)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (bareReverb, noise, true)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (processBlock, silence, false, false)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (processBlock, knobs_moving, true, true)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (bareReverb, silence, false)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (engineAlone, noise, true)->Arg (64)->Arg (512)->Arg (2048);
BENCHMARK_CAPTURE (engineAlone, silence, false)->Arg (64)->Arg (512)->Arg (2048);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    if (argc == 3 && std::string (argv[1]) == "--count")
        return count (std::atoi (argv[2]));

    return runBenchmarks (argc, argv, printRatios);
}
