#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

/** An independent model of the effect for the tests: the whole input history kept in plain
    vectors instead of a ring, a separately constructed juce::dsp::Reverb, and the mix formula.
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

    /** What prepareToPlay does: the reverb takes the rate and is emptied, the delay line is zeroed. */
    void prepare (double newRate)
    {
        rate = newRate;
        juce::dsp::ProcessSpec spec { newRate, 4096, 2 };
        reverb.prepare (spec);
        reverb.reset();
        zeroHistory();
    }

    /** Processes one block in place; `numInputChannels` is the input bus's width. */
    void process (juce::AudioBuffer<float>& buffer, const Settings& settings, int numInputChannels)
    {
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = std::min (buffer.getNumChannels(), 2);

        if (numSamples == 0 || numChannels == 0)
            return;

        juce::Reverb::Parameters parameters;
        parameters.roomSize = settings.roomSize;
        parameters.damping = settings.damping;
        parameters.width = settings.width;
        parameters.wetLevel = 1.0f;
        parameters.dryLevel = 0.0f;
        parameters.freezeMode = 0.0f;
        reverb.setParameters (parameters);

        const auto delay = (long long) std::nearbyint ((double) settings.predelayMs * 0.001 * rate);

        for (int channel = numInputChannels; channel < numChannels; ++channel)
            buffer.clear (channel, 0, numSamples);

        // One second of history per channel is what the effect keeps; it is zeroed when it grows.
        if (numChannels > historyChannels || (int) rate > historyLength)
        {
            historyChannels = std::max (historyChannels, numChannels);
            historyLength = std::max (historyLength, (int) rate);
            zeroHistory();
        }

        juce::AudioBuffer<float> wet (numChannels, numSamples);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            auto& past = history[(size_t) channel];
            past.resize ((size_t) (written + numSamples), 0.0f);

            for (int i = 0; i < numSamples; ++i)
            {
                const auto x = buffer.getSample (channel, i);
                const auto input = std::isfinite (x) ? x : 0.0f;

                if (delay <= 0)
                {
                    wet.setSample (channel, i, input);
                    continue;
                }

                const auto t = written + i;
                past[(size_t) t] = input;
                wet.setSample (channel, i, t - delay >= 0 ? past[(size_t) (t - delay)] : 0.0f);
            }
        }

        if (delay > 0)
            written += numSamples;

        juce::dsp::AudioBlock<float> block (wet);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

        const auto m = settings.mix / 100.0f;

        for (int channel = 0; channel < numChannels; ++channel)
            for (int i = 0; i < numSamples; ++i)
            {
                const auto dry = buffer.getSample (channel, i);
                buffer.setSample (channel, i, (1.0f - m) * dry + m * wet.getSample (channel, i));
            }
    }

private:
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
};
