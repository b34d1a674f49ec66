// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/FastReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

using namespace FastReverbKernels;

namespace
{
// Delay lengths at 44.1 kHz; the right channel's are longer by the stereo spread.
constexpr short combTunings[numCombs] = { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
constexpr short allPassTunings[numAllPasses] = { 556, 441, 341, 225 };
constexpr int stereoSpread = 23;

/** The framework's length of a line, rate * tuning / 44100 in integers; at least 1, where the
    framework would have an empty line (below about 200 Hz) and divide by zero.
*/
int lineLength (int sampleRate, int tuning) noexcept
{
    const auto length = ((long long) sampleRate * tuning) / 44100;
    return (int) std::clamp (length, 1LL, (long long) std::numeric_limits<int>::max());
}

/* The rate-independent damping filter.

   The framework's damping filter, y[n] = (1 - d) x[n] + d y[n-1], is one pole per sample, so its
   response in hertz scales with the rate. Its squared magnitude at 44.1 kHz is (J. O. Smith III,
   "Introduction to Digital Filters", one-pole section: (1 - d)^2 / (1 - 2d cos w + d^2), and
   1 - 2d cos w + d^2 = (1 - d)^2 + 2d (1 - cos w))

       |H(f)|^2 = 1 / (1 + delta V(f, 44100)),   delta = 2d / (1 - d)^2,   V(f, r) = 1 - cos (2 pi f / r).

   At rate r the filter used instead has a pole and a zero, with gain 1 at DC:

       y[n] = (1 - a) / (1 + b) (x[n] + b x[n-1]) + a y[n-1],

   and, as 1 + 2b cos w + b^2 = (1 + b)^2 - 2b (1 - cos w), its squared magnitude is

       |G(f)|^2 = (1 - beta v) / (1 + alpha v),   alpha = 2a / (1 - a)^2,   beta = 2b / (1 + b)^2,   v = V(f, r).

   Asking |G|^2 = |H|^2 at two frequencies f1 and f2 is linear in alpha and beta:
   alpha + beta (1 + delta Vk) = delta Vk / vk, with Vk = V(fk, 44100) and vk = V(fk, r). So

       beta  = (V1/v1 - V2/v2) / (V1 - V2)             (of the rate alone)
       alpha = delta (V1/v1 - beta V1) - beta           (affine in delta)

   and a, b are the roots within the unit circle of alpha (1 - a)^2 = 2a and beta (1 + b)^2 = 2b:
   a = alpha / (1 + alpha + sqrt (1 + 2 alpha)), b = beta / (1 - beta + sqrt (1 - 2 beta)).

   At d = 0, alpha = -beta and a = -b: the pole cancels the zero. alpha + beta >= 0 for every
   damping, so |G| <= 1 at every frequency and the combs' loops stay stable. At 44.1 kHz beta = 0
   and a = d: there the framework's filter is used as it is. With f1 = 8 kHz and f2 = 14 kHz,
   |G| is within 0.03 dB of |H| up to 15 kHz from 48 kHz to 1 MHz, at every damping. Below
   44.1 kHz, f1 = 0.12 and f2 = 0.38 of the rate (at most 14 kHz): within 0.08 dB up to 0.4 of
   the rate, and closest in the middle bands, where the framework's filter damps least and an
   error changes the decay time most.

   The filter runs as the framework's one-pole filter, with `a` as its damping, of the input
   (x[n] + b x[n-1]) / (1 + b): `a` glides over the damping's 10 ms, and each filter on the way is
   one of the family above, with gain 1 at DC and at most 1 elsewhere.
*/
constexpr double referenceRate = 44100.0;
constexpr double fitLow = 8000.0, fitHigh = 14000.0;

/** 1 - cos (2 pi f / r), kept precise where f / r is small. */
double versine (double frequency, double rate) noexcept
{
    const auto half = std::sin (3.14159265358979323846 * frequency / rate);
    return 2.0 * half * half;
}

/** The shaped filter's pole `a` for the framework's damping coefficient `d` (0 .. 0.4), from the
    rate's fitSlope = V1/v1 - beta V1 and fitOffset = beta.
*/
double shapedPole (double d, double fitSlope, double fitOffset) noexcept
{
    const auto delta = 2.0 * d / ((1.0 - d) * (1.0 - d));
    const auto alpha = delta * fitSlope - fitOffset;
    return alpha / (1.0 + alpha + std::sqrt (1.0 + 2.0 * alpha));
}

bool isFrozen (float freezeMode) noexcept
{
    return freezeMode >= 0.5f;
}

float undenormalised (float x) noexcept
{
    if constexpr (undenormalises)
    {
        x += 0.1f;
        x -= 0.1f;
    }

    return x;
}

float runComb (Line& line, float& last, float input, float damp, float feedback) noexcept
{
    const float output = line.buffer[line.index];
    last = undenormalised ((output * (1.0f - damp)) + (last * damp));
    line.buffer[line.index] = undenormalised (input + (last * feedback));
    line.advance (1);
    return output;
}

/** runComb with the shaped filter: its input is the comb's output plus `zero` times the one
    before, and oneMinusDamp = shapedOneMinusDamp (damp, zeroGain).
*/
float runShapedComb (Line& line, float& last, float& previous, float input, float damp, float oneMinusDamp, float zero, float feedback) noexcept
{
    const float output = line.buffer[line.index];
    last = undenormalised (((output + (zero * previous)) * oneMinusDamp) + (last * damp));
    previous = output;
    line.buffer[line.index] = undenormalised (input + (last * feedback));
    line.advance (1);
    return output;
}

float runAllPass (Line& line, float input) noexcept
{
    const float buffered = line.buffer[line.index];
    line.buffer[line.index] = undenormalised (input + (buffered * 0.5f));
    line.advance (1);
    return buffered - input;
}

bool cpuHasAvx2() noexcept
{
#if defined(__x86_64__)
    return __builtin_cpu_supports ("avx2");
#else
    return false;
#endif
}
} // namespace

void Smoother::setRampLength (double sampleRate) noexcept
{
    const double rampSeconds = 0.01;
    stepsToTarget = (int) std::floor (rampSeconds * sampleRate);
    setCurrentAndTarget (target);
}

FastReverb::FastReverb()
{
    setParameters (Parameters());
    setSampleRate (44100.0);
    path = defaultPath();
}

void FastReverb::setParameters (const Parameters& newParameters) noexcept
{
    const float wetScaleFactor = 3.0f;
    const float dryScaleFactor = 2.0f;

    const float wet = newParameters.wetLevel * wetScaleFactor;
    dryGain.setTarget (newParameters.dryLevel * dryScaleFactor);
    wetGain1.setTarget (0.5f * wet * (1.0f + newParameters.width));
    wetGain2.setTarget (0.5f * wet * (1.0f - newParameters.width));

    gain = isFrozen (newParameters.freezeMode) ? 0.0f : 0.015f;
    parameters = newParameters;
    updateDamping();
}

void FastReverb::updateDamping() noexcept
{
    const float roomScaleFactor = 0.28f;
    const float roomOffset = 0.7f;
    const float dampScaleFactor = 0.4f;

    // Frozen, the combs hold what they have: the framework's filter with no damping passes it
    // exactly, where the shaped one would pass it to within rounding.
    shaped = rateIndependentDamping && intSampleRate != (int) referenceRate && ! isFrozen (parameters.freezeMode);

    if (isFrozen (parameters.freezeMode))
    {
        damping.setTarget (0.0f);
        feedback.setTarget (1.0f);
    }
    else
    {
        const float damp = parameters.damping * dampScaleFactor;
        damping.setTarget (shaped ? (float) shapedPole ((double) damp, fitSlope, fitOffset) : damp);
        feedback.setTarget (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void FastReverb::setRateIndependentDamping (bool shouldBeRateIndependent) noexcept
{
    if (shouldBeRateIndependent == rateIndependentDamping)
        return;

    rateIndependentDamping = shouldBeRateIndependent;
    updateDamping();
}

void FastReverb::setSampleRate (double sampleRate)
{
    intSampleRate = (int) sampleRate;

    // The shaped filter's terms for this rate; none below 1 Hz, where there is nothing to fit.
    if (intSampleRate > 0)
    {
        const double rate = intSampleRate;
        const auto low = rate < referenceRate ? 0.12 * rate : fitLow, high = std::min (fitHigh, 0.38 * rate);
        const auto ratioLow = versine (low, referenceRate) / versine (low, rate);
        const auto ratioHigh = versine (high, referenceRate) / versine (high, rate);
        const auto beta = (ratioLow - ratioHigh) / (versine (low, referenceRate) - versine (high, referenceRate));
        const auto b = beta / (1.0 - beta + std::sqrt (1.0 - 2.0 * beta));
        fitOffset = beta;
        fitSlope = ratioLow - beta * versine (low, referenceRate);
        zero = (float) b;
        zeroGain = (float) (1.0 / (1.0 + b));
    }
    else
    {
        fitSlope = 1.0;
        fitOffset = 0.0;
        zero = 0.0f;
        zeroGain = 1.0f;
    }

    int sizes[2][numCombs + numAllPasses];
    size_t total = 0;

    for (int channel = 0; channel < 2; ++channel)
    {
        const int spread = channel * stereoSpread;

        for (int i = 0; i < numCombs; ++i)
            sizes[channel][i] = lineLength (intSampleRate, combTunings[i] + spread);

        for (int i = 0; i < numAllPasses; ++i)
            sizes[channel][numCombs + i] = lineLength (intSampleRate, allPassTunings[i] + spread);

        for (auto size : sizes[channel])
            total += (size_t) size;
    }

    // Every line starts empty, as the framework clears its lines here too; where a line starts
    // reading in its empty buffer makes no difference.
    state.memory.assign (total, 0.0f);
    auto* next = state.memory.data();

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < numCombs + numAllPasses; ++i)
        {
            auto& line = i < numCombs ? state.comb[channel][i] : state.allPass[channel][i - numCombs];
            line.buffer = next;
            line.size = sizes[channel][i];
            line.index = 0;
            next += line.size;
        }

        for (auto& last : state.last[channel])
            last = 0.0f;

        for (auto& previous : state.previous[channel])
            previous = 0.0f;
    }

    // The damping target depends on the rate in the shaped filter; the ramps below jump to it.
    updateDamping();
    damping.setRampLength (sampleRate);
    feedback.setRampLength (sampleRate);
    dryGain.setRampLength (sampleRate);
    wetGain1.setRampLength (sampleRate);
    wetGain2.setRampLength (sampleRate);
}

void FastReverb::reset() noexcept
{
    std::fill (state.memory.begin(), state.memory.end(), 0.0f);

    for (auto& channel : state.last)
        for (auto& last : channel)
            last = 0.0f;

    for (auto& channel : state.previous)
        for (auto& previous : channel)
            previous = 0.0f;
}

bool FastReverb::canRun (Path pathToRun) noexcept
{
    switch (pathToRun)
    {
        case Path::scalar:
        case Path::vector4:
            return true;
        case Path::vector8:
            return vector8Chunk != nullptr && cpuHasAvx2();
    }

    return false;
}

FastReverb::Path FastReverb::defaultPath() noexcept
{
    // Asked once, when the engine is made: the path is a member, so a block pays nothing for it.
    return canRun (Path::vector8) ? Path::vector8 : Path::vector4;
}

const char* FastReverb::pathName (Path pathToName) noexcept
{
    switch (pathToName)
    {
        case Path::scalar:
            return "scalar";
        case Path::vector4:
            return "vector4";
        case Path::vector8:
            return "vector8";
    }

    return "";
}

bool FastReverb::setPath (Path newPath) noexcept
{
    if (! canRun (newPath))
        return false;

    path = newPath;
    return true;
}

void FastReverb::processStereo (float* left, float* right, int numSamples) noexcept
{
    if (path == Path::scalar)
        processScalarStereo (left, right, numSamples);
    else
        processChunked (left, right, numSamples);
}

void FastReverb::processMono (float* samples, int numSamples) noexcept
{
    if (path == Path::scalar)
        processScalarMono (samples, numSamples);
    else
        processChunked (samples, nullptr, numSamples);
}

void FastReverb::processScalarStereo (float* left, float* right, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float input = (left[i] + right[i]) * gain;
        float outL = 0, outR = 0;

        const float damp = damping.next();
        const float feedbackLevel = feedback.next();

        if (shaped)
        {
            const float oneMinusDamp = shapedOneMinusDamp (damp, zeroGain);

            for (int j = 0; j < numCombs; ++j)
            {
                outL += runShapedComb (state.comb[0][j], state.last[0][j], state.previous[0][j], input, damp, oneMinusDamp, zero, feedbackLevel);
                outR += runShapedComb (state.comb[1][j], state.last[1][j], state.previous[1][j], input, damp, oneMinusDamp, zero, feedbackLevel);
            }
        }
        else
        {
            for (int j = 0; j < numCombs; ++j)
            {
                outL += runComb (state.comb[0][j], state.last[0][j], input, damp, feedbackLevel);
                outR += runComb (state.comb[1][j], state.last[1][j], input, damp, feedbackLevel);
            }
        }

        for (int j = 0; j < numAllPasses; ++j)
        {
            outL = runAllPass (state.allPass[0][j], outL);
            outR = runAllPass (state.allPass[1][j], outR);
        }

        const float dry = dryGain.next();
        const float wet1 = wetGain1.next();
        const float wet2 = wetGain2.next();

        left[i] = outL * wet1 + outR * wet2 + left[i] * dry;
        right[i] = outR * wet1 + outL * wet2 + right[i] * dry;
    }
}

void FastReverb::processScalarMono (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        const float input = samples[i] * gain;
        float output = 0;

        const float damp = damping.next();
        const float feedbackLevel = feedback.next();

        if (shaped)
        {
            const float oneMinusDamp = shapedOneMinusDamp (damp, zeroGain);

            for (int j = 0; j < numCombs; ++j)
                output += runShapedComb (state.comb[0][j], state.last[0][j], state.previous[0][j], input, damp, oneMinusDamp, zero, feedbackLevel);
        }
        else
        {
            for (int j = 0; j < numCombs; ++j)
                output += runComb (state.comb[0][j], state.last[0][j], input, damp, feedbackLevel);
        }

        for (int j = 0; j < numAllPasses; ++j)
            output = runAllPass (state.allPass[0][j], output);

        const float dry = dryGain.next();
        const float wet1 = wetGain1.next();

        samples[i] = output * wet1 + samples[i] * dry;
    }
}

