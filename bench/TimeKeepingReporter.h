// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VersionCompat.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

/** Reports as usual and keeps each benchmark's CPU time per iteration (the median, when repeated),
    for ratios printed at the end.
*/
class TimeKeepingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);

        for (const auto& run : runs)
        {
            if (compat::runFailed (run))
                continue;

            const auto name = run.run_name.str();

            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[name] = run.GetAdjustedCPUTime();
            else if (run.run_type == Run::RT_Iteration && medians.count (name) == 0)
                times[name] = run.GetAdjustedCPUTime();
        }
    }

    /** Each benchmark's CPU time by name: its median where it was repeated. */
    std::map<std::string, double> cpuTimes() const
    {
        auto all = times;

        for (const auto& [name, time] : medians)
            all[name] = time;

        return all;
    }

private:
    std::map<std::string, double> times, medians;
};

/** Runs the benchmarks the arguments select with a TimeKeepingReporter, then `printRatios`. */
inline int runBenchmarks (int argc, char** argv, void (*printRatios) (const TimeKeepingReporter&))
{
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    TimeKeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    printRatios (reporter);
    benchmark::Shutdown();
    return 0;
}
