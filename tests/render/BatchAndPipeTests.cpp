// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

using namespace render_testing;
using testing_helpers::makeNoise;
using testing_helpers::setParameter;

namespace
{
// Launches the tarvio-render command on generated audio and checks its batches, presets, saved
// states and standard streams. Each test fills a TemporaryFolder, hands runRender a Launch with
// the arguments and that folder, then inspects the exit code, the messages and the files.
// Successful renderings are held against a second rendering of the same sound by another route,
// sample for sample, so no reference audio is stored. The tables of refused command lines share
// one folder per test and compare its listing before and after a run, so a case that leaves a file
// behind also upsets the cases after it.
void expectSameAudio (const juce::File& actual, const juce::File& expected, const juce::String& context)
{
    const auto a = readAudio (actual);
    const auto e = readAudio (expected);
    EXPECT_FALSE (a.damaged) << context;
    EXPECT_FALSE (e.damaged) << context;
    // The loops below index both buffers by the expected dimensions, so a mismatch here has to end
    // the function before getSample reads past the shorter one. A fatal assertion returns from
    // this helper alone; the calling test goes on.
    ASSERT_EQ (a.samples.getNumChannels(), e.samples.getNumChannels()) << context;
    ASSERT_EQ (a.samples.getNumSamples(), e.samples.getNumSamples()) << context;
    EXPECT_EQ (a.sampleRate, e.sampleRate) << context;
    EXPECT_EQ (a.bits, e.bits) << context;

    for (int channel = 0; channel < e.samples.getNumChannels(); ++channel)
        for (int i = 0; i < e.samples.getNumSamples(); ++i)
            ASSERT_EQ (a.samples.getSample (channel, i), e.samples.getSample (channel, i)) << context << ", channel " << channel << ", sample " << i;
}

// Counts matches anywhere in the text, not just at the start of a line. The search resumes one
// character after each match, so overlapping ones count too: "aa" is found twice in "aaa".
int countLines (const std::string& text, const std::string& start)
{
    int count = 0;

    for (size_t at = 0; (at = text.find (start, at)) != std::string::npos; ++at)
        ++count;

    return count;
}
} // namespace

// One unreadable input among four has to cost its own output and nothing more: the run reports the
// failure through its exit code, yet the other three files are written.
TEST (Batch, RendersEveryInputIntoTheFolderAndGoesOnPastAFailure)
{
    TemporaryFolder folder;
    (folder / "dry").createDirectory();
    (folder / "wet").createDirectory();
    // The three readable inputs differ in length and container, and no two share both channel
    // count and sample rate, so a job that picked up another job's format would fail the
    // comparison below.
    writeAudio (folder / "dry/voice.wav", makeNoise (1, 3000, 1), 44100.0, 16);
    writeAudio (folder / "dry/drums.flac", makeNoise (2, 5000, 2), 48000.0, 24);
    writeAudio (folder / "dry/pad.aiff", makeNoise (2, 4000, 3), 22050.0, 24);
    (folder / "dry/notes.wav").replaceWithText ("not audio\n");

    // These options go to the batch and to the single renderings alike, which leaves the way the
    // files are named and scheduled as the difference between the two.
    const juce::StringArray sound { "--tail", "0.2", "--mix", "60", "--quiet" };
    auto arguments = sound;
    arguments.addArray ({ "--jobs", "2", "--suffix", "-verb", "--output-dir", "wet", "dry/voice.wav", "dry/notes.wav", "dry/drums.flac", "dry/pad.aiff" });
    const auto run = runRender ({ arguments, folder.get() });

    EXPECT_EQ (run.exitCode, 1) << run.err;
    // The closing summary, "1 of 4 files failed", does not contain "error: ", so it is not counted
    // here.
    EXPECT_EQ (countLines (run.err, "tarvio-render: error: "), 1) << run.err;
    EXPECT_NE (run.err.find ("notes.wav' is not a readable audio file"), std::string::npos) << run.err;
    EXPECT_NE (run.err.find ("tarvio-render: 1 of 4 files failed"), std::string::npos) << run.err;

    // Each as the same input rendered alone.
    const auto listing = listFolder (folder / "wet");
    // Three files for four inputs: the one that failed must not leave an empty or partial output.
    EXPECT_EQ (listing.size(), 3u);

    // The first element spells out the pair type because the type of a braced list cannot be
    // deduced from nested braces; the other two convert to it.
    for (const auto& [input, output] : { std::pair<const char*, const char*> { "voice.wav", "voice-verb.wav" }, { "drums.flac", "drums-verb.flac" }, { "pad.aiff", "pad-verb.aiff" } })
    {
        auto alone = sound;
        alone.addArray ({ juce::String ("dry/") + input, juce::String ("alone-") + output });
        const auto single = runRender ({ alone, folder.get() });
        ASSERT_EQ (single.exitCode, 0) << input << ": " << single.err;
        expectSameAudio ((folder / "wet").getChildFile (output), folder / (juce::String ("alone-") + output), input);
    }

    // With --type, every output takes its extension.
    const auto typed = runRender ({ { "--quiet", "--tail", "0", "--type", "flac", "--output-dir", "flac", "dry/voice.wav", "dry/pad.aiff" }, folder.get() });
    // The output folder must exist beforehand. The same command is repeated once it does, and then
    // succeeds.
    ASSERT_EQ (typed.exitCode, 1) << "no folder yet: " << typed.err;
    (folder / "flac").createDirectory();
    const auto retyped = runRender ({ { "--quiet", "--tail", "0", "--type", "flac", "--output-dir", "flac", "dry/voice.wav", "dry/pad.aiff" }, folder.get() });
    ASSERT_EQ (retyped.exitCode, 0) << retyped.err;
    // With a tail of 0 the output is as long as its input, so the frame counts are those passed to
    // makeNoise.
    EXPECT_EQ (readAudio (folder / "flac/voice.flac").samples.getNumSamples(), 3000);
    EXPECT_EQ (readAudio (folder / "flac/pad.flac").samples.getNumSamples(), 4000);
}