void FastReverb::processChunked (float* left, float* right, int numSamples) noexcept
{
    const auto function = path == Path::vector8 ? vector8Chunk : vector4Chunk;
    const bool stereo = right != nullptr;
    const int numChannels = stereo ? 2 : 1;

    for (int done = 0; done < numSamples;)
    {
        Chunk chunk;
        chunk.stereo = stereo;
        chunk.gain = gain;
        chunk.numSamples = std::min (numSamples - done, maxChunk);
        chunk.shaped = shaped;
        chunk.zero = zero;

        for (int channel = 0; channel < numChannels; ++channel)
            for (auto& line : state.comb[channel])
                chunk.numSamples = std::min (chunk.numSamples, line.untilWrap());

        const int length = chunk.numSamples;

        // While a value glides, each sample of the chunk gets its own; otherwise the target holds.
        chunk.filterRamping = damping.isSmoothing() || feedback.isSmoothing();

        if (chunk.filterRamping)
        {
            for (int t = 0; t < length; ++t)
            {
                const float damp = damping.next();
                state.damp[t] = damp;
                state.oneMinusDamp[t] = shaped ? shapedOneMinusDamp (damp, zeroGain) : 1.0f - damp;
                state.feedback[t] = feedback.next();
            }
        }
        else
        {
            chunk.damp = damping.target;
            chunk.oneMinusDamp = shaped ? shapedOneMinusDamp (damping.target, zeroGain) : 1.0f - damping.target;
            chunk.feedback = feedback.target;
        }

        // The mono path never moves the second wet gain.
        chunk.gainRamping = dryGain.isSmoothing() || wetGain1.isSmoothing() || (stereo && wetGain2.isSmoothing());

        if (chunk.gainRamping)
        {
            for (int t = 0; t < length; ++t)
            {
                state.dry[t] = dryGain.next();
                state.wet1[t] = wetGain1.next();

                if (stereo)
                    state.wet2[t] = wetGain2.next();
            }
        }
        else
        {
            chunk.dry = dryGain.target;
            chunk.wet1 = wetGain1.target;
            chunk.wet2 = wetGain2.target;
        }

        function (state, chunk, left + done, stereo ? right + done : nullptr);

        for (int channel = 0; channel < numChannels; ++channel)
            for (auto& line : state.comb[channel])
                line.advance (length);

        done += length;
    }
}
