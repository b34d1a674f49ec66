// SPDX-License-Identifier: GPL-3.0-or-later
// --rate-independent-damping, and the damping mode a saved state carries, in the rendered file.

#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "plugin/PluginProcessor.h"

using namespace render_testing;

namespace
{
/** The impulse response at `rate` with the given extra arguments, read back. */
juce::AudioBuffer<float> impulseResponse (const TemporaryFolder& folder, int rate, juce::StringArray extra, const juce::String& name)
{
    juce::StringArray arguments { "--quiet", "--impulse", juce::String (rate), "--channels", "1", "--mix", "100", "--damping", "50", "--predelay", "0", "--tail", "1" };
    arguments.addArray (extra);
    arguments.add (name);
    const auto run = runRender ({ arguments, folder.get() });
    EXPECT_EQ (run.exitCode, 0) << run.err;
    return readAudio (folder / name).samples;
}

bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample (channel, i) != b.getSample (channel, i))
                return false;

    return true;
}

/** A saved state of the processor with the mode set as given. */
juce::File stateWith (const TemporaryFolder& folder, bool rateIndependent, const juce::String& name)
{
    TarvioAudioProcessor processor;
    processor.setRateIndependentDamping (rateIndependent);
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto file = folder / name;
    EXPECT_TRUE (file.replaceWithData (block.getData(), block.getSize()));
    return file;
}
} // namespace

TEST (DampingMode, TheOptionChangesTheTailAboveButNotAt44100)
{
    TemporaryFolder folder;

    // At 44.1 kHz the mode is the classic filter itself: the same file.
    EXPECT_TRUE (sameSamples (impulseResponse (folder, 44100, {}, "a.wav"), impulseResponse (folder, 44100, { "--rate-independent-damping" }, "b.wav")));

    // At 96 kHz it damps the tail more than the classic filter does there.
    const auto classic = impulseResponse (folder, 96000, {}, "c.wav");
    const auto same = impulseResponse (folder, 96000, { "--rate-independent-damping" }, "d.wav");
    EXPECT_FALSE (sameSamples (classic, same));
}

TEST (DampingMode, ASavedStateBringsItsModeAndTheOptionTurnsItOn)
{
    TemporaryFolder folder;
    const auto on = impulseResponse (folder, 96000, { "--rate-independent-damping" }, "on.wav");
    const auto off = impulseResponse (folder, 96000, {}, "off.wav");

    stateWith (folder, true, "on.tarvio");
    stateWith (folder, false, "off.tarvio");

    EXPECT_TRUE (sameSamples (impulseResponse (folder, 96000, { "--state", "on.tarvio" }, "state-on.wav"), on));
    EXPECT_TRUE (sameSamples (impulseResponse (folder, 96000, { "--state", "off.tarvio" }, "state-off.wav"), off));
    EXPECT_TRUE (sameSamples (impulseResponse (folder, 96000, { "--state", "off.tarvio", "--rate-independent-damping" }, "state-off-on.wav"), on));
}
