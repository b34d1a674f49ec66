// SPDX-License-Identifier: GPL-3.0-or-later
// How long restoring a hostile saved state takes: each shape at the largest size that is read,
// where the checks run to the end of the text, and at 1 MiB, where the size alone refuses it.
// Repeated, with the slowest repetition reported as "_max". Last, a thousand states with names
// never seen before, restored one after another in one process: whether later restores pay for
// the names of the earlier ones.

#include <benchmark/benchmark.h>

#include "HostileStates.h"
#include "plugin/PluginProcessor.h"
#include "state/StateRestore.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
void restoreHostile (benchmark::State& state, const hostile_states::Shape& shape, std::size_t size)
{
    TarvioAudioProcessor processor;
    auto block = shape.make (size);

    for (auto _ : state)
    {
        // A block never seen before each time it is read at all. The framework's string pool is
        // left as it is: whatever names a restore leaves there, the next one meets.
        if (shape.differsEachCall && size <= (std::size_t) StateRestore::maxStateBytes)
        {
            state.PauseTiming();
            block = shape.make (size);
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

/** A thousand different states of fresh names, each restored once, in order: the median time
    of the first hundred and of the last hundred, and their ratio. */
void restoreThousandFreshNameStates (benchmark::State& state)
{
    const auto& shape = *std::find_if (hostile_states::shapes().begin(), hostile_states::shapes().end(), [] (const auto& s)
                                       { return s.differsEachCall; });
    TarvioAudioProcessor processor;
    constexpr int count = 1000;

    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<std::string> blocks;

        for (int i = 0; i < count; ++i)
            blocks.push_back (shape.make ((std::size_t) StateRestore::maxStateBytes));

        std::vector<double> micros;
        state.ResumeTiming();

        for (const auto& block : blocks)
        {
            const auto start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (StateRestore::restore (processor.apvts, block.data(), (int) block.size()));
            micros.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        }

        const auto median = [] (std::vector<double> times)
        {
            std::nth_element (times.begin(), times.begin() + (long) times.size() / 2, times.end());
            return times[times.size() / 2];
        };

        const auto first = median ({ micros.begin(), micros.begin() + 100 });
        const auto last = median ({ micros.end() - 100, micros.end() });
        state.counters["first100_median_us"] = first;
        state.counters["last100_median_us"] = last;
        state.counters["last_over_first"] = last / first;
        state.counters["slowest_us"] = *std::max_element (micros.begin(), micros.end());
    }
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

    benchmark::RegisterBenchmark ("restore/1000_states_of_fresh_names", restoreThousandFreshNameStates)->Iterations (1)->Unit (benchmark::kMillisecond);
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
