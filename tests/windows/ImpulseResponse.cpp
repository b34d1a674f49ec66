// SPDX-License-Identifier: GPL-3.0-or-later
// Renders Tarvio's impulse response the way tarvio-render --impulse does (a unit impulse on both
// channels at the first frame, blocks of 512, the processor told it runs offline) and writes it
// as raw little-endian 32-bit floats, interleaved stereo. Built for Windows, it shows under Wine
// that the Windows build sounds bit for bit like the Linux one.
//
//   tarvio_impulse_response RATE FRAMES OUTPUT [ID=VALUE]...
//
// Each ID=VALUE sets a parameter to a plain value (mix=100, predelay=37), as tarvio-render's
// options do.

#include "plugin/PluginProcessor.h"

#include <cstdlib>
#include <iostream>

int main (int argc, char* argv[])
{
    if (argc < 4)
    {
        std::cerr << "usage: tarvio_impulse_response RATE FRAMES OUTPUT [ID=VALUE]...\n";
        return 2;
    }

    const auto rate = std::atof (argv[1]);
    const auto frames = std::atoi (argv[2]);
    const auto output = juce::File::getCurrentWorkingDirectory().getChildFile (argv[3]);
    constexpr int blockSize = 512;

    juce::ScopedJuceInitialiser_GUI juce;
    TarvioAudioProcessor processor;

    for (int i = 4; i < argc; ++i)
    {
        const juce::String setting (argv[i]);
        auto* parameter = processor.apvts.getParameter (setting.upToFirstOccurrenceOf ("=", false, false));

        if (parameter == nullptr)
        {
            std::cerr << "tarvio_impulse_response: no parameter in " << argv[i] << "\n";
            return 2;
        }

        const auto plain = setting.fromFirstOccurrenceOf ("=", false, false).getFloatValue();
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plain));
    }

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::MemoryOutputStream samples;

    for (int done = 0; done < frames; done += blockSize)
    {
        const auto count = juce::jmin (blockSize, frames - done);
        buffer.clear();

        if (done == 0)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, count);
        processor.processBlock (block, midi);

        for (int i = 0; i < count; ++i)
            for (int channel = 0; channel < 2; ++channel)
                samples.writeFloat (block.getSample (channel, i));
    }

    processor.releaseResources();

    if (! output.replaceWithData (samples.getData(), samples.getDataSize()))
    {
        std::cerr << "tarvio_impulse_response: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }

    return 0;
}
