// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Render.h"
#include "RenderTestSupport.h"
#include "TestSignals.h"
#include "VersionCompat.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <ebur128.h>
#include <sndfile.h>

#include <cmath>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace render_testing;
using testing_helpers::defaultWetReverbParameters;
using testing_helpers::makeImpulse;
using testing_helpers::makeNoise;
using testing_helpers::processInBlocks;
using testing_helpers::setParameter;

namespace
{
// Settings away from every default, as options and as the plain values a host would set.
const juce::StringArray soundOptions { "--room-size", "70", "--damping", "25", "--width", "100", "--mix", "45", "--predelay", "7" };

// These values must stay in step with soundOptions, since tests compare a processor set here with
// renderings made from those options. Room size, damping and width are fractions here and
// percentages there (0.7 for "70"), while mix and pre-delay use the same number in both.
void setSound (TarvioAudioProcessor& processor)
{
    setParameter (processor, ParamIDs::roomSize, 0.7f);
    setParameter (processor, ParamIDs::damping, 0.25f);
    setParameter (processor, ParamIDs::width, 1.0f);
    setParameter (processor, ParamIDs::mix, 45.0f);
    setParameter (processor, ParamIDs::predelay, 7.0f);
}

// The processor run in memory the way a host runs it: the input followed by `tailFrames` of
// silence, in blocks of `blockSize`, on `channels` channels (a mono input on both of two, as a
// centred mono source in a stereo track).
juce::AudioBuffer<float> renderInMemory (const juce::AudioBuffer<float>& input, double rate, int tailFrames, int blockSize, int channels)
{
    // The buffer holds the input and the tail together, so the processor meets the end of the
    // input inside one continuous run of blocks, without a separate flush.
    juce::AudioBuffer<float> buffer (channels, input.getNumSamples() + tailFrames);
    // A new AudioBuffer's memory is not initialised, and only the input's frames are copied in
    // below. Without this the tail would feed garbage to the reverb instead of silence.
    buffer.clear();

    // The source channel is limited to the input's last one. With a mono input and two channels,
    // channel 1 reads min (1, 0) = 0, the same samples as channel 0. The input needs at least one
    // channel.
    for (int channel = 0; channel < channels; ++channel)
        buffer.copyFrom (channel, 0, input, juce::jmin (channel, input.getNumChannels() - 1), 0, input.getNumSamples());

    TarvioAudioProcessor processor;
    // The parameters are set before prepareToPlay, so the processor is prepared with the sound
    // under test already in place.
    setSound (processor);
    processor.setPlayConfigDetails (channels, channels, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
    processInBlocks (processor, buffer, { blockSize });
    return buffer;
}

// Every sample within `tolerance` (0: equal); reports how many are not and the first of them.
void expectSamples (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance, const juce::String& context)
{
    // These assertions guard the loops below against reading out of range. A failed ASSERT returns
    // from this helper only, so the calling test records the failure and carries on with its next
    // statement.
    ASSERT_EQ (actual.getNumChannels(), expected.getNumChannels()) << context;
    ASSERT_EQ (actual.getNumSamples(), expected.getNumSamples()) << context;

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        int wrong = 0;
        int first = -1;

        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            const auto a = actual.getSample (channel, i);
            const auto e = expected.getSample (channel, i);
            // A NaN in either buffer counts as a difference under a tolerance too, because a
            // comparison with NaN is false.
            const auto equal = compat::exactlyEqual (tolerance, 0.0f) ? compat::exactlyEqual (a, e) : std::abs (a - e) <= tolerance;

            // The counter goes up on each difference, but the value compared with 0 is the one
            // before the increment, so `first` is set once, at the earliest difference in this
            // channel.
            if (! equal && wrong++ == 0)
                first = i;
        }

        EXPECT_EQ (wrong, 0) << context << ", channel " << channel << ": first difference at sample " << first << ": "
                             << (first >= 0 ? actual.getSample (channel, first) : 0.0f) << " instead of "
                             << (first >= 0 ? expected.getSample (channel, first) : 0.0f);
    }
}

// The framework's reverb alone, freshly prepared and set as the plug-in sets it by default
// (fully wet), given a unit impulse on both channels at `position`.
juce::AudioBuffer<float> bareReverbResponse (double rate, int numSamples, int position)
{
    juce::dsp::Reverb reverb;
    reverb.setParameters (defaultWetReverbParameters());

    // Prepared at these levels, the engine starts at them rather than gliding from its defaults.
    reverb.prepare ({ rate, (juce::uint32) numSamples, 2 });
    // Clears the engine's delay lines, so that the response holds nothing but the impulse's own
    // reverb.
    reverb.reset();

    auto buffer = makeImpulse (2, numSamples, position);
    // The block refers to the buffer's memory instead of copying it. Processing therefore replaces
    // the impulse with its response in place, and the buffer returned is the result.
    juce::dsp::AudioBlock<float> block (buffer);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    return buffer;
}

// Runs the program's own steps (parse the arguments, load the state, render) inside the test
// process, so that a test can read the Report directly. Relative file names are resolved against
// `folder`. Only the first job is rendered, so the arguments should describe a single output.
TarvioRender::Report renderInProcess (const juce::StringArray& arguments, const juce::File& folder)
{
    std::vector<std::string> bytes;

    for (const auto& argument : arguments)
        bytes.push_back (argument.toStdString());

    auto parsed = TarvioRender::parseArguments (bytes, folder.getFullPathName().toStdString());
    // Prepared in advance for both early failures: bad arguments and a state that does not load
    // each come back as a usage error with their text.
    TarvioRender::Report failed;
    failed.exitCode = TarvioRender::usageError;
    failed.error = parsed.error;

    // The order matters: a failed parse short-circuits, which keeps its error text and never
    // reaches loadState. After a good parse, the assignment replaces the text with loadState's
    // answer, where empty means success.
    if (! parsed.ok() || ! (failed.error = TarvioRender::loadState (parsed.options)).empty())
        return failed;

    return TarvioRender::render (parsed.options, parsed.jobs.at (0));
}

