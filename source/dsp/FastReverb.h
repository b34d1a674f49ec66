// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/FastReverbKernels.h"

/** A Freeverb-style stereo reverb whose every output sample equals, bit for bit, that of the
    framework's juce::dsp::Reverb for the same input, parameters, rate and block sizes.

    It performs the same single-precision operations in the same order: 8 parallel comb filters
    with one-pole damping and 4 series allpasses per channel, the `+ 0.1f - 0.1f` steps on x86,
    and 10 ms linear ramps of damping, feedback and the three gains. It avoids the per-sample
    integer divisions of ring indices and, on its vector paths, works on many samples (allpasses,
    sums, gains) or many combs (the damping filters) at once.

    Plain C++ with no framework header, so that a test can build it alone for another machine.
    `prepare` and `process` take the framework's ProcessSpec and process contexts.
*/
class FastReverb
{
public:
    /** The framework's reverb parameters: the same fields with the same defaults. */
    struct Parameters
    {
        float roomSize = 0.5f; /**< 0 .. 1, where 1 is big */
        float damping = 0.5f; /**< 0 .. 1, where 1 is fully damped */
        float wetLevel = 0.33f; /**< 0 .. 1 */
        float dryLevel = 0.4f; /**< 0 .. 1 */
        float width = 1.0f; /**< 0 .. 1, where 1 is very wide */
        float freezeMode = 0.0f; /**< at 0.5 and above, the combs hold what they have */
    };

    /** The ways of processing: every one gives the same samples. */
    using Path = FastReverbKernels::Path;

    /** Sized for 44.1 kHz with the default parameters, as the framework's reverb starts. */
    FastReverb();

    /** The parameters last set. */
    const Parameters& getParameters() const noexcept
    {
        return parameters;
    }

    /** Takes new parameters; damping, feedback and the gains glide to them over 10 ms. */
    void setParameters (const Parameters& newParameters) noexcept;

    /** Sizes the delay lines for `sampleRate` (allocating when they need more memory), empties
        them and sets the ramp length; a ramp in progress jumps to its end. Below about 200 Hz,
        where the framework's shortest lines would be empty, they get one sample.
    */
    void setSampleRate (double sampleRate);

    /** Calls setSampleRate with the ProcessSpec's sample rate. */
    template <typename ProcessSpec>
    void prepare (const ProcessSpec& spec)
    {
        setSampleRate (spec.sampleRate);
    }

    /** Chooses the damping filter: the framework's one-pole filter (false, the default), or one
        whose response in hertz is that of the one-pole filter at 44.1 kHz at every rate (true),
        so that the tail's decay time in every band is the same at every rate. At 44.1 kHz both
        are the framework's filter, sample for sample. While frozen, the filter is the
        framework's either way. A change glides like the damping (see FastReverb.cpp).
    */
    void setRateIndependentDamping (bool shouldBeRateIndependent) noexcept;

    bool isRateIndependentDamping() const noexcept
    {
        return rateIndependentDamping;
    }

    /** Empties every delay line and damping filter. */
    void reset() noexcept;

    /** Whether process() applies the reverb; when it does not, it copies input to output. */
    bool isEnabled() const noexcept
    {
        return enabled;
    }

    void setEnabled (bool shouldBeEnabled) noexcept
    {
        enabled = shouldBeEnabled;
    }

    /** Applies the reverb to a mono (1 in, 1 out) or stereo (2 in, 2 out) process context of
        the framework, after copying input to output; other layouts are left as copied.
    */
    template <typename ProcessContext>
    void process (const ProcessContext& context) noexcept
    {
        const auto& inputBlock = context.getInputBlock();
        auto& outputBlock = context.getOutputBlock();
        const auto numInChannels = inputBlock.getNumChannels();
        const auto numOutChannels = outputBlock.getNumChannels();
        const auto numSamples = (int) outputBlock.getNumSamples();

        // Replacing contexts give the same block twice: nothing to copy there.
        if (context.usesSeparateInputAndOutputBlocks())
            outputBlock.copyFrom (inputBlock);

        if (! enabled || context.isBypassed)
            return;

        if (numInChannels == 1 && numOutChannels == 1)
            processMono (outputBlock.getChannelPointer (0), numSamples);
        else if (numInChannels == 2 && numOutChannels == 2)
            processStereo (outputBlock.getChannelPointer (0), outputBlock.getChannelPointer (1), numSamples);
    }

    /** Reverberates two channels in place. */
    void processStereo (float* left, float* right, int numSamples) noexcept;

    /** Reverberates one channel in place, with the left channel's filters. */
    void processMono (float* samples, int numSamples) noexcept;

    /** The path process() takes: defaultPath(), unless chosen otherwise. */
    Path getPath() const noexcept
    {
        return path;
    }

    /** Chooses a path; one this machine cannot run is ignored. Returns whether it was taken. */
    bool setPath (Path newPath) noexcept;

    /** Whether this machine can run `path`. */
    static bool canRun (Path path) noexcept;

    /** The fastest path this machine runs: the 8-wide one where the CPU has AVX2 (about 1.3 times
        as fast as the 4-wide one there), the 4-wide one, which every supported machine runs,
        elsewhere.
    */
    static Path defaultPath() noexcept;

    /** A short name of the path for reports: "scalar", "vector4", "vector8". */
    static const char* pathName (Path path) noexcept;

private:
    void processScalarStereo (float* left, float* right, int numSamples) noexcept;
    void processScalarMono (float* samples, int numSamples) noexcept;
    void processChunked (float* left, float* right, int numSamples) noexcept;
    void updateDamping() noexcept;

    using Smoother = FastReverbKernels::Smoother;

    Parameters parameters;
    float gain = 0.015f;
    bool enabled = true;

    // The rate-independent damping filter (see FastReverb.cpp): whether it is chosen, whether it
    // is in use (not at 44.1 kHz, not frozen), and its terms for the current rate.
    bool rateIndependentDamping = false;
    bool shaped = false;
    int intSampleRate = 44100;
    double fitSlope = 1.0, fitOffset = 0.0;
    float zero = 0.0f, zeroGain = 1.0f;
    Path path = Path::scalar;

    FastReverbKernels::State state;
    Smoother damping, feedback, dryGain, wetGain1, wetGain2;
};
