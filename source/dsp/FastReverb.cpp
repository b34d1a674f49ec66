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

    if (isFrozen (parameters.freezeMode))
    {
        damping.setTarget (0.0f);
        feedback.setTarget (1.0f);
    }
    else
    {
        damping.setTarget (parameters.damping * dampScaleFactor);
        feedback.setTarget (parameters.roomSize * roomScaleFactor + roomOffset);
    }
}

void FastReverb::setSampleRate (double sampleRate)
{
    const int intSampleRate = (int) sampleRate;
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
    }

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

        for (int j = 0; j < numCombs; ++j)
        {
            outL += runComb (state.comb[0][j], state.last[0][j], input, damp, feedbackLevel);
            outR += runComb (state.comb[1][j], state.last[1][j], input, damp, feedbackLevel);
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

        for (int j = 0; j < numCombs; ++j)
            output += runComb (state.comb[0][j], state.last[0][j], input, damp, feedbackLevel);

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
                state.oneMinusDamp[t] = 1.0f - damp;
                state.feedback[t] = feedback.next();
            }
        }
        else
        {
            chunk.damp = damping.target;
            chunk.oneMinusDamp = 1.0f - damping.target;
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