// The integrated loudness in LUFS, as libebur128 measures it.
double integratedLoudness (const juce::AudioBuffer<float>& buffer, double rate)
{
    // The meter is fixed at two channels and the loop reads channels 0 and 1, so the buffer must
    // be stereo. Only the integrated mode is requested, which is what ebur128_loudness_global
    // needs.
    auto* state = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> frame (2);

    // libebur128 takes interleaved frames while AudioBuffer keeps each channel apart, so the
    // samples are gathered and passed on one frame at a time.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        frame[0] = buffer.getSample (0, i);
        frame[1] = buffer.getSample (1, i);
        ebur128_add_frames_float (state, frame.data(), 1);
    }

    double loudness = 0.0;
    ebur128_loudness_global (state, &loudness);
    ebur128_destroy (&state);
    return loudness;
}

// The true peak in dBTP, as libebur128 measures it.
double truePeakDecibels (const juce::AudioBuffer<float>& buffer, double rate)
{
    auto* state = ebur128_init ((unsigned int) buffer.getNumChannels(), (unsigned long) rate, EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frame ((size_t) buffer.getNumChannels());

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            frame[(size_t) channel] = buffer.getSample (channel, i);

        ebur128_add_frames_float (state, frame.data(), 1);
    }

    // libebur128 reports a linear peak for each channel. The file's true peak is the largest of
    // them, converted to decibels once at the end.
    double peak = 0.0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        double channelPeak = 0.0;
        ebur128_true_peak (state, (unsigned int) channel, &channelPeak);
        peak = std::max (peak, channelPeak);
    }

    ebur128_destroy (&state);
    // The floor of -200 dB replaces JUCE's default of -100 dB, so a very quiet peak is still told
    // apart from silence, which gives -200.
    return juce::Decibels::gainToDecibels (peak, -200.0);
}

// Returns -1 for a channel that is silent throughout. Two silent buffers would thus agree with
// each other, so a caller comparing two results should also check that one of them is not
// negative.
int firstNonZero (const juce::AudioBuffer<float>& buffer, int channel)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        if (! compat::exactlyEqual (buffer.getSample (channel, i), 0.0f))
            return i;

    return -1;
}
} // namespace

// Each case writes noise to a file, renders that file with the program, and renders the same
// decoded samples with renderInMemory. The two results must agree in length, channels and samples,
// which shows that reading, block handling, tail and writing add nothing of their own.
TEST (RenderedFile, EqualsTheProcessorRunInMemoryOnTheSameSamples)
{
    struct Case
    {
        const char* name;
        int channels;
        const char* input;
        // 0 stands for the lossy formats, which have no sample width to choose.
        int inputBits;
        const char* output;
        std::optional<int> outputBits; // passed as --bits; otherwise as the input
        // 32 means floating point throughout this test, while 16 and 24 mean integers. The checks
        // on the sample type, the clipping and the WAV format tag all depend on that.
        int expectedBits;
        int blockSize;
        double rate;
        float tolerance; // 0: bit for bit
        // The default lets the rows leave this value out. Only the row that turns a mono input
        // into a stereo output gives it.
        int outputChannels = 0; // passed as --channels; otherwise as the input
    };

    // Float outputs must match exactly. A 24-bit output can be one step off at full scale: a
    // sample clipped to 1.0 is stored as 1 - 1/2^23 at most. At 16 bits, dither moves a sample by
    // up to one step and rounding by half a step more, so 1.5 steps fit within the tolerance of 2.
    const Case cases[] {
        { "stereo float WAV", 2, "in.wav", 32, "out.wav", {}, 32, 512, 44100.0, 0.0f },
        { "mono float WAV stays mono", 1, "in.wav", 32, "out.wav", {}, 32, 64, 48000.0, 0.0f },
        { "mono float WAV onto both channels of a stereo output", 1, "in.wav", 32, "out.wav", {}, 32, 64, 48000.0, 0.0f, 2 },
        { "blocks that do not divide the length", 2, "in.wav", 32, "out.wav", {}, 32, 1000, 96000.0, 0.0f },
        { "single-sample blocks", 2, "in.wav", 32, "out.wav", {}, 32, 1, 8000.0, 0.0f },
        { "16-bit WAV to 24-bit FLAC", 2, "in.wav", 16, "out.flac", 24, 24, 512, 44100.0, 2.0f / (1 << 23) },
        { "24-bit AIFF to 16-bit AIFF", 1, "in.aiff", 24, "out.aif", 16, 16, 256, 22050.0, 2.0f / (1 << 15) },
        { "24-bit FLAC to float WAV", 2, "in.flac", 24, "out.wav", 32, 32, 300, 44100.0, 0.0f },
        // Every format libsndfile reads, against the samples it reads from them.
        { "16-bit AU", 2, "in.au", 16, "out.wav", 32, 32, 512, 44100.0, 0.0f },
        { "24-bit W64", 1, "in.w64", 24, "out.wav", 32, 32, 512, 48000.0, 0.0f },
        { "float RF64", 2, "in.rf64", 32, "out.wav", 32, 32, 512, 96000.0, 0.0f },
        { "Ogg Vorbis", 2, "in.ogg", 0, "out.wav", 32, 32, 512, 44100.0, 0.0f },
        { "Opus", 1, "in.opus", 0, "out.wav", 32, 32, 480, 48000.0, 0.0f },
        { "MP3", 2, "in.mp3", 0, "out.wav", 32, 32, 512, 44100.0, 0.0f },
        // The integer outputs, rounded (16-bit with dither) from the float result.
        { "float WAV to 16-bit FLAC", 2, "in.wav", 32, "out.flac", 16, 16, 512, 44100.0, 2.0f / (1 << 15) },
        { "float WAV to 24-bit AU", 2, "in.wav", 32, "out.au", 24, 24, 512, 44100.0, 1.0f / (1 << 23) },
    };

    // No block size in the table except 1 divides 4999, so the end of the input falls inside a
    // block that it shares with the start of the tail.
    constexpr int inputFrames = 4999;

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        // This must round as the program rounds "--tail 0.25", or the lengths differ and
        // expectSamples stops at once. At 22050 Hz the tail is 5512.5 frames, which llround takes
        // away from zero to 5513.
        const auto tailFrames = (int) std::llround (0.25 * c.rate);

        auto noise = makeNoise (c.channels, inputFrames, 1234);
        noise.applyGain (0.5f);
        writeAudio (folder / c.input, noise, c.rate, c.inputBits);

        // The same samples the program reads, through libsndfile. Lossy formats keep the length.
        const auto input = readAudio (folder / c.input);
        ASSERT_EQ (input.samples.getNumSamples(), inputFrames) << c.name;
        ASSERT_EQ (input.samples.getNumChannels(), c.channels) << c.name;

        // A copy, so that options added for one case do not carry over into the next or into the
        // other tests that use soundOptions.
        auto arguments = soundOptions;
        arguments.addArray ({ "--tail", "0.25", "--block", juce::String (c.blockSize), "--quiet" });

        if (c.outputBits.has_value())
            arguments.addArray ({ "--bits", juce::String (*c.outputBits) });

        if (c.outputChannels != 0)
            arguments.addArray ({ "--channels", juce::String (c.outputChannels) });

        arguments.addArray ({ c.input, c.output });

        const auto run = runRender ({ arguments, folder.get() });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;
        // With --quiet a successful run must print nothing to its error stream, warnings included.
        EXPECT_EQ (run.err, "") << c.name;

        const auto output = readAudio (folder / c.output);
        EXPECT_EQ (output.sampleRate, c.rate) << c.name;
        EXPECT_EQ (output.bits, c.expectedBits) << c.name;
        EXPECT_EQ (output.floatingPoint, c.expectedBits == 32) << c.name;

        auto expected = renderInMemory (input.samples, c.rate, tailFrames, c.blockSize, c.outputChannels != 0 ? c.outputChannels : c.channels);

        // Integer formats hold full scale at most.
        if (c.expectedBits < 32)
            for (int channel = 0; channel < expected.getNumChannels(); ++channel)
                juce::FloatVectorOperations::clip (expected.getWritePointer (channel), expected.getReadPointer (channel), -1.0f, 1.0f, expected.getNumSamples());

        expectSamples (output.samples, expected, c.tolerance, c.name);

        // A WAV under 4 GiB stays a plain RIFF file, not RF64, with the plain format tag:
        // WAVE_FORMAT_PCM (1) or WAVE_FORMAT_IEEE_FLOAT (3), not WAVE_FORMAT_EXTENSIBLE.
        if (juce::String (c.output).endsWith (".wav"))
        {
            // The file is inspected as raw bytes because libsndfile would hide which container and
            // format tag were written.
            juce::MemoryBlock header;
            (folder / c.output).loadFileAsData (header);
            EXPECT_EQ (header.toString().substring (0, 4), "RIFF") << c.name;
            // The format tag is at byte 20, after the 12-byte RIFF header and the 8-byte header of
            // the "fmt " chunk. getBitRange takes the low-order bits first, so the little-endian
            // bytes 03 00 read as 3.
            EXPECT_EQ (header.getBitRange (20 * 8, 16), c.expectedBits == 32 ? 3 : 1) << c.name;
        }
    }
}

