// SPDX-License-Identifier: GPL-3.0-or-later
// How long restoring a hostile saved state takes: each shape at the largest size that is read,
// where the checks run to the end of the text, and at 1 MiB, where the size alone refuses it.
// Repeated, with the slowest repetition reported as "_max".

#include <benchmark/benchmark.h>

#include "HostileStates.h"
#include "plugin/PluginProcessor.h"
#include "state/StateRestore.h"

#include <algorithm>

namespace
{
void restoreHostile (benchmark::State& state, const hostile_states::Shape& shape, std::size_t size)
{
    TarvioAudioProcessor processor;
    auto block = shape.make (size);

    for (auto _ : state)
    {
        // A block never seen before each time it is read at all; its names go into the
        // framework's global string pool, which is emptied of unused names first (as the
        // framework does every 30 s), so that each restore meets a pool of the usual size and
        // not every name of those before.
        if (shape.differsEachCall && size <= (std::size_t) StateRestore::maxStateBytes)
        {
            state.PauseTiming();
            block = shape.make (size);
            juce::StringPool::getGlobalPool().garbageCollect();
            state.ResumeTiming();
        }

        benchmark::DoNotOptimize (StateRestore::restore (processor.apvts, block.data(), (int) block.size()));
    }

    state.SetBytesProcessed (state.iterations() * (int64_t) block.size());
}

void restoreSaved (benchmark::State& state)
{
    TarvioAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    for (auto _ : state)
        benchmark::DoNotOptimize (StateRestore::restore (processor.apvts, block.getData(), (int) block.getSize()));
}

void registerAll()
{
    const auto slowest = [] (const std::vector<double>& times)
    { return *std::max_element (times.begin(), times.end()); };

    benchmark::RegisterBenchmark ("restore/saved_state", restoreSaved)->Repetitions (5)->ComputeStatistics ("max", slowest)->Unit (benchmark::kMicrosecond);

    for (const auto size : { (std::size_t) StateRestore::maxStateBytes, (std::size_t) 1024 * 1024 })
        for (const auto& shape : hostile_states::shapes())
        {
            auto name = "restore/" + std::string (shape.name) + "/" + std::to_string (size);
            std::replace (name.begin(), name.end(), ' ', '_');
            benchmark::RegisterBenchmark (name.c_str(), restoreHostile, shape, size)
                ->Repetitions (5)
                ->ComputeStatistics ("max", slowest)
                ->Unit (benchmark::kMicrosecond);
        }
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
