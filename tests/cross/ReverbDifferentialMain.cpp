// SPDX-License-Identifier: GPL-3.0-or-later
// The reverb engine against the framework's juce::Reverb, bit for bit, as a program that needs
// none of JUCE's compiled modules: juce::Reverb and what it uses are header-only. Built with a
// cross compiler and run under an emulator, it checks the engine on another architecture.
// Usage: tarvio_reverb_differential [seconds of the long run, default 600]

#include <juce_audio_basics/juce_audio_basics.h>

#include "ReverbDifferential.h"

#include <cstdio>
#include <cstdlib>

// JUCE's headers check that every file of a program agrees on debug or release with a constructor
// its compiled core defines; this program has no compiled core, so it defines that itself.
juce::this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode::this_will_fail_to_link_if_some_of_your_compile_units_are_built_in_release_mode() noexcept
{
}

namespace
{
using namespace ReverbDifferential;

/** The framework's reverb, taking the mono or the stereo path as its dsp wrapper does. */
struct Reference
{
    juce::Reverb reverb;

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
        reverb.setParameters (toFramework<juce::Reverb::Parameters> (parameters));
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        if (numChannels == 1)
            reverb.processMono (channels[0], numSamples);
        else
            reverb.processStereo (channels[0], channels[1], numSamples);
    }
};

int failures = 0;

void check (const Scenario& run, FastReverb::Path path)
{
    Reference reference;
    DirectEngine engine (path);
    const auto result = compare (run, reference, engine);

    if (! result.empty())
    {
        ++failures;
        std::printf ("FAIL %s: %s\n", FastReverb::pathName (path), result.c_str());
    }
}
} // namespace

int main (int argc, char** argv)
{
    const double longRunSeconds = argc > 1 ? std::atof (argv[1]) : 600.0;

    for (auto path : { FastReverb::Path::scalar, FastReverb::Path::vector4, FastReverb::Path::vector8 })
    {
        if (! FastReverb::canRun (path))
        {
            std::printf ("%s: cannot run here, skipped\n", FastReverb::pathName (path));
            continue;
        }

        const auto matrix = scenarioMatrix();

        for (const auto& run : matrix)
            check (run, path);

        check (longRun (longRunSeconds), path);
        std::printf ("%s: %d runs and %g s at 48 kHz compared\n", FastReverb::pathName (path), (int) matrix.size(), longRunSeconds);
    }

    std::printf (failures == 0 ? "all samples equal\n" : "%d run(s) differ\n", failures);
    return failures == 0 ? 0 : 1;
}