// The choice is tested as a calculation on frames, bits and channels, so the limit can be checked
// to the exact frame without writing files of 4 GiB.
TEST (RenderedFile, AWavIsRf64OnlyWhenItCanPassFourGibibytes)
{
    const struct
    {
        // Empty when the length is not known in advance; the failure message then prints -1.
        std::optional<std::int64_t> frames;
        int bits, channels, format;
    } cases[] {
        { 48000, 16, 2, SF_FORMAT_WAV },
        { 1073741568, 16, 2, SF_FORMAT_WAV }, // (2^32 - 1024) / 4 bytes: the last that fits
        { 1073741569, 16, 2, SF_FORMAT_RF64 },
        { 1073741568, 32, 1, SF_FORMAT_WAV },
        { 1073741568, 32, 2, SF_FORMAT_RF64 },
        { 715827712, 24, 2, SF_FORMAT_WAV },
        { 715827713, 24, 2, SF_FORMAT_RF64 },
        { std::nullopt, 16, 1, SF_FORMAT_RF64 }, // a length not known (from a pipe) may pass it
    };

    for (const auto& c : cases)
        EXPECT_EQ (TarvioRender::wavFormat (c.frames, c.bits, c.channels), c.format) << c.frames.value_or (-1) << " frames, " << c.bits << " bits, " << c.channels << " channels";
}

