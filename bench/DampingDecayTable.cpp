// SPDX-License-Identifier: GPL-3.0-or-later
// The reverb engine's decay time (T20) per band at each rate, with the framework's damping filter
// and with the rate-independent one, as Markdown tables: the seconds, and each rate's error
// against 44.1 kHz. Mono, fully wet, from the impulse response, as tests/DecayTime.h measures it.
//
// Usage: tarvio_damping_decay_table [ROOM_SIZE_PERCENT [DAMPING_PERCENT ...]]
// (default: room size 50 %, damping 0, 25, 50, 75 and 100 %).

#include "DecayTime.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main (int argc, char** argv)
{
    const double rates[] { 32000, 44100, 48000, 88200, 96000, 176400, 192000 };
    const auto roomSize = argc > 1 ? (float) std::atof (argv[1]) / 100.0f : 0.5f;
    std::vector<float> dampings;

    for (int i = 2; i < argc; ++i)
        dampings.push_back ((float) std::atof (argv[i]) / 100.0f);

    if (dampings.empty())
        dampings = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };

    const auto seconds = roomSize < 0.7f ? 2.5 : 5.0;

    for (auto damping : dampings)
    {
        for (bool rateIndependent : { false, true })
        {
            std::printf ("\nroom size %.0f %%, damping %.0f %%, %s damping: T20 in s (error against 44.1 kHz)\n\n| band |",
                         roomSize * 100.0f, damping * 100.0f, rateIndependent ? "rate-independent" : "framework's");

            for (auto rate : rates)
                std::printf (" %.1f kHz |", rate / 1000.0);

            std::printf ("\n|---|");

            for (size_t i = 0; i < std::size (rates); ++i)
                std::printf ("---|");

            std::printf ("\n");
            std::vector<std::vector<float>> responses;

            for (auto rate : rates)
                responses.push_back (DecayTime::impulseResponse (rate, roomSize, damping, rateIndependent, seconds));

            for (const auto& band : DecayTime::bands)
            {
                std::printf ("| %.0f-%.0f Hz |", band.low, band.high);
                const auto reference = DecayTime::decayTime (responses[1], 44100, band);

                for (size_t i = 0; i < std::size (rates); ++i)
                {
                    if (band.high > 0.4 * rates[i])
                    {
                        std::printf (" - |");
                        continue;
                    }

                    const auto time = DecayTime::decayTime (responses[i], rates[i], band);
                    std::printf (" %.3f (%+.1f %%) |", time, (time / reference - 1.0) * 100.0);
                }

                std::printf ("\n");
            }
        }
    }

    return 0;
}
