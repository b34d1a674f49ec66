// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "TestSignals.h"

using namespace render_testing;

namespace
{
// A small file of each compressed format: a tone with noise, a second or less.
juce::AudioBuffer<float> material (int frames)
{
    auto buffer = testing_helpers::makeNoise (2, frames, 21);
    buffer.applyGain (0.1f);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < frames; ++i)
            buffer.addSample (channel, i, 0.4f * std::sin (0.05f * (float) i * (float) (channel + 1)));

    return buffer;
}

struct Damage
{
    juce::String name;
    juce::MemoryBlock bytes;
};

// Bits flipped at `cases` offsets spread evenly over the whole file, header to last page, and
// the file cut at as many places between them.
std::vector<Damage> damagedCopies (const juce::MemoryBlock& clean, int cases)
{
    // The undamaged bytes under the same name: a test that refused everything would fail here.
    std::vector<Damage> copies { { "no damage", clean } };
    const auto size = clean.getSize();

    for (int i = 0; i < cases; ++i)
    {
        const auto offset = (size_t) ((double) size * (i + 0.5) / cases);
        auto flipped = clean;
        flipped[offset] = (char) (flipped[offset] ^ (1 << (i % 8)));
        copies.push_back ({ "bit " + juce::String (i % 8) + " flipped at byte " + juce::String ((juce::int64) offset), flipped });

        const auto cut = (size_t) ((double) size * (i + 0.25) / cases);
        copies.push_back ({ "cut at byte " + juce::String ((juce::int64) cut), juce::MemoryBlock (clean.getData(), cut) });
    }

    return copies;
}
} // namespace

// Every damaged file either fails as damaged with nothing written, or renders exactly as the
// clean file does (the damage hit only a part that does not change the audio). 3 x 101 runs
// of the program, about 16 s on a small machine.
TEST (DamagedFiles, AreRefusedOrRenderExactlyAsTheCleanFile)
{
    struct Format
    {
        const char* name;
        double rate;
        int frames;
    };

    const Format formats[] { { "in.flac", 44100.0, 20000 }, { "in.ogg", 44100.0, 20000 }, { "in.opus", 48000.0, 20000 } };

    for (const auto& format : formats)
    {
        TemporaryFolder folder;
        writeAudio (folder / format.name, material (format.frames), format.rate, 16);
        juce::MemoryBlock clean;
        ASSERT_TRUE ((folder / format.name).loadFileAsData (clean));

        // The dry signal alone, as floating point: any changed sample shows.
        const juce::StringArray options { "--mix", "0", "--tail", "0", "--bits", "32", "--quiet" };
        auto arguments = options;
        arguments.addArray ({ format.name, "clean.wav" });
        const auto reference = runRender ({ arguments, folder.get() });
        ASSERT_EQ (reference.exitCode, 0) << format.name << ": " << reference.err;
        const auto expected = readAudio (folder / "clean.wav");
        ASSERT_EQ (expected.samples.getNumSamples(), format.frames) << format.name;

        int refused = 0, unchanged = 0;

        for (const auto& damage : damagedCopies (clean, 50))
        {
            const auto context = juce::String (format.name) + ", " + damage.name;
            const auto input = folder / (juce::String ("damaged") + juce::File (format.name).getFileExtension());
            const auto output = folder / "out.wav";
            input.replaceWithData (damage.bytes.getData(), damage.bytes.getSize());
            output.deleteFile();

            auto damagedArguments = options;
            damagedArguments.addArray ({ input.getFileName(), output.getFileName() });
            RenderProcess process ({ damagedArguments, folder.get() });
            const auto run = process.wait (std::chrono::seconds (20));

            ASSERT_FALSE (run.timedOut) << context;
            ASSERT_TRUE (run.exitCode == 0 || run.exitCode == 1) << context << ": exit " << run.exitCode << ", " << run.err;

            if (run.exitCode == 1)
            {
                ++refused;
                EXPECT_FALSE (output.exists()) << context;
                EXPECT_NE (run.err.find ("tarvio-render: error: "), std::string::npos) << context;
                continue;
            }

            ++unchanged;
            const auto rendered = readAudio (output);
            ASSERT_EQ (rendered.samples.getNumSamples(), expected.samples.getNumSamples()) << context;

            for (int channel = 0; channel < 2; ++channel)
                for (int i = 0; i < expected.samples.getNumSamples(); ++i)
                    ASSERT_EQ (rendered.samples.getSample (channel, i), expected.samples.getSample (channel, i))
                        << context << ": rendered with exit 0, but channel " << channel << " differs at frame " << i;
        }

        EXPECT_GE (unchanged, 1) << format.name << ": the undamaged copy must render";
        std::cout << "[   NOTE   ] " << format.name << ": " << refused << " damaged copies refused, " << unchanged << " rendered unchanged\n";
    }
}