// Opens the outputs with programs that do not share this test's reader, so a header that only
// libsndfile accepts would be noticed. Python 3, sox and soxi must be installed: a command that
// cannot be started gives -1 and fails the comparison.
TEST (RenderedFile, PlainReadersOpenTheWavOutputs)
{
    // The program's answer and what it printed, or an empty answer when it could not be run.
    const auto ask = [] (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (! process.start (command))
            return std::pair (-1, juce::String());

        // This reads until the process closes its output, so it has to come before the exit code
        // is asked for. ChildProcess collects the error stream along with the standard output by
        // default, which is why sox's warnings turn up in the text.
        const auto output = process.readAllProcessOutput();
        return std::pair ((int) process.getExitCode(), output.trim());
    };

    const struct
    {
        int bits, channels;
        bool python; // Python's wave reads integer PCM only
        const char* encoding; // as soxi -e says
    } cases[] {
        { 16, 2, true, "Signed Integer PCM" },
        { 16, 1, true, "Signed Integer PCM" },
        { 24, 2, true, "Signed Integer PCM" },
        { 32, 2, false, "Floating Point PCM" },
    };

    TemporaryFolder folder;

    for (const auto& c : cases)
    {
        const auto name = "out" + juce::String (c.bits) + "-" + juce::String (c.channels) + ".wav";
        const auto out = (folder / name).getFullPathName();
        // With --impulse the click is the first frame of the tail and adds no length: half a
        // second at 44100 Hz is 22050 frames, the count both readers are asked for below.
        const auto run = runRender ({ { "--quiet", "--impulse", "44100", "--tail", "0.5", "--bits", juce::String (c.bits), "--channels", juce::String (c.channels), name }, folder.get() });
        ASSERT_EQ (run.exitCode, 0) << run.err;

        if (c.python)
        {
            // Python prints the four values separated by spaces, with the sample width in bytes.
            // For 24 bits in stereo the line expected is "2 3 44100 22050".
            EXPECT_EQ (ask ({ "/usr/bin/python3", "-c", "import sys, wave; w = wave.open (sys.argv[1]); print (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())", out }),
                       std::pair (0, juce::String (c.channels) + " " + juce::String (c.bits / 8) + " 44100 22050"))
                << name;
        }

        // sox warns that libsndfile's IEEE float header has no cbSize; it reads the file all the same.
        const auto answer = [&] (const juce::StringArray& command)
        {
            const auto [exitCode, text] = ask (command);
            EXPECT_TRUE (c.bits == 32 || ! text.contains ("WARN")) << name << ": " << text;
            // A warning comes on lines before the answer, so only the last line is kept. Text
            // without a line break is returned whole. This relies on `ask` having trimmed the
            // trailing newline, after which nothing would be left.
            return std::pair (exitCode, text.fromLastOccurrenceOf ("\n", false, false));
        };

        EXPECT_EQ (answer ({ "soxi", "-s", out }), std::pair (0, juce::String ("22050"))) << name;
        EXPECT_EQ (answer ({ "soxi", "-e", out }), std::pair (0, juce::String (c.encoding))) << name;
        // The stat effect makes sox read through the samples, not just the header. Its figures are
        // not compared; only the exit code counts.
        EXPECT_EQ (ask ({ "sox", out, "-n", "stat" }).first, 0) << name;
    }
}

TEST (RenderedFile, LossyFormatsKeepTheLengthAndLevelOfTheRendering)
{
    struct Case
    {
        const char* output;
        int rate;
    };

    // Opus works at a few fixed rates, 48000 Hz among them but not 44100 Hz, so its case has a
    // rate of its own.
    const Case cases[] { { "out.ogg", 44100 }, { "out.opus", 48000 }, { "out.mp3", 44100 } };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        // c.rate frames are one second of noise at either rate.
        auto noise = makeNoise (2, c.rate, 99);
        noise.applyGain (0.3f);
        writeAudio (folder / "in.wav", noise, c.rate, 32);

        // The same input and options are rendered twice with only the output name changed, so a
        // difference between the two files comes from the encoding. The WAV serves as the measure
        // for the lossy file.
        for (const auto* output : { c.output, "reference.wav" })
        {
            const auto run = runRender ({ { "--quiet", "--tail", "0.5", "in.wav", output }, folder.get() });
            ASSERT_EQ (run.exitCode, 0) << c.output << ": " << run.err;
        }

        const auto lossy = readAudio (folder / c.output);
        const auto reference = readAudio (folder / "reference.wav");
        ASSERT_EQ (lossy.samples.getNumChannels(), 2) << c.output;
        // Lossy encoders work in whole blocks and tend to add samples at either end. The decoded
        // length must still equal the WAV's exactly, not just nearly.
        EXPECT_EQ (lossy.samples.getNumSamples(), reference.samples.getNumSamples()) << c.output;
        EXPECT_EQ (lossy.sampleRate, c.rate) << c.output;

        for (int channel = 0; channel < 2; ++channel)
        {
            // The levels are compared over the first second, where the noise plays. Lossy coding
            // changes single samples, so the average level is what can be compared: 1 dB allows a
            // ratio from about 0.89 to 1.12.
            const auto ratio = lossy.samples.getRMSLevel (channel, 0, c.rate) / reference.samples.getRMSLevel (channel, 0, c.rate);
            EXPECT_NEAR (juce::Decibels::gainToDecibels (ratio), 0.0f, 1.0f) << c.output << ", channel " << channel;
        }
    }
}

TEST (RenderedFile, SixteenBitsAreDitheredUnlessAskedNotToAndWiderSamplesNever)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        int bits;
        bool dithered;
    };

    const Case cases[] {
        { "16-bit", {}, 16, true },
        { "16-bit, --no-dither", { "--no-dither" }, 16, false },
        { "24-bit", {}, 24, false },
    };

    for (const auto& c : cases)
    {
        // The dry impulse alone: one full-scale sample, then exact silence to round.
        TemporaryFolder folder;
        // Copied because c.options is const; what follows is the same for each case.
        auto arguments = c.options;
        arguments.addArray ({ "--quiet", "--impulse", "44100", "--mix", "0", "--tail", "1", "--bits", juce::String (c.bits), "out.wav" });
        const auto run = runRender ({ arguments, folder.get() });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;

        const auto output = readAudio (folder / "out.wav");
        ASSERT_EQ (output.bits, c.bits) << c.name;
        // One integer step as a float: 1/32768 at 16 bits and 1/8388608 at 24 bits.
        const auto step = 1.0f / (float) (1 << (c.bits - 1));
        int nonZero = 0, beyondOneStep = 0, count = 0;
        double sum = 0.0;

        for (int channel = 0; channel < 2; ++channel)
        {
            // Starts at 1 to skip the impulse in frame 0. One second at 44100 Hz on two channels
            // leaves 2 * 44099 = 88198 samples to count.
            for (int i = 1; i < output.samples.getNumSamples(); ++i, ++count)
            {
                // The step is a power of two, so the division is exact and a sample one step away
                // gives exactly 1 or -1. That is why the comparisons below need no margin.
                const auto steps = output.samples.getSample (channel, i) / step;
                nonZero += compat::exactlyEqual (steps, 0.0f) ? 0 : 1;
                beyondOneStep += std::abs (steps) > 1.0f ? 1 : 0;
                sum += steps;
            }
        }

        // Triangular dither two steps wide rounds silence to -1, 0 or +1 step, a quarter of
        // the time away from 0, with no offset.
        EXPECT_EQ (beyondOneStep, 0) << c.name;

        if (c.dithered)
        {
            // Silence leaves 0 when the triangular dither, which spans -1 to 1 step, passes half a
            // step. Each side beyond 0.5 holds 0.5 * 0.5 / 2 = 0.125 of the distribution, together
            // 0.25. Over 88198 samples chance moves the share by about 0.0015, so 0.01 is a wide
            // margin.
            EXPECT_NEAR ((double) nonZero / count, 0.25, 0.01) << c.name;
            EXPECT_NEAR (sum / count, 0.0, 0.01) << c.name;
        }
        else
        {
            EXPECT_EQ (nonZero, 0) << c.name;
        }
    }
}

