// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to setStateInformation, then processes a block: every parameter must stay
// finite and in range, and the audio finite.

#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <cstdlib>

namespace
{
// One processor, built on the first call, takes all inputs of a process in turn, so a failure can
// depend on what earlier inputs left in it.
const char* const ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

// Aborting, unlike returning an error, makes libFuzzer report a crash and save the input that
// caused it.
void check (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

struct Fixture
{
    Fixture()
    {
        processor.setRateAndBufferSizeDetails (44100.0, 256);
        processor.prepareToPlay (44100.0, 256);

        // The fixed seed gives the same noise in each run; nextFloat lies in [0, 1), so samples
        // run from -0.5 to just under 0.5.
        juce::Random random (1);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < noise.getNumSamples(); ++i)
                noise.setSample (channel, i, random.nextFloat() - 0.5f);
    }

    // Members are built in this order and destroyed in reverse, so JUCE is initialised before the
    // processor exists and outlives it.
    juce::ScopedJuceInitialiser_GUI juce;
    TarvioAudioProcessor processor;
    juce::AudioBuffer<float> noise { 2, 256 }, buffer { 2, 256 };
    juce::MidiBuffer midi;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;
    auto& processor = fixture.processor;

    processor.setStateInformation (data, (int) size);

    for (auto* id : ids)
    {
        const auto value = processor.apvts.getRawParameterValue (id)->load();
        const auto& range = processor.apvts.getParameterRange (id);
        check (std::isfinite (value), "a parameter is not finite");
        check (value >= range.start && value <= range.end, "a parameter is out of range");
    }

    // processBlock overwrites its buffer, so each input starts from a fresh copy of the noise;
    // true avoids reallocating.
    fixture.buffer.makeCopyOf (fixture.noise, true);
    processor.processBlock (fixture.buffer, fixture.midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < fixture.buffer.getNumSamples(); ++i)
            check (std::isfinite (fixture.buffer.getSample (channel, i)), "the output is not finite");

    return 0;
}
