// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "TestSignals.h"

using namespace render_testing;

// --quality reaches the encoder: more quality, more bytes, for every lossy format and at both
// ends of the range; MP3's bitrate modes too (libsndfile's Opus takes none). Neither applies to
// a lossless output.
TEST (LossyQuality, HigherQualityWritesMoreBytesAndLosslessOutputsRefuseIt)
{
    TemporaryFolder folder;
    auto noise = testing_helpers::makeNoise (2, 48000, 11);
    noise.applyGain (0.3f);
    writeAudio (folder / "in.wav", noise, 48000.0, 16);

    for (const auto* extension : { ".mp3", ".ogg", ".opus" })
    {
        // Starts again for each format, since sizes compare only within one. From 0, even the
        // lowest quality has to write something.
        juce::int64 lastSize = 0;

        // The order matters: each size is compared with the one before it, so the qualities must
        // rise.
        for (const auto* quality : { "0", "50", "100" })
        {
            const auto name = juce::String ("q") + quality + extension;
            const auto run = runRender ({ { "--quiet", "--tail", "0", "--quality", quality, "in.wav", name }, folder.get() });
            ASSERT_EQ (run.exitCode, 0) << name << ": " << run.err;
            const auto size = (folder / name).getSize();
            // Strictly greater: equal sizes would mean that the quality did not reach the encoder.
            EXPECT_GT (size, lastSize) << name;
            lastSize = size;
        }
    }

    for (const auto* mode : { "constant", "average", "variable" })
    {
        const auto name = juce::String (mode) + ".mp3";
        const auto run = runRender ({ { "--quiet", "--tail", "0", "--bitrate-mode", mode, "in.wav", name }, folder.get() });
        EXPECT_EQ (run.exitCode, 0) << name << ": " << run.err;
        // One second at 48 kHz comes back as exactly 48000 frames, so whatever padding the MP3
        // encoder adds must not show in the length.
        EXPECT_EQ (readAudio (folder / name).samples.getNumSamples(), 48000) << name;
    }

    // Taken after all the renders above, so the two refused commands below must leave the folder
    // as it is now, without an out.flac or an out.opus.
    const auto before = listFolder (folder.get());
    const auto lossless = runRender ({ { "--quality", "50", "in.wav", "out.flac" }, folder.get() });
    // Exit 2 is for a command line that cannot be used; a failed render exits with 1.
    EXPECT_EQ (lossless.exitCode, 2);
    EXPECT_NE (lossless.err.find ("--quality and --bitrate-mode apply to Ogg Vorbis, Opus and MP3 output, not FLAC"), std::string::npos) << lossless.err;
    const auto opus = runRender ({ { "--bitrate-mode", "constant", "in.wav", "out.opus" }, folder.get() });
    EXPECT_EQ (opus.exitCode, 2);
    EXPECT_NE (opus.err.find ("--bitrate-mode applies to MP3 output only, not Opus"), std::string::npos) << opus.err;
    EXPECT_EQ (listFolder (folder.get()), before);
}