TEST (RenderedFile, NormalizeScalesTheWholeRenderingToTheLoudnessAsked)
{
    TemporaryFolder folder;
    auto noise = makeNoise (2, 44100, 5);
    noise.applyGain (0.2f);
    writeAudio (folder / "in.wav", noise, 44100.0, 32);

    const auto plain = runRender ({ { "--quiet", "--tail", "1", "in.wav", "plain.wav" }, folder.get() });
    // No --quiet here, unlike the plain run, because the loudness report on the error stream is
    // checked below.
    const auto normalized = runRender ({ { "--normalize", "-23", "--tail", "1", "in.wav", "normalized.wav" }, folder.get() });
    ASSERT_EQ (plain.exitCode, 0) << plain.err;
    ASSERT_EQ (normalized.exitCode, 0) << normalized.err;

    const auto reference = readAudio (folder / "plain.wav").samples;
    const auto result = readAudio (folder / "normalized.wav").samples;
    ASSERT_EQ (result.getNumSamples(), reference.getNumSamples());
    ASSERT_EQ (result.getNumSamples(), 2 * 44100);

    // One gain for every sample, tail included, and the loudness it gives is the target.
    const auto gain = result.getSample (0, 1000) / reference.getSample (0, 1000);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < result.getNumSamples(); ++i)
            ASSERT_NEAR (result.getSample (channel, i), reference.getSample (channel, i) * gain, 1.0e-6f) << "channel " << channel << ", sample " << i;

    EXPECT_NEAR (integratedLoudness (result, 44100.0), -23.0, 0.05);
    // Measures the target a second way: a constant gain shifts the loudness by its own decibels,
    // so the plain file's loudness plus the gain must also come to -23.
    EXPECT_NEAR (integratedLoudness (reference, 44100.0) + juce::Decibels::gainToDecibels ((double) gain), -23.0, 0.05);
    EXPECT_NE (normalized.err.find (", -23.0 LUFS, true peak "), std::string::npos) << normalized.err;
    EXPECT_EQ (normalized.err.find ("warning"), std::string::npos) << normalized.err;

    // A target the true-peak ceiling does not allow: the largest gain that stays under it, one
    // gain for the whole file, nothing clipped even in 16 bits, and a warning of what was reached.
    for (const auto* bits : { "32", "16" })
    {
        const auto name = juce::String ("loud") + bits + ".wav";
        const auto loud = runRender ({ { "--normalize", "-2", "--bits", bits, "--tail", "1", "in.wav", name }, folder.get() });
        ASSERT_EQ (loud.exitCode, 0) << loud.err;
        EXPECT_NE (loud.err.find ("tarvio-render: warning: the output reached "), std::string::npos) << loud.err;
        EXPECT_NE (loud.err.find (" LUFS, not -2.0: any louder, its true peak would pass -1.0 dBTP"), std::string::npos) << loud.err;
        EXPECT_EQ (loud.err.find ("clipped"), std::string::npos) << loud.err;

        const auto loudResult = readAudio (folder / name).samples;
        const auto peak = truePeakDecibels (loudResult, 44100.0);
        // The ceiling of -1 dBTP is a linear peak of about 0.891. The first character tells "16"
        // from "32"; the 16-bit file gets a wider margin because rounding and dither shift its
        // samples slightly.
        EXPECT_LE (peak, -1.0 + (bits[0] == '1' ? 0.01 : 0.001)) << bits;
        // The lower bound rules out a gain that respects the ceiling merely by being far too
        // small.
        EXPECT_GT (peak, -1.1) << bits;
        EXPECT_LT (loudResult.getMagnitude (0, loudResult.getNumSamples()), 1.0f) << bits;

        // Formatted with one decimal, as the program prints it, so that the warning and the report
        // can be searched for the loudness measured from the finished file.
        const auto reached = juce::String (integratedLoudness (loudResult, 44100.0), 1);
        EXPECT_NE (loud.err.find ("reached " + reached.toStdString() + " LUFS"), std::string::npos) << reached << ": " << loud.err;
        EXPECT_NE (loud.err.find (", " + reached.toStdString() + " LUFS, true peak -1.0 dBTP"), std::string::npos) << loud.err;
    }
}

