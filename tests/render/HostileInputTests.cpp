// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "TestSignals.h"

#include <cmath>
#include <cstring>

using namespace render_testing;
using testing_helpers::makeNoise;

namespace
{
// A canonical WAV header (44 bytes) with every field given, followed by `data`.
juce::MemoryBlock wavFile (int format, int channels, juce::uint32 rate, int bits, juce::uint32 dataBytes, const juce::MemoryBlock& data)
{
    // The result is 44 bytes of header plus `data`. Nothing is checked here, so a header can
    // contradict itself or the bytes that follow it. JUCE writes its integers little-endian, as
    // WAV wants them.
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size follows the bytes really present: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, and `data` comes on top.
    out.writeInt ((int) (36 + data.getSize()));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt ((int) rate);
    // Worked out in unsigned arithmetic, so that the absurd rates wrap instead of overflowing a
    // signed integer: 0xffffffff Hz with 4 bytes a frame gives 0xfffffffc.
    out.writeInt ((int) (rate * (juce::uint32) (channels * bits / 8)));
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    // The promised size, which may differ from the size of `data`; the cases of damaged files rest
    // on that difference.
    out.writeInt ((int) dataBytes);
    out << data;
    return out.getMemoryBlock();
}

// The values as 32-bit little-endian floats, four bytes each, to go into `wavFile` as format 3
// samples.
juce::MemoryBlock floats (std::initializer_list<float> values)
{
    juce::MemoryOutputStream out;

    for (const auto value : values)
        out.writeFloat (value);

    return out.getMemoryBlock();
}
} // namespace

