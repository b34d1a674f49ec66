// SPDX-License-Identifier: GPL-3.0-or-later
// FastReverb against the framework's juce::dsp::Reverb, run side by side: every output sample
// must have the same bits, on every path this machine can run.

#include <gtest/gtest.h>

#include <juce_dsp/juce_dsp.h>

#include "ReverbDifferential.h"
#include "dsp/FastReverb.h"

namespace
{
using ReverbDifferential::Scenario;
using Path = FastReverb::Path;

/** A reverb of type R driven the way the processor drives its reverb: a process context over the
    channels, so that the choice of the mono or stereo path is the reverb's own.
*/
template <typename R>
struct ThroughContext
{
    R reverb;

    // Each reverb is prepared for two channels and blocks of up to 8192 samples, whatever the run
    // then feeds it, so a mono run also meets a reverb prepared for stereo.
    void prepare (double rate)
    {
        reverb.prepare (juce::dsp::ProcessSpec { rate, 8192, 2 });
    }

    void reset()
    {
        reverb.reset();
    }

    void setParameters (const FastReverb::Parameters& parameters)
    {
        // R::Parameters differs between the two reverbs, so the scenario's values are converted to
        // the type R takes.
        reverb.setParameters (ReverbDifferential::toFramework<typename R::Parameters> (parameters));
    }

    void process (float* const* channels, int numChannels, int numSamples)
    {
        // The block only points at the caller's channels, and the replacing context makes input
        // and output the same memory, so the result overwrites the input. The channel count given
        // here is what the reverb chooses its mono or stereo path by.
        juce::dsp::AudioBlock<float> block (channels, (size_t) numChannels, (size_t) numSamples);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
};

// Both reverbs are built anew on each call, so no tail or setting carries over between scenarios.
// An empty string means equal. The result of setPath is not looked at, so the caller must make
// sure the path can run, as FastReverbPaths does.
std::string compareOnPath (const Scenario& run, Path path)
{
    ThroughContext<juce::dsp::Reverb> reference;
    ThroughContext<FastReverb> engine;
    engine.reverb.setPath (path);
    return ReverbDifferential::compare (run, reference, engine);
}

class FastReverbPaths : public ::testing::TestWithParam<Path>
{
protected:
    // A skip in SetUp also keeps the test body from running, so compareOnPath is not reached with
    // a path this CPU lacks.
    void SetUp() override
    {
        if (! FastReverb::canRun (GetParam()))
            GTEST_SKIP() << FastReverb::pathName (GetParam()) << " cannot run on this machine";
    }
};

TEST_P (FastReverbPaths, EqualsTheFrameworkAtEveryRateSignalAndFloatMode)
{
    // The assertion ends the test at the first scenario that differs, and the returned text
    // appears in the failure message.
    for (const auto& run : ReverbDifferential::scenarioMatrix())
        ASSERT_EQ (compareOnPath (run, GetParam()), "");
}

TEST_P (FastReverbPaths, EqualsTheFrameworkForTenMinutesAt48kHz)
{
    EXPECT_EQ (compareOnPath (ReverbDifferential::longRun (600), GetParam()), "");
}

// GoogleTest builds the test names from pathName, so those names must be distinct and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P (FastReverb,
                          FastReverbPaths,
                          ::testing::Values (Path::scalar, Path::vector4, Path::vector8),
                          [] (const auto& path)
                          { return std::string (FastReverb::pathName (path.param)); });

TEST (FastReverb, TakesTheWidestPathTheCpuRunsUnlessToldOtherwise)
{
    FastReverb reverb;
    // The 8-wide path exactly where the CPU reports AVX2 (asked here independently of the engine).
   #if defined(__x86_64__)
    const auto avx2 = __builtin_cpu_supports ("avx2") != 0;
   #else
    const auto avx2 = false;
   #endif
    // The default has to be read before the setPath calls below change it.
    EXPECT_EQ (reverb.getPath(), avx2 ? Path::vector8 : Path::vector4);
    EXPECT_EQ (FastReverb::canRun (Path::vector8), avx2);
    // setPath reports whether the path was taken, which must agree with canRun.
    EXPECT_EQ (reverb.setPath (Path::vector8), FastReverb::canRun (Path::vector8));
    EXPECT_TRUE (reverb.setPath (Path::scalar));
    EXPECT_EQ (reverb.getPath(), Path::scalar);
    EXPECT_TRUE (FastReverb::canRun (Path::scalar));
    EXPECT_TRUE (FastReverb::canRun (Path::vector4));
}

// There is no comparison with the framework here, only a check that no sample is NaN or infinite.
TEST (FastReverb, RatesTooLowForTheFrameworkStillGiveFiniteOutputOnEveryPath)
{
    // Below about 200 Hz the framework's shortest lines have no samples and it divides by zero.
    for (auto path : { Path::scalar, Path::vector4, Path::vector8 })
    {
        for (double rate : { 150.0, 10.0, 1.0 })
        {
            FastReverb reverb;

            if (! reverb.setPath (path))
                continue;

            // The 300 samples processed below exceed the 64 announced here. They last 2 seconds at
            // 150 Hz and 5 minutes at 1 Hz.
            reverb.prepare (juce::dsp::ProcessSpec { rate, 64, 2 });
            juce::AudioBuffer<float> buffer (2, 300);
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 3, -1.0f);
            juce::dsp::AudioBlock<float> block (buffer);
            reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < 300; ++i)
                    ASSERT_TRUE (std::isfinite (buffer.getSample (channel, i))) << rate << " Hz, " << FastReverb::pathName (path);
        }
    }
}

TEST (FastReverb, LeavesLayoutsOtherThanMonoAndStereoAsCopiedAndPassesThroughWhenDisabled)
{
    FastReverb reverb;
    reverb.prepare (juce::dsp::ProcessSpec { 48000.0, 64, 3 });
    juce::AudioBuffer<float> buffer (3, 64);

    // Sample 10 holds 10, 11 and 12 in the three channels, so swapped or mixed channels would
    // show.
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (channel, i, (float) (i + channel));

    // This has to be a copy, since processing writes into the buffer itself.
    const juce::AudioBuffer<float> original (buffer);
    juce::dsp::AudioBlock<float> block (buffer);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i));

    // Two channels of the same memory are a layout the reverb does process, so unchanged samples
    // now come from disabling it and not from the channel count.
    auto stereo = block.getSubsetChannelBlock (0, 2);
    reverb.setEnabled (false);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (stereo));
    EXPECT_EQ (buffer.getSample (0, 10), 10.0f);
    EXPECT_EQ (buffer.getSample (1, 10), 11.0f);
}
} // namespace