TEST (RenderedFile, NormalizeMeasuresAnOutputShorterThanOneGatingBlock)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        double target;
        const char* warning; // nullptr: none, and the target is reached
    };

    // EBU R128 measures in blocks of 400 ms; these outputs are shorter, or too quiet to measure.
    const Case cases[] {
        { "an impulse response of 0.1 s", { "--impulse", "48000", "--tail", "0.1", "--mix", "100" }, -40.0, nullptr },
        { "a burst of noise at -17 dBFS, 0.25 s", { "--tail", "0", "burst.wav" }, -30.0, nullptr },
        { "silence, 0.25 s", { "--tail", "0", "silence.wav" }, -30.0, "the output is silent, so --normalize left its level alone" },
        { "noise at -100 dBFS, 1 s", { "--tail", "0", "faint.wav" }, -30.0, "the output is quieter than -70 LUFS, below which EBU R128 measures no loudness" },
    };

    TemporaryFolder folder;
    auto burst = makeNoise (2, 12000, 7);
    // Dividing by the measured RMS brings the noise to a level of 1 before the wanted gain is
    // applied, so the result is at -17 dBFS whatever level makeNoise delivers. Channel 0 is
    // measured and both channels get the same gain.
    burst.applyGain (juce::Decibels::decibelsToGain (-17.0f) / burst.getRMSLevel (0, 0, 12000));
    writeAudio (folder / "burst.wav", burst, 48000.0, 32);
    juce::AudioBuffer<float> silence (2, 12000);
    silence.clear();
    writeAudio (folder / "silence.wav", silence, 48000.0, 32);
    auto faint = makeNoise (2, 48000, 8);
    faint.applyGain (1.0e-5f);
    writeAudio (folder / "faint.wav", faint, 48000.0, 32);

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        // Floating-point output carries no dither, which could otherwise weigh on the measurement
        // of such short and quiet files.
        arguments.addArray ({ "--normalize", juce::String (c.target), "--bits", "32", "out.wav" });
        const auto run = runRender ({ arguments, folder.get() });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;
        const auto output = readAudio (folder / "out.wav").samples;
        // The cases share one output name. Deleting the file keeps a later case from finding, or
        // reading, the result of an earlier one.
        ASSERT_TRUE ((folder / "out.wav").deleteFile());

        if (c.warning != nullptr)
        {
            EXPECT_NE (run.err.find (std::string ("tarvio-render: warning: ") + c.warning), std::string::npos) << c.name << ": " << run.err;
            // With a warning expected there is no target to compare with, so the measurement below
            // is skipped.
            continue;
        }

        // Its momentary loudness (a 400 ms window that holds all of it) is the target: measured
        // here with silence before and after, as a meter would see it in a session.
        ASSERT_LT (output.getNumSamples(), 19200) << c.name;
        auto* meter = ebur128_init (2, 48000, EBUR128_MODE_M);
        std::vector<float> frames ((size_t) 48000 * 2);
        // The vector starts zeroed, so this feeds half a second of silence before the sound.
        ebur128_add_frames_float (meter, frames.data(), 24000);

        for (int i = 0; i < output.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
                frames[(size_t) (i * 2 + channel)] = output.getSample (channel, i);

        std::fill (frames.begin() + output.getNumSamples() * 2, frames.end(), 0.0f);
        // These 19200 frames fill the meter's window exactly: the output first, then silence. An
        // impulse response of 0.1 s, for instance, is 4800 frames of sound followed by 14400 of
        // zeros.
        ebur128_add_frames_float (meter, frames.data(), 19200);
        double momentary = 0.0;
        ebur128_loudness_momentary (meter, &momentary);
        ebur128_destroy (&meter);

        EXPECT_NEAR (momentary, c.target, 0.05) << c.name;
        EXPECT_EQ (run.err.find ("warning"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (", " + juce::String (c.target, 1).toStdString() + " LUFS, true peak "), std::string::npos) << c.name << ": " << run.err;
    }
}

// The blocks inside the loop build on one another in one folder: a dropped file leaves it empty, a
// first commit creates the name, a second is refused, and a third replaces it. Changing their
// order changes what the later ones find.
TEST (OutputFile, AppearsOnlyOnceCommittedWhetherUnnamedOrHidden)
{
    // The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs
    // to the whole process, and files created later need the original value.
    const auto mask = ::umask (0);
    ::umask (mask);

    const auto contents = [] (const juce::File& file)
    { return file.loadFileAsString().toStdString(); };
    const auto modeOf = [] (const juce::File& file)
    {
        struct stat info = {};
        ::stat (file.getFullPathName().toRawUTF8(), &info);
        // Keeps the permission bits and drops the file type, which st_mode holds as well.
        return info.st_mode & 07777;
    };

    // Unnamed where the file system has them (it does here), and the hidden file that stands in
    // where it has not.
    for (const auto unnamed : { true, false })
    {
        const auto context = unnamed ? "unnamed" : "hidden";
        TemporaryFolder folder;
        const auto out = folder / "out.wav";
        const auto write = [&out] (TarvioRender::OutputFile& file, const std::string& text)
        {
            // A failed ASSERT leaves only this lambda. The test goes on, and its later checks on
            // the file's contents show the effect.
            ASSERT_GE (file.fd(), 0) << file.error;
            ASSERT_EQ (::write (file.fd(), text.data(), text.size()), (ssize_t) text.size());
        };

        // Written and then dropped: nothing is left, and an unnamed file never showed.
        {
            // The inner scope matters: the destructor at its closing brace is what drops a file
            // that was not committed, so the folder is listed once inside the scope and again
            // after it.
            TarvioRender::OutputFile file (out.getFullPathName().toStdString(), unnamed);
            write (file, "dropped");
            EXPECT_EQ (file.isUnnamed(), unnamed) << context;
            EXPECT_EQ (listFolder (folder.get()).size(), unnamed ? 0u : 1u) << context;
        }

        EXPECT_TRUE (listFolder (folder.get()).empty()) << context;

        // Committed: the bytes under the name, with the permissions a new file gets.
        {
            TarvioRender::OutputFile file (out.getFullPathName().toStdString(), unnamed);
            write (file, "first");
            // commit returns its error as text, and an empty text means success. The argument says
            // whether an existing file may be replaced.
            EXPECT_EQ (file.commit (false), "") << context;
        }

        EXPECT_EQ (contents (out), "first") << context;
        // A new file gets 0666 without the bits of the mask; with a mask of 022 that is 0644.
        EXPECT_EQ (modeOf (out), 0666u & ~mask) << context;

        // A file that appeared meanwhile stays, unless it is to be replaced.
        {
            // out.wav already exists from the block before, yet opening succeeds: the name matters
            // only at commit, as it would for a file that appeared during a long rendering.
            TarvioRender::OutputFile file (out.getFullPathName().toStdString(), unnamed);
            write (file, "second");
            EXPECT_NE (file.commit (false).find ("appeared while rendering; it was left alone"), std::string::npos) << context;
        }

        EXPECT_EQ (contents (out), "first") << context;
        ::chmod (out.getFullPathName().toRawUTF8(), 0640);

        {
            TarvioRender::OutputFile file (out.getFullPathName().toStdString(), unnamed);
            write (file, "third");
            EXPECT_EQ (file.commit (true), "") << context;
        }

        EXPECT_EQ (contents (out), "third") << context;
        // The replacement takes over the permissions of the file it replaces, here the 0640 set
        // just before, rather than those of a new file.
        EXPECT_EQ (modeOf (out), 0640u) << context;
        // One entry means that neither the refused commit nor the replacement left a hidden file
        // behind.
        EXPECT_EQ (listFolder (folder.get()).size(), 1u) << context;
    }
}