// Files made to hurt: each is refused with one line and nothing written, or rendered sanely.
TEST (HostileInput, AudioHeadersWithAbsurdValuesAreRefusedClearly)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // Looked for anywhere in the error output. An empty text is found in any output, so those
        // cases check only the exit code, the start of the line and the folder.
        const char* message;
    };

    // In 16-bit stereo a frame takes 4 bytes, so this is exactly 1024 frames.
    const juce::MemoryBlock silence (4096, true);
    // The frame counts in the messages are the promised bytes divided by the frame size:
    // 0xfffffff0 is 4294967280, and a quarter of it is 1073741820. With 1000 channels a frame
    // takes 2000 bytes, so the 4000 promised bytes are two whole frames and only the channel count
    // is at fault.
    const Case cases[] {
        { "1000 channels", wavFile (1, 1000, 44100, 16, 4000, silence), "has 1000 channels; tarvio-render takes mono or stereo" },
        { "no channels", wavFile (1, 0, 44100, 16, 4096, silence), "is not a readable audio file" },
        { "a rate of 0 Hz", wavFile (1, 2, 0, 16, 4096, silence), "is not a readable audio file" },
        { "a rate of 1 Hz", wavFile (1, 2, 1, 16, 4096, silence), "has a sample rate of 1 Hz, outside 1000..1000000 Hz" },
        { "a rate of 2^31 Hz", wavFile (1, 2, 0x80000000u, 16, 4096, silence), "" },
        { "a rate of 2^32 - 1 Hz", wavFile (1, 2, 0xffffffffu, 16, 4096, silence), "" },
        { "4 GiB of data promised in 4 KiB", wavFile (1, 2, 44100, 16, 0xfffffff0u, silence), "is damaged: it ends before the 1073741820 frames its header promises" },
        { "a header and nothing else", wavFile (1, 2, 44100, 16, 4096, {}), "is damaged: it ends before the 1024 frames its header promises" },
        { "an unknown encoding", wavFile (0x1234, 2, 44100, 16, 4096, silence), "is not a readable audio file" },
    };

    TemporaryFolder folder;

    for (const auto& c : cases)
    {
        (folder / "hostile.wav").replaceWithData (c.bytes.getData(), c.bytes.getSize());
        // Listed after the input is written, so that the comparison at the end shows only what the
        // program itself left behind.
        const auto before = listFolder (folder.get());
        const auto run = runRender ({ { "--tail", "0", "hostile.wav", "out.wav" }, folder.get() });

        EXPECT_FALSE (run.timedOut) << c.name;
        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.err;
        // `rfind` with position 0 matches only at the very start, so nothing may be printed before
        // the error.
        EXPECT_EQ (run.err.rfind ("tarvio-render: error: input '", 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        // One newline means one line: no second message and no usage text after it.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// A 32-bit float file can hold bit patterns that are no number. They must not reach the output,
// yet they do not make the file unreadable.
TEST (HostileInput, SamplesThatAreNotNumbersAreReadAsSilenceWithAWarning)
{
    TemporaryFolder folder;
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    // Four of the eight are not numbers: two NaNs and two infinities, one of each sign. The
    // warning has to name that count.
    const auto data = floats ({ 0.5f, nan, -infinity, 0.25f, infinity, -nan, 0.0f, 1.0f });
    const auto bytes = wavFile (3, 1, 44100, 32, (juce::uint32) data.getSize(), data);
    (folder / "nan.wav").replaceWithData (bytes.getData(), bytes.getSize());

    const auto run = runRender ({ { "--mix", "0", "--tail", "0", "nan.wav", "out.wav" }, folder.get() });
    ASSERT_EQ (run.exitCode, 0) << run.err;
    EXPECT_NE (run.err.find ("tarvio-render: warning: input '"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("holds 4 samples that are not numbers (NaN or infinite); they were read as silence"), std::string::npos) << run.err;

    // The dry signal alone: the numbers pass, the rest is silence.
    const auto output = readAudio (folder / "out.wav").samples;
    // Checked before the loop, which reads all eight samples.
    ASSERT_EQ (output.getNumSamples(), 8);
    const float expected[] { 0.5f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 0.0f, 1.0f };

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (output.getSample (0, i), expected[i]) << "sample " << i;

    // With --quiet, not a word.
    const auto quiet = runRender ({ { "--quiet", "--overwrite", "--tail", "0", "nan.wav", "out.wav" }, folder.get() });
    // out.wav is still there from the first run, hence --overwrite in this one.
    EXPECT_EQ (quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ (quiet.err, "");
}

// The limit has to hold while reading, not only by a file's size: a device or a pipe has no size
// to ask for, and /dev/zero never ends.
TEST (HostileInput, AStateFileIsReadOnlyUpToTheLargestStateThereCanBe)
{
    struct Case
    {
        const char* name;
        const char* file;
        int exitCode;
        const char* message;
        // A name in the test's folder or an absolute path; `getChildFile` takes an absolute path
        // such as /dev/zero as it stands.
        const char* standardInput = nullptr; // piped in for --state -
    };

    const Case cases[] {
        { "a file of 2 MiB", "big.state", 1, "is larger than 1 MiB, so it does not hold a Tarvio state" },
        { "a file of 1 MiB and one byte", "edge.state", 1, "is larger than 1 MiB" },
        { "an endless device", "/dev/zero", 1, "is not a regular file" },
        { "a device that blocks", "/dev/tty", 1, "" },
        { "2 MiB on standard input", "-", 1, "the state on standard input is larger than 1 MiB", "big.state" },
        { "1 MiB and one byte on standard input", "-", 1, "the state on standard input is larger than 1 MiB", "edge.state" },
        { "no end on standard input", "-", 1, "the state on standard input is larger than 1 MiB", "/dev/zero" },
    };

    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (1, 100, 1), 44100.0, 16);
    // 2 << 20 is 2097152 bytes. The edge case takes the first 1048577 of them, one more than 1
    // MiB.
    const juce::MemoryBlock twoMiB (2 << 20, true);
    (folder / "big.state").replaceWithData (twoMiB.getData(), twoMiB.getSize());
    (folder / "edge.state").replaceWithData (twoMiB.getData(), (1 << 20) + 1);

    for (const auto& c : cases)
    {
        const auto before = listFolder (folder.get());
        Launch launch { { "--state", c.file, "in.wav", "out.wav" }, folder.get() };

        if (c.standardInput != nullptr)
            launch.standardInput = folder.get().getChildFile (c.standardInput);

        const auto run = runRender (launch);
        // A program that read /dev/zero to its end, or waited on the terminal, would show up here.
        EXPECT_FALSE (run.timedOut) << c.name;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// Long or unprintable text from the command line comes back in messages, so this checks both how
// the program exits and what it prints.
TEST (HostileInput, ValuesAndNamesMadeToHurtGetOneLineAndNoEscapeSequence)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        int exitCode;
        const char* message;
    };

    const auto longText = juce::String::repeatedString ("9", 100000);
    // The doubled backslashes stand for text the program prints: the single byte 0x1b must come
    // out as the four characters \x1b. The case that succeeds stays last, since its output remains
    // in the shared folder and would upset the file count of a refused case after it.
    const Case cases[] {
        { "a number of 100000 digits", { "--mix", longText, "in.wav", "out.wav" }, 2, "is out of range 0..100 %" },
        { "a suffix longer than any name", { "--suffix", longText, "--output-dir", ".", "in.wav" }, 1, "File name too long" },
        { "a preset name with escape sequences", { "--preset", "Hall\x1b]0;owned\x07\x1b[2J", "in.wav", "out.wav" }, 2, "unknown preset 'Hall\\x1b]0;owned\\x07\\x1b[2J'" },
        { "an output name with a newline", { "in.wav", "new\nline" }, 2, "unknown output type 'new\\x0aline'" },
        { "an absurd block with many jobs", { "--block", "65536", "--jobs", "256", "--tail", "0", "--output-dir", "wet", "in.wav" }, 0, "" },
    };

    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (1, 100, 1), 44100.0, 16);
    (folder / "wet").createDirectory();

    for (const auto& c : cases)
    {
        const auto run = runRender ({ c.arguments, folder.get() });
        EXPECT_FALSE (run.timedOut) << c.name;
        // Cut to 300 characters, since a message may quote the whole argument of 100000 digits.
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err.substr (0, 300);
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err.substr (0, 300);
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name;
        EXPECT_EQ (run.err.find ('\x1b'), std::string::npos) << c.name;
        // in.wav and the folder wet make two entries; the one successful render adds its file
        // inside wet as the third.
        EXPECT_EQ (listFolder (folder.get()).size(), c.exitCode == 0 ? 3u : 2u) << c.name;
    }
}