// Mistakes that the command line alone reveals end with exit code 2, and the folder must look as
// it did before the run.
TEST (Batch, RefusesNamesThatCollideOrSayNoFormatBeforeWritingAnything)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* message;
    };

    // In the first case a/take.wav and b/take.wav both map to wet/take.wav, as the output folder
    // receives just the file name. The needles in the last column are parts of the message, not
    // the whole of it.
    const Case cases[] {
        { "two inputs, one name", { "--output-dir", "wet", "a/take.wav", "b/take.wav" }, "would both be written to" },
        { "an extension without a format", { "--output-dir", "wet", "a/take.wav", "a/notes.txt" }, "give --type" },
        { "standard input among files", { "--output-dir", "wet", "a/take.wav", "-" }, "standard input ('-') can only be rendered alone" },
        { "a suffix without a folder", { "--suffix", "-x", "a/take.wav", "out.wav" }, "--suffix requires --output-dir" },
        { "many inputs without a folder", { "a/take.wav", "b/take.wav", "out.wav" }, "use --output-dir DIR for many inputs" },
        { "no jobs", { "--jobs", "0", "--output-dir", "wet", "a/take.wav" }, "--jobs: 0 is out of range" },
    };

    TemporaryFolder folder;

    for (const auto* sub : { "a", "b", "wet" })
        (folder / sub).createDirectory();

    // Both takes are real audio and notes.txt is a copy of one, so an unreadable input cannot be
    // the cause of a refusal. What is left is the names and the options.
    writeAudio (folder / "a/take.wav", makeNoise (2, 100, 1), 44100.0, 16);
    writeAudio (folder / "b/take.wav", makeNoise (2, 100, 2), 44100.0, 16);
    (folder / "a/take.wav").copyFileTo (folder / "a/notes.txt");
    // Taken after the last input is in place; a later addition to the folder would make the
    // comparisons below fail.
    const auto before = listFolder (folder.get());

    for (const auto& c : cases)
    {
        const auto run = runRender ({ c.arguments, folder.get() });
        EXPECT_EQ (run.exitCode, 2) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

TEST (Batch, RefusesAnOutputThatIsAFileItReadsBeforeWritingAnything)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        // Both paths are relative to the test folder and spelled as the message spells them. They
        // differ where two names lead to one file, as with wet/c.wav and linked/c.wav.
        const char* output;
        const char* input;
        const char* read; // what the output is: "input file" or "state file"
    };

    // Each would replace a file the batch reads, or write one before another job reads it.
    const Case cases[] {
        { "an input named as another's output", { "--overwrite", "--jobs", "2", "--suffix", "-wet", "--output-dir", ".", "a.wav", "a-wet.wav" }, "a-wet.wav", "a-wet.wav", "input file" },
        { "an input the batch would write first", { "--jobs", "1", "--suffix", "-wet", "--output-dir", ".", "b.wav", "b-wet.wav" }, "b-wet.wav", "b-wet.wav", "input file" },
        { "an input through a linked folder", { "--overwrite", "--output-dir", "wet", "linked/c.wav" }, "wet/c.wav", "linked/c.wav", "input file" },
        { "a hard link of an input", { "--overwrite", "--output-dir", "wet", "a.wav" }, "wet/a.wav", "a.wav", "input file" },
        { "the state file", { "--overwrite", "--state", "wet/s.wav", "--output-dir", "wet", "s.wav" }, "wet/s.wav", "wet/s.wav", "state file" },
    };

    TemporaryFolder folder;
    (folder / "wet").createDirectory();
    writeAudio (folder / "a.wav", makeNoise (2, 1000, 1), 44100.0, 16);
    writeAudio (folder / "a-wet.wav", makeNoise (2, 1000, 2), 44100.0, 16);
    // No b-wet.wav is created, though a case names it as an input. It would come into being when
    // b.wav is rendered, so the check has to work for a path that does not exist yet.
    writeAudio (folder / "b.wav", makeNoise (2, 1000, 3), 44100.0, 16);
    writeAudio (folder / "wet/c.wav", makeNoise (2, 1000, 4), 44100.0, 16);
    writeAudio (folder / "s.wav", makeNoise (2, 1000, 5), 44100.0, 16);
    (folder / "wet").createSymbolicLink (folder / "linked", true);
    // A hard link gives one file two equal names, and resolving paths cannot show that they belong
    // together. To refuse this case the tool has to compare the files' identity. The link needs
    // the wet folder to exist.
    ASSERT_EQ (::link ((folder / "a.wav").getFullPathName().toRawUTF8(), (folder / "wet/a.wav").getFullPathName().toRawUTF8()), 0);
    // This stands in as the state file although it holds audio. The expected message is about the
    // output, so that check has to come before the contents are judged.
    ASSERT_TRUE ((folder / "s.wav").copyFileTo (folder / "wet/s.wav"));
    const auto before = listFolder (folder.get());

    for (const auto& c : cases)
    {
        const auto run = runRender ({ c.arguments, folder.get() });
        // Builds the quoted absolute path that the message is expected to contain, for instance
        // the test folder's path followed by /wet/c.wav.
        const auto path = [&folder] (const char* name)
        { return "'" + (folder.get().getFullPathName() + "/" + name).toStdString() + "'"; };

        EXPECT_EQ (run.exitCode, 2) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find ("output " + path (c.output) + " is the " + c.read + " " + path (c.input)), std::string::npos) << c.name << ": " << run.err;
        // One newline means one message for the whole run, not one for each job or input.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