TEST (RenderedFile, IsAsLongAsTheInputAndTheTail)
{
    struct Case
    {
        double rate;
        int inputFrames;
        const char* tail;
        juce::int64 expectedFrames;
    };

    // The frames expected are the input's plus the tail's seconds times the rate: 8 s at 8000 Hz
    // is 64000, and 0.001 s at 96000 Hz is 96. The rows also cover a tail of zero and an input
    // without frames, whose output is the tail alone.
    const Case cases[] {
        { 44100.0, 1000, "0.5", 1000 + 22050 },
        { 8000.0, 300, "8", 300 + 64000 },
        { 48000.0, 4800, "0", 4800 },
        { 22050.0, 0, "1", 22050 },
        { 96000.0, 10, "0.001", 10 + 96 },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto context = juce::String (c.rate) + " Hz, " + juce::String (c.inputFrames) + " frames, tail " + c.tail;

        writeAudio (folder / "in.wav", makeNoise (1, c.inputFrames, 7), c.rate, 16);

        const auto report = renderInProcess ({ "in.wav", "out.wav", "--tail", c.tail }, folder.get());
        ASSERT_EQ (report.exitCode, 0) << context << ": " << report.error;
        EXPECT_EQ (report.frames, c.expectedFrames) << context;

        const auto output = readAudio (folder / "out.wav");
        EXPECT_EQ (output.samples.getNumSamples(), c.expectedFrames) << context;
        EXPECT_EQ (output.samples.getNumChannels(), 1) << context;
        EXPECT_EQ (output.sampleRate, c.rate) << context;
    }
}

// Renders each input twice, once letting the program decide where to stop and once with a fixed
// tail of 30 s. The long file shows what the short one left out, so the end chosen can be judged
// both for cutting too early and for running on too long.
TEST (RenderedFile, WithoutTailLengthTheTailEndsWhereTheReverbStaysBelowSixteenBitSilence)
{
    struct Case
    {
        const char* name;
        juce::StringArray options;
        int bits;
        bool clickAtTheEnd; // the input's only sound is its last sample
        int longestSeconds; // of the tail
    };

    // The longest pre-delay: the reverb of a click at the input's end comes only 250 ms later.
    const Case cases[] {
        { "defaults, float", {}, 32, false, 8 },
        { "defaults, 16-bit", { "--no-dither" }, 16, false, 8 },
        { "the longest preset, fully wet", { "--preset", "cathedral", "--mix", "100" }, 32, false, 29 },
        { "a click at the end, the longest pre-delay", { "--mix", "100", "--predelay", "250" }, 32, true, 8 },
        { "dry only", { "--mix", "0" }, 32, false, 1 },
    };

    constexpr double rate = 44100.0;
    constexpr int inputFrames = 8820;
    // 2^-16 is half of a 16-bit step, about -96 dBFS.
    const auto floor = std::ldexp (1.0f, -16);

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        auto input = makeNoise (1, inputFrames, 3);
        input.applyGain (0.5f);

        if (c.clickAtTheEnd)
        {
            // When fully wet the click itself is not in the output, so the tail opens with 250 ms
            // of silence. A rule that stops at the first quiet stretch would end there and lose
            // the reverb.
            input.clear();
            input.setSample (0, inputFrames - 1, 1.0f);
        }

        writeAudio (folder / "in.wav", input, rate, 32);

        // A null tail leaves --tail out, so that the program finds the end itself.
        for (const auto& [tail, output] : { std::pair<const char*, const char*> { nullptr, "own.wav" }, { "30", "long.wav" } })
        {
            auto arguments = c.options;
            arguments.addArray ({ "--quiet", "--bits", juce::String (c.bits), "in.wav", output });

            if (tail != nullptr)
                arguments.addArray ({ "--tail", tail });

            const auto run = runRender ({ arguments, folder.get() });
            ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;
        }

        const auto own = readAudio (folder / "own.wav").samples;
        const auto full = readAudio (folder / "long.wav").samples;
        const auto length = own.getNumSamples();
        ASSERT_EQ (full.getNumSamples(), inputFrames + 30 * (int) rate) << c.name;

        // The beginning of the long rendering: from there on, its level stays below the floor;
        // and it is at most a span of half a second and a block longer than the last block above.
        ASSERT_GE (length, inputFrames) << c.name;
        EXPECT_LT (length, inputFrames + c.longestSeconds * (int) rate) << c.name;
        // The RMS covers the whole remainder of the long file in one measurement. Since 30 s is
        // longer than the limits in the table, there is a remainder to measure.
        EXPECT_LT (full.getRMSLevel (0, length, full.getNumSamples() - length), floor) << c.name << ": the reverb comes back after the end";

        // Finding the end must not change the sound: the short file has to be an exact beginning
        // of the long one, in 16 bits too, where the case turns dither off.
        for (int i = 0; i < length; ++i)
            ASSERT_EQ (own.getSample (0, i), full.getSample (0, i)) << c.name << ", sample " << i;

        // Ends up just past the last block of 512 frames that reaches the floor. It starts at the
        // end of the input, so a tail without such a block, as in the dry case, gives the input's
        // length.
        auto lastLoud = inputFrames;

        for (int start = inputFrames; start + 512 <= full.getNumSamples(); start += 512)
            if (full.getRMSLevel (0, start, 512) >= floor)
                lastLoud = start + 512;

        // The margin either way is 22050 + 1024 = 23074 frames. For the dry case the file may
        // therefore have at most 8820 + 23074 = 31894 frames.
        EXPECT_LE (length, lastLoud + (int) (0.5 * rate) + 1024) << c.name << ": quiet blocks kept at the end";
        // The end may also come before the last loud block, because a single block can just reach
        // the floor while the longer span around it stays below on average.
        EXPECT_GE (length, lastLoud - (int) (0.5 * rate) - 1024) << c.name;

        if (c.clickAtTheEnd)
        {
            EXPECT_GT (length, inputFrames + (int) (0.25 * rate)) << c.name << ": ended in the pre-delay";
        }
    }
}

