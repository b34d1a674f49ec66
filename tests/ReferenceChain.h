// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "VersionCompat.h"

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** An independent model of the effect for the tests: the whole input history kept in plain
    vectors instead of a ring, a separately constructed juce::dsp::Reverb, the mix formula, and
    the fades of a changed pre-delay or mix worked out sample by sample.
*/
class ReferenceChain
{
public:
    struct Settings
    {
        float roomSize = 0.5f;
        float damping = 0.4f;
        float width = 0.8f;
        float mix = 30.0f;
        float predelayMs = 20.0f;
    };

    /** A change of the pre-delay or the mix fades in over this many seconds. */
    static constexpr double fadeSeconds = 0.02;

    /** What prepareToPlay does: the reverb takes the settings and the rate and is emptied, the delay
        line is zeroed, and the next block takes its pre-delay and mix without a fade.
    */
    void prepare (double newRate, const Settings& settings)
    {
        rate = newRate;
        reverb.setParameters (reverbParameters (settings));
        juce::dsp::ProcessSpec spec { newRate, 4096, 2 };
        reverb.prepare (spec);
        reverb.reset();
        zeroHistory();
        restarted = true;
    }

    /** prepare() at the default settings. */
    void prepare (double newRate)
    {
        prepare (newRate, Settings());
    }

    /** Processes one block in place; `numInputChannels` is the input bus's width. */
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings, int numInputChannels)
    {
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = std::min (buffer.getNumChannels(), 2);

        if (numSamples == 0 || numChannels == 0)
            return;

        reverb.setParameters (reverbParameters (settings));

        const auto delay = (int) std::nearbyint ((double) settings.predelayMs * 0.001 * rate);
        const auto m = settings.mix / 100.0f;
        const auto fadeLength = (int) std::lround (fadeSeconds * rate);

        if (restarted || fadeLength == 0)
        {
            delayFrom = delayTo = delay;
            delayFaded = delayFadeLength = 0;
            mixStart = mixTarget = m;
            mixDone = mixLength = 0;
            restarted = false;
        }

        // A new mix starts a new ramp from wherever the mix has got to.
        if (! compat::exactlyEqual (m, mixTarget))
        {
            mixStart = mixAt (mixDone);
            mixTarget = m;
            mixDone = 0;
            mixLength = fadeLength;
        }

        // A mono input is a centred source: both sides carry it, dry and into the reverb. Outputs
        // with no input at all start from silence.
        for (int channel = numInputChannels; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (channel, i, numInputChannels == 1 ? buffer.getSample (0, i) : 0.0f);

        // One second of history per channel is what the effect keeps; it is zeroed when it grows.
        if (numChannels > historyChannels || (int) rate > historyLength)
        {
            historyChannels = std::max (historyChannels, numChannels);
            historyLength = std::max (historyLength, (int) rate);
            zeroHistory();
        }

        // Where each sample of the block reads: two delays and the weight of the second. A new
        // delay waits until a running fade is over. Every sample is kept, at any delay.
        struct Read
        {
            int from, to;
            float gain;
        };

        std::vector<Read> reads;

        for (int i = 0; i < numSamples; ++i)
        {
            if (delayFaded == delayFadeLength && delayTo != delay)
            {
                delayFrom = delayTo;
                delayTo = delay;
                delayFaded = 0;
                delayFadeLength = fadeLength;
            }

            if (delayFaded < delayFadeLength)
            {
                ++delayFaded;
                reads.push_back ({ delayFrom, delayTo, (float) delayFaded / (float) delayFadeLength });
            }
            else
            {
                reads.push_back ({ delayTo, delayTo, 1.0f });
            }
        }

        juce::AudioBuffer<float> wet (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& past = history[(size_t) channel];
            past.resize ((size_t) (written + numSamples), 0.0f);
            auto t = written;

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = buffer.getSample (channel, i);
                const auto input = std::isfinite (x) && std::abs (x) <= 1.0e15f ? x : 0.0f;
                const auto& read = reads[(size_t) i];
                past[(size_t) t] = input;

                auto tap = [&] (int d)
                { return d == 0 ? input : (t - d >= 0 ? past[(size_t) (t - d)] : 0.0f); };

                wet.setSample (channel, i, compat::exactlyEqual (read.gain, 1.0f) ? tap (read.to) : (1.0f - read.gain) * tap (read.from) + read.gain * tap (read.to));
                ++t;
            }

            if (channel == numChannels - 1)
                written = t;
        }

        juce::dsp::AudioBlock<float> block (wet);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

        const auto mixDoneBefore = mixDone;

        for (int channel = 0; channel < numChannels; ++channel)
        {
            mixDone = mixDoneBefore;

            for (int i = 0; i < numSamples; ++i)
            {
                if (mixDone < mixLength)
                    ++mixDone;

                const auto fraction = mixAt (mixDone);
                const auto dry = buffer.getSample (channel, i);
                buffer.setSample (channel, i, (1.0f - fraction) * dry + fraction * wet.getSample (channel, i));
            }
        }
    }

private:
    static juce::Reverb::Parameters reverbParameters (const Settings& settings)
    {
        juce::Reverb::Parameters parameters;
        parameters.roomSize = settings.roomSize;
        parameters.damping = settings.damping;
        parameters.width = settings.width;
        parameters.wetLevel = 1.0f;
        parameters.dryLevel = 0.0f;
        parameters.freezeMode = 0.0f;
        return parameters;
    }

    /** The mix after `k` samples of the current ramp. */
    float mixAt (int k) const
    {
        if (k >= mixLength)
            return mixTarget;

        const auto gain = (float) k / (float) mixLength;
        return (1.0f - gain) * mixStart + gain * mixTarget;
    }

    void zeroHistory()
    {
        for (auto& past : history)
            std::fill (past.begin(), past.end(), 0.0f);
    }

    double rate = 0.0;
    juce::dsp::Reverb reverb;
    std::vector<float> history[2];
    long long written = 0;
    int historyChannels = 0;
    int historyLength = 0;

    bool restarted = true;
    int delayFrom = 0, delayTo = 0, delayFaded = 0, delayFadeLength = 0;
    float mixStart = 0.0f, mixTarget = 0.0f;
    int mixDone = 0, mixLength = 0;
};
