// SPDX-License-Identifier: GPL-3.0-or-later
// The reverb engine's rate-independent damping: the tail decays in every band at every rate as it
// does at 44.1 kHz, where the engine is the framework's filter sample for sample; every path gives
// the same samples; nothing grows at any rate the processor takes.

#include <gtest/gtest.h>

#include "DecayTime.h"
#include "ReverbDifferential.h"
#include "dsp/FastReverb.h"

#include <cmath>
#include <random>
#include <sstream>

namespace
{
using Path = FastReverb::Path;
using ReverbDifferential::Scenario;

/** The engine on a path with the rate-independent damping chosen or not; with `flipEvery`, the
    choice flips at every so many parameter changes (in the middle of glides, too). With
    `fixedRate`, every prepare takes that rate whatever rate is asked.
*/
struct ModeEngine : ReverbDifferential::DirectEngine
{
    ModeEngine (Path path, bool rateIndependent, int flipEveryToUse = 0, double fixedRateToUse = 0.0) :
        DirectEngine (path), flipEvery (flipEveryToUse), fixedRate (fixedRateToUse)
    {
        reverb.setRateIndependentDamping (rateIndependent);
    }

    void prepare (double rate)
    {
        DirectEngine::prepare (fixedRate > 0.0 ? fixedRate : rate);
    }

    void setParameters (const FastReverb::Parameters& parameters)
    {
        if (flipEvery > 0 && ++changes % flipEvery == 0)
            reverb.setRateIndependentDamping (! reverb.isRateIndependentDamping());

        DirectEngine::setParameters (parameters);
    }

    int flipEvery = 0, changes = 0;
    double fixedRate = 0.0;
};

TEST (RateIndependentDamping, EveryPathGivesTheScalarPathsSamplesAtEveryRateSignalAndFloatMode)
{
    for (auto path : { Path::vector4, Path::vector8 })
    {
        if (! FastReverb::canRun (path))
            continue;

        for (const auto& run : ReverbDifferential::scenarioMatrix())
        {
            ModeEngine scalar (Path::scalar, true, 7);
            ModeEngine vector (path, true, 7);
            ASSERT_EQ (ReverbDifferential::compare (run, scalar, vector), "") << FastReverb::pathName (path);
        }
    }
}

TEST (RateIndependentDamping, IsTheFrameworksFilterSampleForSampleAt44100Hz)
{
    // The classic engine equals the framework's (FastReverbTests.cpp); on or off, the same bits.
    for (auto path : { Path::scalar, Path::vector4, Path::vector8 })
    {
        if (! FastReverb::canRun (path))
            continue;

        for (int numChannels : { 1, 2 })
        {
            for (auto signal : ReverbDifferential::signals)
            {
                Scenario run;
                run.rate = 44100;
                run.numChannels = numChannels;
                run.signal = signal;
                run.seconds = 2.0;
                run.seed = 40 + (std::uint32_t) signal;
                ModeEngine classic (path, false, 0, 44100.0);
                ModeEngine rateIndependent (path, true, 0, 44100.0);
                ASSERT_EQ (ReverbDifferential::compare (run, classic, rateIndependent), "") << FastReverb::pathName (path);
            }
        }
    }
}

TEST (RateIndependentDamping, DecayTimeInEveryBandIsWithinFivePercentOfThatAt44100Hz)
{
    // Rates x damping x room size; the bands up to 0.4 of the rate.
    const double rates[] { 32000, 48000, 88200, 96000, 176400, 192000 };
    const float dampings[] { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    const float roomSizes[] { 0.5f, 0.9f };
    std::ostringstream failures;

    for (auto roomSize : roomSizes)
    {
        const auto seconds = roomSize < 0.7f ? 2.5 : 5.0;

        for (auto damping : dampings)
        {
            const auto reference = DecayTime::impulseResponse (44100, roomSize, damping, true, seconds);
            std::vector<double> expectedTimes;

            for (const auto& band : DecayTime::bands)
                expectedTimes.push_back (DecayTime::decayTime (reference, 44100, band));

            for (auto rate : rates)
            {
                const auto response = DecayTime::impulseResponse (rate, roomSize, damping, true, seconds);

                for (size_t b = 0; b < std::size (DecayTime::bands); ++b)
                {
                    const auto& band = DecayTime::bands[b];

                    if (band.high > 0.4 * rate)
                        continue;

                    const auto expected = expectedTimes[b];
                    const auto measured = DecayTime::decayTime (response, rate, band);
                    const auto error = std::abs (measured / expected - 1.0);

                    if (! (error <= 0.05))
                        failures << "room " << roomSize << ", damping " << damping << ", " << rate << " Hz, "
                                 << band.low << "-" << band.high << " Hz: " << measured << " s, at 44.1 kHz " << expected << " s\n";
                }
            }
        }
    }

    EXPECT_EQ (failures.str(), "");
}

TEST (RateIndependentDamping, StaysFiniteAndDecaysAtEveryRateAtTheLargestRoomSize)
{
    const double rates[] { 1000, 8000, 22050, 32000, 96000, 192000, 768000, 1000000 };

    for (auto rate : rates)
    {
        for (float damping : { 0.0f, 0.5f, 1.0f })
        {
            FastReverb reverb;
            reverb.setRateIndependentDamping (true);
            reverb.setSampleRate (rate);
            FastReverb::Parameters parameters;
            parameters.roomSize = 1.0f;
            parameters.damping = damping;
            parameters.wetLevel = 1.0f;
            parameters.dryLevel = 0.0f;
            reverb.setParameters (parameters);

            // Half a second of full-scale noise, then silence; each quarter second of the tail
            // after the first holds less energy than the one before.
            const auto quarter = (int) (rate / 4);
            std::vector<float> left ((size_t) quarter), right ((size_t) quarter);
            std::mt19937 random (7);
            std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
            double lastEnergy = HUGE_VAL;

            for (int block = 0; block < 12; ++block)
            {
                for (int i = 0; i < quarter; ++i)
                {
                    left[(size_t) i] = block < 2 ? uniform (random) : 0.0f;
                    right[(size_t) i] = block < 2 ? uniform (random) : 0.0f;
                }

                for (int done = 0; done < quarter; done += 1024)
                    reverb.processStereo (left.data() + done, right.data() + done, std::min (1024, quarter - done));

                double energy = 0.0;

                for (int i = 0; i < quarter; ++i)
                {
                    ASSERT_TRUE (std::isfinite (left[(size_t) i]) && std::isfinite (right[(size_t) i])) << rate << " Hz, damping " << damping;
                    energy += (double) left[(size_t) i] * left[(size_t) i] + (double) right[(size_t) i] * right[(size_t) i];
                }

                if (block >= 3)
                {
                    EXPECT_LT (energy, lastEnergy) << rate << " Hz, damping " << damping << ", quarter " << block;
                }

                lastEnergy = energy;
            }
        }
    }
}
} // namespace