TEST (ImpulseResponse, DefaultMixPassesSeventyPercentDryAndThenSilenceUntilThePreDelay)
{
    TemporaryFolder folder;
    const auto report = renderInProcess ({ "--impulse", "44100", "--tail", "0.5", "ir.wav" }, folder.get());
    ASSERT_EQ (report.exitCode, 0) << report.error;

    const auto ir = readAudio (folder / "ir.wav");
    ASSERT_EQ (ir.samples.getNumChannels(), 2);
    ASSERT_EQ (ir.samples.getNumSamples(), 22050);
    EXPECT_TRUE (ir.floatingPoint);

    // Default mix 30 %, pre-delay 20 ms = 882 samples at 44.1 kHz.
    for (int channel = 0; channel < 2; ++channel)
    {
        // At a mix of 30 % the impulse of 1.0 keeps 70 % of its level, and it comes through in the
        // very first frame, without latency.
        EXPECT_FLOAT_EQ (ir.samples.getSample (channel, 0), 0.7f) << "channel " << channel;

        for (int i = 1; i < 882; ++i)
            ASSERT_EQ (ir.samples.getSample (channel, i), 0.0f) << "channel " << channel << ", sample " << i;

        // Without this check, an output that lost its reverb entirely would still pass the loop
        // above.
        EXPECT_GT (ir.samples.getMagnitude (channel, 882, 22050 - 882), 0.0f) << "channel " << channel;
    }
}

// Delaying the reverb's input must equal giving the reverb a later impulse, so the program's
// output is compared with bareReverbResponse for the impulse at the pre-delay's sample. The
// comparison is exact, so a delay one sample off fails.
TEST (ImpulseResponse, FullyWetIsTheBareReverbFedTheImpulseAtThePreDelay)
{
    struct Case
    {
        int rate;
        int predelayMs;
        int delaySamples;
    };

    // The effect's engine starts fully wet, so even a pre-delay of 0 meets no glide of its gains.
    const Case cases[] {
        { 48000, 0, 0 },
        { 44100, 5, 220 }, // 220.5: halves round to even
        { 44100, 20, 882 },
        { 48000, 250, 12000 },
        { 96000, 12, 1152 },
        { 22050, 13, 287 }, // 286.65 rounds up
        { 44100, 25, 1102 }, // 1102.5: halves round to even
        { 8000, 12, 96 },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        const auto context = juce::String (c.rate) + " Hz, " + juce::String (c.predelayMs) + " ms";
        const auto report = renderInProcess ({ "--impulse", juce::String (c.rate), "--tail", "0.5", "--mix", "100", "--predelay", juce::String (c.predelayMs), "ir.wav" },
                                             folder.get());
        ASSERT_EQ (report.exitCode, 0) << context << ": " << report.error;

        const auto ir = readAudio (folder / "ir.wav");
        const auto length = ir.samples.getNumSamples();
        ASSERT_EQ (length, c.rate / 2) << context;

        const auto expected = bareReverbResponse ((double) c.rate, length, c.delaySamples);

        for (int channel = 0; channel < 2; ++channel)
        {
            // The reverb's own delays put its first sound after the impulse, so the start is
            // compared with the bare reverb's and not with the pre-delay. The check against
            // delaySamples also rejects the -1 of a silent channel, even where the delay is 0.
            const auto first = firstNonZero (ir.samples, channel);
            EXPECT_GE (first, c.delaySamples) << context << ", channel " << channel;
            EXPECT_EQ (first, firstNonZero (expected, channel)) << context << ", channel " << channel;
        }

        expectSamples (ir.samples, expected, 0.0f, context);
    }
}

TEST (ImpulseResponse, AStateFileSoundsLikeItsValuesGivenAsOptions)
{
    TemporaryFolder folder;

    {
        // The state comes from the processor itself, in the form in which it hands its settings to
        // a host, and not from a file written by hand.
        TarvioAudioProcessor saved;
        setSound (saved);
        juce::MemoryBlock data;
        saved.getStateInformation (data);
        ASSERT_TRUE ((folder / "room.state").replaceWithData (data.getData(), data.getSize()));
    }

    auto withOptions = soundOptions;
    // soundOptions already holds "--mix 45", so this second --mix must win over the first. In the
    // run with the state file, the same option must win over the 45 saved there.
    withOptions.addArray ({ "--impulse", "32000", "--tail", "0.5", "--mix", "80", "options.wav" });
    const auto fromOptions = renderInProcess (withOptions, folder.get());
    const auto fromState = renderInProcess ({ "--state", "room.state", "--mix", "80", "--impulse", "32000", "--tail", "0.5", "state.wav" }, folder.get());
    const auto fromDefaults = renderInProcess ({ "--mix", "80", "--impulse", "32000", "--tail", "0.5", "defaults.wav" }, folder.get());
    ASSERT_EQ (fromOptions.exitCode, 0) << fromOptions.error;
    ASSERT_EQ (fromState.exitCode, 0) << fromState.error;
    ASSERT_EQ (fromDefaults.exitCode, 0) << fromDefaults.error;

    const auto expected = readAudio (folder / "options.wav");
    expectSamples (readAudio (folder / "state.wav").samples, expected.samples, 0.0f, "state file, then --mix 80");

    // The comparison tells states apart: the defaults sound different.
    const auto defaults = readAudio (folder / "defaults.wav");
    // Half a second at 32000 Hz is 16000 frames, so more than 8000 of them must differ in channel
    // 0. Otherwise the equality above could hold simply because the state and the options were
    // both ignored.
    auto differing = 0;

    for (int i = 0; i < expected.samples.getNumSamples(); ++i)
        if (! compat::exactlyEqual (defaults.samples.getSample (0, i), expected.samples.getSample (0, i)))
            ++differing;

    EXPECT_GT (differing, expected.samples.getNumSamples() / 2);
}
