// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The decay time of the reverb engine's tail in frequency bands, measured from its impulse
// response as a room's is: band-pass filtered, integrated backwards into the energy decay curve
// (Schroeder), and a line fitted to that curve from -5 to -25 dB (T20), scaled to 60 dB.

#include "dsp/FastReverb.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace DecayTime
{
/** A frequency band in Hz. */
struct Band
{
    double low, high;
};

/** The bands the decay time is compared in: octaves from the bass to the top of the audio band. */
inline constexpr Band bands[] { { 88.0, 177.0 }, { 700.0, 1400.0 }, { 2800.0, 5700.0 }, { 5700.0, 11300.0 }, { 11300.0, 16000.0 } };

/** The engine's mono impulse response, fully wet, `seconds` long. */
inline std::vector<float> impulseResponse (double rate, float roomSize, float damping, bool rateIndependent, double seconds)
{
    FastReverb reverb;
    reverb.setRateIndependentDamping (rateIndependent);
    reverb.setSampleRate (rate);
    FastReverb::Parameters parameters;
    parameters.roomSize = roomSize;
    parameters.damping = damping;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.width = 1.0f;
    reverb.setParameters (parameters);
    reverb.setSampleRate (rate); // starts at the parameters, with no glide from the defaults
    std::vector<float> samples ((size_t) (seconds * rate), 0.0f);
    samples[0] = 1.0f;

    for (size_t done = 0; done < samples.size(); done += 4096)
        reverb.processMono (samples.data() + done, (int) std::min<size_t> (4096, samples.size() - done));

    return samples;
}

/** T20 of `response` in `band`, in seconds; NaN when the curve does not fall 25 dB. The band is
    cut out of the spectrum exactly (the response padded to twice its length, so that nothing
    wraps round): the same band in hertz at every rate, where digital band-pass filters would
    differ near each rate's Nyquist frequency.
*/
inline double decayTime (const std::vector<float>& response, double rate, Band band)
{
    int order = 1;

    while ((size_t) 1 << order < 2 * response.size())
        ++order;

    const auto size = (size_t) 1 << order;
    juce::dsp::FFT fft (order);
    std::vector<juce::dsp::Complex<float>> spectrum (size), filtered (size);
    std::copy (response.begin(), response.end(), filtered.begin());
    fft.perform (filtered.data(), spectrum.data(), false);

    for (size_t k = 0; k < size; ++k)
    {
        const auto frequency = (double) std::min (k, size - k) * rate / (double) size;

        if (frequency < band.low || frequency > band.high)
            spectrum[k] = {};
    }

    fft.perform (spectrum.data(), filtered.data(), true);
    std::vector<double> energy (response.size());

    for (size_t i = 0; i < response.size(); ++i)
        energy[i] = (double) filtered[i].real() * (double) filtered[i].real();

    // The Schroeder integral, in place, then the least-squares line through -5 .. -25 dB.
    for (size_t i = energy.size() - 1; i-- > 0;)
        energy[i] += energy[i + 1];

    const auto total = energy[0];
    double n = 0, sumT = 0, sumL = 0, sumTT = 0, sumTL = 0;
    bool reachedEnd = false;

    for (size_t i = 0; i < energy.size(); ++i)
    {
        const auto level = 10.0 * std::log10 (energy[i] / total);

        if (level > -5.0)
            continue;

        if (level < -25.0)
        {
            reachedEnd = true;
            break;
        }

        const auto t = (double) i / rate;
        n += 1;
        sumT += t;
        sumL += level;
        sumTT += t * t;
        sumTL += t * level;
    }

    if (! reachedEnd || n < 2)
        return std::nan ("");

    const auto slope = (n * sumTL - sumT * sumL) / (n * sumTT - sumT * sumT);
    return -60.0 / slope;
}
} // namespace DecayTime