TEST (Pipes, AStandardStreamOnAFileItReadsIsRefusedBeforeAnythingIsTouched)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        // Each entry holds a descriptor number, the file to open on it and the open flags: 0 is
        // standard input, 1 is standard output.
        std::vector<Redirection> redirections;
        const char* message;
    };

    TemporaryFolder folder;
    const auto in = folder / "v.wav", au = folder / "v.au", state = folder / "room.state";
    writeAudio (in, makeNoise (2, 2000, 1), 44100.0, 16);
    writeAudio (au, makeNoise (2, 2000, 2), 44100.0, 16);

    {
        // A genuine state, so that the cases using room.state are refused because of the stream
        // and not because of what the file holds.
        TarvioAudioProcessor saved;
        juce::MemoryBlock data;
        saved.getStateInformation (data);
        ASSERT_TRUE (state.replaceWithData (data.getData(), data.getSize()));
    }

    // As a shell opens them: `< v.wav`, `1<> v.au`, `>> v.au`, and the state file both ways.
    const Case cases[] {
        { "input - read from the output", { "--overwrite", "-", "v.wav" }, { { 0, in, O_RDONLY } }, "v.wav' is the file on standard input" },
        { "output - open read-write on the input", { "--type", "au", "v.au", "-" }, { { 1, au, O_RDWR } }, "standard output is the input file '" },
        { "output - appending to the input", { "--type", "au", "v.au", "-" }, { { 1, au, O_WRONLY | O_APPEND } }, "standard output is the input file '" },
        { "--state - read from the output", { "--overwrite", "--type", "wav", "--state", "-", "v.wav", "room.state" }, { { 0, state, O_RDONLY } }, "is the file on standard input" },
        { "output - on the state file", { "--state", "room.state", "--type", "au", "v.wav", "-" }, { { 1, state, O_RDWR } }, "standard output is the state file '" },
        { "both streams on one file", { "--type", "au", "-", "-" }, { { 0, au, O_RDONLY }, { 1, au, O_RDWR } }, "standard output is the file on standard input" },
    };

    for (const auto& c : cases)
    {
        const auto before = listFolder (folder.get());
        Launch launch { c.arguments, folder.get() };
        // None of the flags in the table includes O_TRUNC, so opening the files leaves their
        // contents alone. A change in the listing would therefore come from the tool.
        launch.redirections = c.redirections;
        const auto run = runRender (launch);

        EXPECT_EQ (run.exitCode, 2) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        // The newline in the needle pins these words to the end of the message.
        EXPECT_NE (run.err.find ("; nothing was written\n"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }

    // A regular file that nothing reads is a fine standard output.
    {
        // The flags a shell uses for a plain `>`: create the file if needed and empty it.
        const auto flags = O_WRONLY | O_CREAT | O_TRUNC;
        const auto out = folder / "out.au";
        out.deleteFile();
        Launch launch { { "--quiet", "--type", "au", "--tail", "0.1", "v.wav", "-" }, folder.get() };
        launch.redirections = { { 1, out, flags } };
        const auto run = runRender (launch);

        EXPECT_EQ (run.exitCode, 0) << run.err;
        // The input has 2000 frames, and a tail of 0.1 s at 44100 Hz adds 4410, which makes 6410.
        EXPECT_EQ (readAudio (out).samples.getNumSamples(), 2000 + 4410);
    }
}

// Layers a state, a preset and an option, then compares the result with the same settings spelled
// out one by one. The two agree only if each layer overrides the one beneath it.
TEST (Presets, ListAndApplyBetweenTheStateAndTheOptions)
{
    TemporaryFolder folder;

    const auto list = runRender ({ { "--list-presets" }, folder.get() });
    ASSERT_EQ (list.exitCode, 0);
    std::string expected;

    for (const auto& preset : FactoryPresets::all())
        expected += std::string (preset.name) + "\n";

    // An exact match: one name per line in the order of FactoryPresets::all(), with nothing else
    // on standard output.
    EXPECT_EQ (list.out, expected);

    // A state with every parameter away from its default and from the preset.
    {
        TarvioAudioProcessor saved;
        setParameter (saved, ParamIDs::roomSize, 0.1f);
        setParameter (saved, ParamIDs::damping, 0.9f);
        setParameter (saved, ParamIDs::width, 0.2f);
        // Mix is set in percent here, unlike the fractions around it. It is the value that should
        // survive, and it returns as --mix 80 in the spelled-out command.
        setParameter (saved, ParamIDs::mix, 80.0f);
        setParameter (saved, ParamIDs::predelay, 150.0f);
        juce::MemoryBlock data;
        saved.getStateInformation (data);
        ASSERT_TRUE ((folder / "saved.state").replaceWithData (data.getData(), data.getSize()));
    }

    // The name is written "Large Hall" here and "large_hall" on the command line, so the tool has
    // to accept both spellings. The pointer is dereferenced below, hence the fatal check.
    const auto* hall = FactoryPresets::find ("Large Hall");
    ASSERT_NE (hall, nullptr);
    // The options take percentages while the preset stores fractions: 0.5 becomes 50.
    const auto percent = [] (float fraction)
    { return juce::String (fraction * 100.0f); };

    // The state's mix stays; the preset sets the rest; --width goes on top of the preset.
    const juce::StringArray layered { "--state", "saved.state", "--width", "50", "--preset", "large_hall", "--impulse", "44100", "--tail", "0.5", "--quiet", "layered.wav" };
    // Neither a state nor a preset is used here. Width is 50 rather than the preset's value, even
    // though --width stands before --preset in the other command: the layers rank by kind, not by
    // their order in the arguments.
    const juce::StringArray spelled { "--room-size", percent (hall->roomSize), "--damping", percent (hall->damping), "--width", "50", "--predelay", juce::String (hall->predelayMs), "--mix", "80", "--impulse", "44100", "--tail", "0.5", "--quiet", "spelled.wav" };

    for (const auto& arguments : { layered, spelled })
    {
        const auto run = runRender ({ arguments, folder.get() });
        ASSERT_EQ (run.exitCode, 0) << run.err;
    }

    expectSameAudio (folder / "layered.wav", folder / "spelled.wav", "state, preset, option");

    const auto unknown = runRender ({ { "--preset", "Bathroom", "--impulse", "44100", "x.wav" }, folder.get() });
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_NE (unknown.err.find ("--preset: unknown preset 'Bathroom'"), std::string::npos) << unknown.err;
}

// Renders from a state file and again with the same bytes on standard input. A stream can be read
// once, so the batch has to share what it read among its jobs.
TEST (Pipes, AStateOnStandardInputSoundsAsTheSameFileForEveryRendering)
{
    TemporaryFolder folder;
    (folder / "wet").createDirectory();
    writeAudio (folder / "a.wav", makeNoise (2, 2000, 1), 44100.0, 16);
    writeAudio (folder / "b.wav", makeNoise (1, 3000, 2), 44100.0, 24);

    // A state away from every default.
    {
        TarvioAudioProcessor saved;
        setParameter (saved, ParamIDs::roomSize, 0.9f);
        setParameter (saved, ParamIDs::damping, 0.1f);
        setParameter (saved, ParamIDs::mix, 75.0f);
        setParameter (saved, ParamIDs::predelay, 40.0f);
        juce::MemoryBlock data;
        saved.getStateInformation (data);
        ASSERT_TRUE ((folder / "saved.state").replaceWithData (data.getData(), data.getSize()));
    }

    // The impulse response, and a batch of two, which read standard input once between them.
    const std::pair<juce::StringArray, juce::StringArray> renderings[] {
        { { "--impulse", "44100", "file.wav" }, { "--impulse", "44100", "pipe.wav" } },
        { { "--suffix", "-file", "--output-dir", "wet", "a.wav", "b.wav" }, { "--jobs", "2", "--suffix", "-pipe", "--output-dir", "wet", "a.wav", "b.wav" } },
    };

    // The two commands of a pair write to different names, which keeps both results for the
    // comparisons after the loop. The batch from the pipe also runs with two jobs.
    for (const auto& [fromFile, fromPipe] : renderings)
    {
        juce::StringArray fileArguments { "--quiet", "--tail", "0.3", "--state", "saved.state" };
        fileArguments.addArray (fromFile);
        const auto file = runRender ({ fileArguments, folder.get() });
        ASSERT_EQ (file.exitCode, 0) << file.err;

        Launch launch { { "--quiet", "--tail", "0.3", "--state", "-" }, folder.get() };
        launch.arguments.addArray (fromPipe);
        launch.standardInput = folder / "saved.state";
        const auto pipe = runRender (launch);
        ASSERT_EQ (pipe.exitCode, 0) << pipe.err;
    }

    expectSameAudio (folder / "pipe.wav", folder / "file.wav", "impulse response");
    expectSameAudio (folder / "wet/a-pipe.wav", folder / "wet/a-file.wav", "batch, first file");
    expectSameAudio (folder / "wet/b-pipe.wav", folder / "wet/b-file.wav", "batch, second file");

    // And the state took: at the defaults the response differs.
    ASSERT_EQ (runRender ({ { "--quiet", "--tail", "0.3", "--impulse", "44100", "defaults.wav" }, folder.get() }).exitCode, 0);
    const auto defaults = readAudio (folder / "defaults.wav").samples;
    const auto fromState = readAudio (folder / "pipe.wav").samples;
    // The memcmp below reads this many samples from both buffers, so the lengths must match first.
    ASSERT_EQ (defaults.getNumSamples(), fromState.getNumSamples());
    // The comparisons above would also pass if both routes ignored the state. A difference in the
    // first channel is enough to rule that out.
    EXPECT_NE (std::memcmp (defaults.getReadPointer (0), fromState.getReadPointer (0), sizeof (float) * (size_t) defaults.getNumSamples()), 0);
}

TEST (Pipes, AStateOnStandardInputIsRefusedWhereItCannotBeRead)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* standardInput; // nullptr: a terminal
        // 2 where the options or the kind of stream already rule the run out, 1 where the stream
        // was read and held no state.
        int exitCode;
        const char* message;
    };

    const Case cases[] {
        { "standard input as the audio too", { "--state", "-", "-", "out.wav" }, "in.wav", 2, "--state - and INPUT - cannot both read standard input" },
        { "standard input as a batch's audio too", { "--state", "-", "--output-dir", "wet", "-" }, "in.wav", 2, "--state - and INPUT - cannot both read standard input" },
        { "audio instead of a state", { "--state", "-", "in.wav", "out.wav" }, "in.wav", 1, "the state on standard input does not hold a Tarvio state" },
        { "nothing", { "--state", "-", "in.wav", "out.wav" }, "empty", 1, "the state on standard input does not hold a Tarvio state" },
        { "a terminal", { "--state", "-", "in.wav", "out.wav" }, nullptr, 2, "--state -: standard input is a terminal" },
    };

    TemporaryFolder folder;
    (folder / "wet").createDirectory();
    writeAudio (folder / "in.wav", makeNoise (2, 1000, 1), 44100.0, 16);
    // An empty file reports its end at once, whereas a terminal would keep a reader waiting. The
    // two cases need different answers.
    ASSERT_TRUE ((folder / "empty").create());
    const auto before = listFolder (folder.get());

    for (const auto& c : cases)
    {
        Launch launch { c.arguments, folder.get() };
        // A null name selects the terminal, and standardInput is then left unset.
        launch.onTerminal = c.standardInput == nullptr;

        if (c.standardInput != nullptr)
            launch.standardInput = folder / c.standardInput;

        const auto run = runRender (launch);
        // Checked apart from the exit code, so that a tool waiting for someone to type shows up as
        // a hang.
        EXPECT_FALSE (run.timedOut) << c.name;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find ("tarvio-render: error: " + std::string (c.message)), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// Each case renders one input twice, through files and through standard input, and expects equal
// audio. Where a type is given, the output goes through a pipe as well.
TEST (Pipes, StandardInputAndOutputCarryTheSameRenderingAsFiles)
{
    struct Case
    {
        const char* name;
        const char* input;
        const char* type; // --type for standard output, nullptr to write a file
        const char* extension;
    };

    const Case cases[] {
        { "WAV in, FLAC out", "in.wav", "flac", ".flac" },
        { "AIFF in, AU out", "in.aiff", "au", ".au" },
        { "Ogg Vorbis in, WAV file out", "in.ogg", nullptr, ".wav" },
        { "WAV in, Opus out", "in48.wav", "opus", ".opus" },
    };

    TemporaryFolder folder;
    auto noise = makeNoise (2, 6000, 8);
    noise.applyGain (0.5f);
    writeAudio (folder / "in.wav", noise, 44100.0, 24);
    writeAudio (folder / "in.aiff", noise, 44100.0, 16);
    // Depth 0 accompanies the lossy formats in these tests, as they have no fixed sample width.
    writeAudio (folder / "in.ogg", noise, 44100.0, 0);
    // Opus does not code 44.1 kHz audio directly, so its case gets an input at 48 kHz.
    writeAudio (folder / "in48.wav", noise, 48000.0, 16);

    for (const auto& c : cases)
    {
        // The case name becomes part of the file name, as in "file-WAV in, FLAC out.flac", which
        // keeps the results of the cases apart. The path is absolute because juce::File expects
        // that when built from a string.
        const auto fromFile = (folder / (juce::String ("file-") + c.name + c.extension)).getFullPathName();
        const auto fromPipe = (folder / (juce::String ("pipe-") + c.name + c.extension)).getFullPathName();
        const juce::StringArray sound { "--tail", "0.3", "--bits", "24", "--quiet" };

        auto arguments = sound;

        // Removes two entries from index 2, which are "--bits" and "24", and leaves the tail and
        // --quiet. Reordering the list above would make this drop the wrong options.
        if (juce::String (c.extension) == ".opus")
            arguments.removeRange (2, 2);

        auto fileArguments = arguments;
        fileArguments.addArray ({ c.input, fromFile });
        const auto file = runRender ({ fileArguments, folder.get() });
        ASSERT_EQ (file.exitCode, 0) << c.name << ": " << file.err;

        Launch launch { arguments, folder.get() };
        launch.standardInput = folder / c.input;

        if (c.type != nullptr)
            launch.arguments.addArray ({ "--type", c.type, "-", "-" });
        else
            launch.arguments.addArray ({ "-", fromPipe });

        const auto pipe = runRender (launch);
        ASSERT_EQ (pipe.exitCode, 0) << c.name << ": " << pipe.err;

        // The captured bytes are saved under the expected name so that both results can be read in
        // the same way. Passing the size keeps zero bytes in the audio from ending the data. When
        // the output is a file, standard output must stay empty.
        if (c.type != nullptr)
            ASSERT_TRUE (juce::File (fromPipe).replaceWithData (pipe.out.data(), pipe.out.size())) << c.name;
        else
            EXPECT_EQ (pipe.out, "") << c.name;

        expectSameAudio (fromPipe, fromFile, c.name);

        // What went through the pipe is a file the tool reads again.
        const auto again = runRender ({ { "--quiet", "--tail", "0", fromPipe, fromPipe + ".wav" }, folder.get() });
        EXPECT_EQ (again.exitCode, 0) << c.name << ": " << again.err;
    }
}

// Covers both directions: output types that a pipe cannot take, and input formats that cannot be
// read from one.
TEST (Pipes, FormatsThatCannotStreamAreRefusedClearly)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        const char* standardInput; // nullptr: none
        // 2 where the arguments alone settle the matter, 1 where the tool had to look at the
        // stream to learn its format.
        int exitCode;
        const char* message;
    };

    // WAV and AIFF headers hold lengths that come before the audio, and a writer that learns them
    // at the end has to go back, which a pipe does not allow.
    const Case cases[] {
        { "standard output without --type", { "in.wav", "-" }, nullptr, 2, "writing to standard output ('-') needs --type" },
        { "WAV to standard output", { "--type", "wav", "in.wav", "-" }, nullptr, 2, "WAV cannot be written to a pipe" },
        { "AIFF to standard output", { "--type", "aiff", "in.wav", "-" }, nullptr, 2, "AIFF cannot be written to a pipe" },
        { "MP3 to standard output", { "--type", "mp3", "in.wav", "-" }, nullptr, 2, "MP3 cannot be written to a pipe" },
        { "FLAC from standard input", { "-", "out.wav" }, "in.flac", 1, "cannot read audio from standard input" },
        { "MP3 from standard input", { "-", "out.wav" }, "in.mp3", 1, "cannot read MP3 from standard input" },
    };

    TemporaryFolder folder;
    // The inputs are valid files, so what is refused is the route and not the audio.
    writeAudio (folder / "in.wav", makeNoise (2, 2000, 4), 44100.0, 16);
    writeAudio (folder / "in.flac", makeNoise (2, 2000, 4), 44100.0, 16);
    writeAudio (folder / "in.mp3", makeNoise (2, 2000, 4), 44100.0, 0);
    const auto before = listFolder (folder.get());

    for (const auto& c : cases)
    {
        Launch launch { c.arguments, folder.get() };

        if (c.standardInput != nullptr)
            launch.standardInput = folder / c.standardInput;

        const auto run = runRender (launch);
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        // A refused run must not have put the beginning of a file on standard output, where a
        // reader would take it for audio.
        EXPECT_EQ (run.out, "") << c.name;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}
