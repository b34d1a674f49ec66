// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "RenderTestSupport.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace render_testing;
using testing_helpers::makeNoise;

namespace
{
// A folder with one of every kind of file the error cases need.
void fillWithInputs (const TemporaryFolder& folder)
{
    // 4410 frames at 44100 Hz are a tenth of a second. The damage messages expected below quote
    // this count, so a change of length here must be carried into the case table too.
    writeAudio (folder / "in.wav", makeNoise (2, 4410, 1), 44100.0, 16);
    // Readable audio in its own right, so the channel count is what gets it refused.
    writeAudio (folder / "three.wav", makeNoise (3, 441, 2), 44100.0, 16);
    writeAudio (folder / "long.flac", makeNoise (1, 44100, 3), 44100.0, 16);
    writeAudio (folder / "existing.wav", makeNoise (2, 100, 4), 44100.0, 16);
    writeAudio (folder / "in.aiff", makeNoise (2, 4410, 1), 44100.0, 16);
    // 256000 Hz is a rate the table expects both the MP3 and the Vorbis output to turn down, while
    // the WAV itself remains readable.
    writeAudio (folder / "fast.wav", makeNoise (1, 2560, 5), 256000.0, 16);
    writeAudio (folder / "in.w64", makeNoise (2, 4410, 1), 44100.0, 16);
    writeAudio (folder / "in.rf64", makeNoise (2, 4410, 1), 44100.0, 16);

    // The first half of each: the header promises more than the file holds.
    for (const auto& [whole, cut] : { std::pair<const char*, const char*> { "in.wav", "cut.wav" },
                                      { "long.flac", "cut.flac" },
                                      { "in.aiff", "cut.aiff" },
                                      { "in.w64", "cut.w64" },
                                      { "in.rf64", "cut.rf64" } })
    {
        // Half of in.wav is still far more than its header: 4410 stereo frames of 16 bits are
        // 17640 bytes of audio. The cut file therefore opens as its format and fails on missing
        // audio, not on an unknown type. The whole files must be written before this loop runs.
        juce::MemoryBlock bytes;
        (folder / whole).loadFileAsData (bytes);
        (folder / cut).replaceWithData (bytes.getData(), bytes.getSize() / 2);
    }

    (folder / "text.wav").replaceWithText ("These are the session notes, not audio.\n");
    (folder / "folder").createDirectory();
    ::mkfifo ((folder / "pipe.wav").getFullPathName().toRawUTF8(), 0644);
    (folder / "locked").createDirectory();
    ::chmod ((folder / "locked").getFullPathName().toRawUTF8(), 0555);
    (folder / "in.wav").copyFileTo (folder / "secret.wav");
    ::chmod ((folder / "secret.wav").getFullPathName().toRawUTF8(), 0);
    (folder / "in.wav").createSymbolicLink (folder / "alias.wav", true);

    // sizeof counts the terminating zero as well, so the state file ends in a zero byte.
    const char randomBytes[] = "\x13\x37\xca\xfe not a state";
    (folder / "random.state").replaceWithData (randomBytes, sizeof (randomBytes));

    // JUCE's own binary wrapping around a foreign root element. It unpacks as well as a real state
    // does, so a reader has to look at the element inside to turn it away.
    juce::MemoryBlock other;
    juce::AudioProcessor::copyXmlToBinary (juce::XmlElement ("SETTINGS"), other);
    (folder / "other.state").replaceWithData (other.getData(), other.getSize());

    // A real state, named like audio, to try to write over.
    TarvioAudioProcessor processor;
    // The content is a valid state on purpose: with --overwrite and the same name as OUTPUT, the
    // one thing left to object to is that the output is the state file.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    (folder / "preset.wav").replaceWithData (state.getData(), state.getSize());
}

// A WAV as a program writes it to a stream: its sizes say 0xFFFFFFFF, "unknown", so that a
// reader takes audio until the stream ends.
void writeStreamedWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Writes an ordinary file first and then patches its size fields in memory, so the audio
    // itself stays intact and a reader that goes to the end gets exactly the frames of the buffer.
    writeAudio (file, audio, sampleRate, 16);
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto data = (size_t) (std::search (begin, begin + bytes.getSize(), "data", "data" + 4) - begin);

    // Byte 4 starts the size of the outer RIFF chunk, and the four bytes after the "data" tag are
    // the size of the audio. With the tag at byte 36, for example, bytes 40 to 43 are overwritten.
    // Four bytes of 0xff read the same in either byte order.
    for (const auto offset : { (size_t) 4, data + 4 })
        for (size_t i = 0; i < 4; ++i)
            bytes[offset + i] = (char) 0xff;

    file.replaceWithData (bytes.getData(), bytes.getSize());
}

// One row of the table of failing command lines: what to run and how the program must refuse it.
// Rows that leave out the last field run without regard to permissions.
struct ErrorCase
{
    const char* name;
    // File names are relative to the temporary folder the program is started with, which is why
    // messages can be matched without knowing the folder's path.
    juce::StringArray arguments;
    // In the table, 2 goes with a command line that is wrong in itself, such as a value out of
    // range or an output that is also the input. 1 goes with what the files, folders or formats
    // turn out not to allow.
    int exitCode;
    // A fragment looked for anywhere in standard error, so it can leave out parts that vary, such
    // as full paths.
    const char* message;
    bool needsPermissions = false; // meaningful only where file permissions hold for this process
};

// The words of a text one space apart, as help wrapped to the terminal reads.
std::string wordsOf (const std::string& text)
{
    // Reading with >> skips spaces and line breaks alike, so "0..100 %", a line break, some
    // indentation and "(default 30)" come out as "0..100 % (default 30)". Text without words gives
    // an empty string.
    std::istringstream words (text);
    std::string joined;

    for (std::string word; words >> word;)
        joined += (joined.empty() ? "" : " ") + word;

    return joined;
}

// Tells a real result from the special exit code that means the process could not give up its
// right to pass over file permissions, as when running as root. With that right, a file of mode 0
// opens normally and the permission cases would prove nothing.
bool permissionsHoldFor (const Finished& run)
{
    return run.exitCode != cannotDropOverride;
}
} // namespace

// Runs the whole table in one shared folder. That works because a refused run must leave the
// folder unchanged, which is checked after each case. Every message must be a single line on
// standard error with the program's prefix, and standard output must stay empty.
TEST (CommandLine, BadInputGetsOneLineAnExitCodeAndLeavesTheFolderAsItWas)
{
    // The numbers in the messages follow from the inputs. The frame counts are the 4410 written to
    // in.wav. The W64 message counts bytes instead: 4410 frames of 4 bytes are 17640, and the
    // other 104 of the 17744 are not audio.
    const ErrorCase cases[] {
        // Input
        { "missing input", { "missing.wav", "out.wav" }, 1, "cannot find input '" },
        { "input is a folder", { "folder", "out.wav" }, 1, "is a folder, not a file" },
        { "unreadable input", { "secret.wav", "out.wav" }, 1, "cannot read input", true },
        { "input is a pipe", { "pipe.wav", "out.wav" }, 1, "is not a regular file" },
        { "state file is a pipe", { "--state", "pipe.wav", "in.wav", "out.wav" }, 1, "is not a regular file" },
        { "input is not audio", { "text.wav", "out.wav" }, 1, "is not a readable audio file (damaged, or not audio)" },
        { "WAV cut short", { "cut.wav", "out.wav" }, 1, "is damaged: it ends before the 4410 frames its header promises" },
        { "FLAC cut short", { "cut.flac", "out.wav" }, 1, "is damaged: " },
        { "AIFF cut short", { "cut.aiff", "out.wav" }, 1, "is damaged: it ends before the 4410 frames its header promises" },
        { "W64 cut short", { "cut.w64", "out.wav" }, 1, "is damaged: it ends before the 17744 bytes its header promises" },
        { "RF64 cut short", { "cut.rf64", "out.wav" }, 1, "is damaged: it ends before the 4410 frames its header promises" },
        { "three channels", { "three.wav", "out.wav" }, 1, "has 3 channels; tarvio-render takes mono or stereo" },
        // Output
        { "unknown output type", { "in.wav", "out.xyz" }, 2, "unknown output type 'out.xyz'" },
        { "output exists", { "in.wav", "existing.wav" }, 1, "exists (use --overwrite to replace it)" },
        { "a rate Opus does not take", { "in.wav", "out.opus" }, 1, "cannot write out.opus: Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz, not 44100 Hz" },
        { "a rate MP3 does not take", { "fast.wav", "out.mp3" }, 1, "MP3 takes only 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz" },
        { "a rate the Vorbis encoder refuses", { "fast.wav", "out.ogg" }, 1, "out.ogg' failed: " },
        { "output is the input", { "--overwrite", "in.wav", "in.wav" }, 2, "is the input file" },
        { "output is the input by a link", { "--overwrite", "in.wav", "alias.wav" }, 2, "is the input file" },
        { "output is the input by another path", { "--overwrite", "in.wav", "folder/../in.wav" }, 2, "is the input file" },
        { "output is the state file", { "--overwrite", "--state", "preset.wav", "in.wav", "preset.wav" }, 2, "is the state file" },
        { "output folder missing", { "in.wav", "nowhere/out.wav" }, 1, "does not exist" },
        { "output folder is a file", { "in.wav", "in.wav/out.wav" }, 1, "is not a folder" },
        { "output is a folder", { "--overwrite", "in.wav", "folder.wav" }, 1, "is a folder" },
        { "unwritable output folder", { "in.wav", "locked/out.wav" }, 1, "cannot write in folder", true },
        // Values
        { "room size above range", { "--room-size", "100.5", "in.wav", "out.wav" }, 2, "--room-size: 100.5 is out of range 0..100 %" },
        { "pre-delay below range", { "--predelay", "-1", "in.wav", "out.wav" }, 2, "--predelay: -1 is out of range 0..250 ms" },
        { "mix not a number", { "--mix", "loud", "in.wav", "out.wav" }, 2, "--mix: takes a number in 0..100 %, not 'loud'" },
        { "damping not a number", { "--damping", "nan", "in.wav", "out.wav" }, 2, "--damping: takes a number" },
        { "tail below zero", { "--tail", "-2", "in.wav", "out.wav" }, 2, "--tail: -2 is out of range" },
        { "block of zero", { "--block", "0", "in.wav", "out.wav" }, 2, "--block: 0 is out of range" },
        { "unknown sample size", { "--bits", "8", "in.wav", "out.wav" }, 2, "--bits: 8 not in {16,24,32}" },
        { "float FLAC", { "--bits", "32", "in.wav", "out.flac" }, 2, "--bits 32 (floating point) needs a .wav or .au output" },
        { "unknown option", { "--reverb-time", "3", "in.wav", "out.wav" }, 2, "--reverb-time" },
        { "option without its value", { "in.wav", "out.wav", "--width" }, 2, "--width" },
        { "no output", { "in.wav" }, 2, "missing OUTPUT" },
        { "impulse with an input", { "--impulse", "48000", "in.wav", "out.wav" }, 2, "--impulse takes only OUTPUT" },
        // State
        { "state file missing", { "--state", "missing.state", "in.wav", "out.wav" }, 1, "cannot find state file" },
        { "state file of random bytes", { "--state", "random.state", "in.wav", "out.wav" }, 1, "does not hold a Tarvio state" },
        { "state of another tree", { "--state", "other.state", "in.wav", "out.wav" }, 1, "does not hold a Tarvio state" },
        { "audio as the state", { "--state", "in.wav", "in.wav", "out.wav" }, 1, "does not hold a Tarvio state" },
    };

    // folder.wav, made below, is a folder with an audio extension: its name passes as an output
    // type, so the run gets as far as finding a folder there.
    TemporaryFolder folder;
    fillWithInputs (folder);
    (folder / "folder.wav").createDirectory();

    for (const auto& c : cases)
    {
        // Taken anew for each case, so a file left behind by one case fails that case and not the
        // comparisons of those after it.
        const auto before = listFolder (folder.get());
        // The third field asks for no terminal, which keeps progress output from adding to the
        // error line. The fourth asks the launched process to drop its file access override, and
        // is set just for the cases that depend on permissions.
        const auto run = runRender ({ c.arguments, folder.get(), false, c.needsPermissions });

        // Checked before the expectations, since this exit code comes from the launch and says
        // nothing about how the program handles the case.
        if (c.needsPermissions && ! permissionsHoldFor (run))
        {
            std::cout << "[   NOTE   ] " << c.name << ": not checked, this process cannot give up its file access override\n";
            continue;
        }

        EXPECT_FALSE (run.timedOut) << c.name;
        EXPECT_EQ (run.exitCode, c.exitCode) << c.name << ": " << run.err;
        // rfind with position 0 can match just at the very start, so this is a "starts with" test;
        // 0u is the position found.
        EXPECT_EQ (run.err.rfind ("tarvio-render: error: ", 0), 0u) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        // One line break in total: the message ends its line, and neither a second message nor
        // usage text follows.
        EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        EXPECT_EQ (run.out, "") << c.name;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// Stops a long rendering with a signal while its output is open. Whether or not a file of that
// name existed before, the folder must look the same before the start, during the rendering and
// after the signal.
TEST (CommandLine, AnInterruptRemovesTheUnfinishedFileAndKeepsTheOldOne)
{
    struct Case
    {
        const char* name;
        int signal;
        // When true, ir.wav holds a short older file, and the listing compared at the end must
        // still show it as it was.
        bool outputExists;
    };

    const Case cases[] {
        { "Ctrl-C, new output", SIGINT, false },
        { "Ctrl-C, replacing an output", SIGINT, true },
        { "kill, replacing an output", SIGTERM, true },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;

        if (c.outputExists)
            writeAudio (folder / "ir.wav", makeNoise (2, 100, 9), 48000.0, 16);

        // Must come after the older output is written and before the program starts, as it is the
        // reference for both comparisons below.
        const auto before = listFolder (folder.get());

        // An hour of impulse response takes long enough to be caught in the middle.
        RenderProcess process ({ { "--impulse", "48000", "--tail", "3600", "--overwrite", "ir.wav" }, folder.get() });

        // A limit for a program that does not get as far as opening its output; the loop normally
        // ends much sooner.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        auto started = false;

        while (! started && std::chrono::steady_clock::now() < deadline)
        {
            // Looks at the files the process holds open and not at the folder's listing, where an
            // unfinished output does not appear.
            started = ! filesOpenIn (process.getPid(), folder.get()).empty();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        // Caught writing: the unfinished file shows nowhere in the folder.
        ASSERT_TRUE (started) << c.name << ": the output was never opened";
        // Taken while the process is still rendering: a replaced output must not be touched before
        // the new one is complete.
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
        ::kill (process.getPid(), c.signal);

        const auto run = process.wait (std::chrono::seconds (30));
        EXPECT_FALSE (run.timedOut) << c.name;
        // 130 is 128 + 2, the usual code for SIGINT. The program answers SIGTERM with it too,
        // where a shell would report 128 + 15 = 143 for a process ended by that signal.
        EXPECT_EQ (run.exitCode, 130) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find ("tarvio-render: error: interrupted"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// Kills the program while it has written part of its output, so none of its own clean-up can run.
// The folder must still be as before, for single outputs, replaced ones and batches.
TEST (CommandLine, AKilledRenderingLeavesNothingBehind)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        bool outputExists;
    };

    // SIGKILL cannot be caught: only a file that never had a name is sure to go with the process.
    const Case cases[] {
        { "a new output", { "-", "out.wav" }, false },
        { "replacing an output", { "--overwrite", "-", "out.wav" }, true },
        { "a batch", { "--type", "flac", "--output-dir", "wet", "-" }, false },
    };

    for (const auto& c : cases)
    {
        // The wet folder is made for all cases, though just the batch uses it. It has to exist
        // before the first listing, or it would show up there as a difference.
        TemporaryFolder folder;
        (folder / "wet").createDirectory();
        // With its sizes marked unknown, the header gives the reader no frame count at which to
        // stop, which an endless input needs.
        writeStreamedWav (folder / "stream.wav", makeNoise (2, 4800, 3), 48000.0);

        if (c.outputExists)
            writeAudio (folder / "out.wav", makeNoise (2, 100, 9), 48000.0, 16);

        const auto before = listFolder (folder.get());

        // A stream that never ends: the program is writing when it is killed.
        Launch launch { c.arguments, folder.get() };
        launch.standardInput = folder / "stream.wav";
        launch.standardInputEndless = true;
        RenderProcess process (launch);
        // The batch writes into wet, the other two cases into the folder itself; looking in the
        // wrong place would wait until the deadline.
        const auto outputFolder = c.arguments.contains ("wet") ? folder / "wet" : folder.get();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        auto writing = false;

        while (! writing && std::chrono::steady_clock::now() < deadline)
        {
            // An open file is not enough here: some bytes must have reached it, so that there is
            // something the kill could leave behind. Once true, the flag stays true for the rest
            // of the files.
            for (const auto& file : filesOpenIn (process.getPid(), outputFolder))
                writing = writing || file.size > 0;

            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }

        ASSERT_TRUE (writing) << c.name << ": the output was never written";
        ::kill (process.getPid(), SIGKILL);
        const auto run = process.wait (std::chrono::seconds (10));

        // SIGKILL is 9, so 137 is expected. It shows that the signal ended the process, and that
        // it had not already stopped by itself with an error.
        EXPECT_EQ (run.exitCode, 128 + SIGKILL) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}

// Interrupts a batch while two jobs each have an output open. Both unfinished files must go, and
// the two inputs must stay as they were.
TEST (CommandLine, AnInterruptedBatchRemovesEveryUnfinishedFile)
{
    TemporaryFolder folder;
    (folder / "wet").createDirectory();
    writeAudio (folder / "a.wav", makeNoise (2, 4410, 1), 48000.0, 16);
    writeAudio (folder / "b.wav", makeNoise (2, 4410, 2), 48000.0, 16);
    const auto before = listFolder (folder.get());

    // An hour of tail each, two at once: both are caught in the middle.
    RenderProcess process ({ { "--tail", "3600", "--jobs", "2", "--output-dir", "wet", "a.wav", "b.wav" }, folder.get() });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);

    // Waits for both outputs, since a signal after the first would leave the second job's clean-up
    // untested.
    while (filesOpenIn (process.getPid(), folder / "wet").size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    // Asks again because the loop also ends at the deadline, and stops the test before a signal is
    // sent to a batch in the wrong state.
    ASSERT_EQ (filesOpenIn (process.getPid(), folder / "wet").size(), 2u) << "the outputs were never opened";
    // Both files are open at this moment, yet the folder shows neither.
    EXPECT_TRUE (listFolder (folder / "wet").empty());
    ::kill (process.getPid(), SIGINT);

    const auto run = process.wait (std::chrono::seconds (30));
    EXPECT_FALSE (run.timedOut);
    EXPECT_EQ (run.exitCode, 130) << run.err;
    EXPECT_NE (run.err.find ("tarvio-render: error: interrupted; the unfinished files were removed"), std::string::npos) << run.err;
    EXPECT_TRUE (listFolder (folder / "wet").empty());

    // Compared by name and not as a whole listing. The copy is not const because the index
    // operator adds an empty entry for a missing name, which then shows as a failed comparison.
    auto after = listFolder (folder.get());
    EXPECT_EQ (after["a.wav"], before.at ("a.wav"));
    EXPECT_EQ (after["b.wav"], before.at ("b.wav"));
}

// Runs the same short rendering with and without a terminal and --quiet, and looks in standard
// error for the progress bar and the closing summary. The rendering must succeed and write its
// file in all four.
TEST (CommandLine, ShowsProgressOnlyOnATerminalAndASummaryUnlessQuiet)
{
    struct Case
    {
        const char* name;
        bool onTerminal;
        bool quiet;
        // What standard error must show: the progress bar needs a terminal and no --quiet, the
        // summary just the absence of --quiet.
        bool progress;
        bool summary;
    };

    const Case cases[] {
        { "terminal", true, false, true, true },
        { "terminal, quiet", true, true, false, false },
        { "pipe", false, false, false, true },
        { "pipe, quiet", false, true, false, false },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        // Two seconds at 44100 Hz make the 88200 frames that the summary is expected to report.
        juce::StringArray arguments { "--impulse", "44100", "--tail", "2", "ir.wav" };

        // Added after the output name, so options must be accepted behind it as well.
        if (c.quiet)
            arguments.add ("--quiet");

        const auto run = runRender ({ arguments, folder.get(), c.onTerminal });
        ASSERT_EQ (run.exitCode, 0) << c.name << ": " << run.err;
        EXPECT_TRUE ((folder / "ir.wav").existsAsFile()) << c.name;

        // Searches for the full bar, so a progress display that stops short of the end does not
        // count.
        const auto bar = run.err.find ("] 100%");
        EXPECT_EQ (bar != std::string::npos, c.progress) << c.name << ": " << run.err;

        if (c.progress)
        {
            // Starting at the bar's position makes sure that the speed belongs to the progress
            // line or comes after it.
            EXPECT_NE (run.err.find ("x real time", bar), std::string::npos) << c.name << ": " << run.err;
        }

        const auto summary = run.err.find ("tarvio-render: wrote ir.wav: 88200 frames, 2.00 s of audio");
        EXPECT_EQ (summary != std::string::npos, c.summary) << c.name << ": " << run.err;

        if (c.summary)
        {
            // Searched from the summary on: on a terminal the progress line shows the same words
            // earlier, and would hide a summary without them.
            EXPECT_NE (run.err.find ("x real time", summary), std::string::npos) << c.name << ": " << run.err;
        }

        if (! c.onTerminal && ! c.quiet)
        {
            // In a pipe or a log the summary has to be the one line written, with no traces of
            // progress around it.
            EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": " << run.err;
        }

        if (c.quiet)
        {
            EXPECT_EQ (run.err, "") << c.name;
        }
    }
}

// Asks for the version and the help text. Both go to standard output with exit code 0, so they can
// be piped, and neither leaves a file in the folder.
TEST (CommandLine, AnswersHelpAndVersionOnStandardOutput)
{
    TemporaryFolder folder;

    const auto version = runRender ({ { "--version" }, folder.get() });
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.out, "tarvio-render 1.0.0\n");
    EXPECT_EQ (version.err, "");

    const auto help = runRender ({ { "--help" }, folder.get() });
    EXPECT_EQ (help.exitCode, 0);
    EXPECT_EQ (help.out.rfind ("Usage: tarvio-render [options] INPUT OUTPUT\n", 0), 0u) << help.out;

    // Adding an option to the program does not fail this test by itself; its name has to be added
    // to this list to be covered.
    for (const auto* flag : { "--room-size", "--damping", "--width", "--mix", "--predelay", "--preset", "--state", "--tail", "--normalize", "--block", "--jobs", "--bits", "--no-dither", "--type", "--output-dir", "--suffix", "--impulse", "--overwrite", "--quiet", "--list-presets", "--version", "--channels", "--quality", "--bitrate-mode" })
        EXPECT_NE (help.out.find (flag), std::string::npos) << flag;

    // The defaults shown are the plug-in's own.
    EXPECT_NE (wordsOf (help.out).find ("0..100 % (default 30)"), std::string::npos) << help.out;
    // The help is wrapped, so a phrase may be split over two lines; joining the words first makes
    // the check independent of where the breaks fall.
    EXPECT_NE (wordsOf (help.out).find ("0..250 ms (default 20)"), std::string::npos) << help.out;
    EXPECT_NE (wordsOf (help.out).find ("(default: until the reverb has fallen below -96 dBFS"), std::string::npos) << help.out;

    EXPECT_TRUE (listFolder (folder.get()).empty());
}

// Checks the layout of the help text: no line wider than 80 characters, no notes from the option
// parser, and the presets listed by name in a fixed order.
TEST (CommandLine, HelpFitsEightyColumnsAndNamesThePresets)
{
    TemporaryFolder folder;
    const auto help = runRender ({ { "--help" }, folder.get() });
    ASSERT_EQ (help.exitCode, 0);

    // Line breaks are removed by the split, so a line of exactly 80 characters still passes.
    for (const auto& line : juce::StringArray::fromLines (juce::String (help.out)))
        EXPECT_LE (line.length(), 80) << line;

    // CLI11's own notes would land in the option column.
    EXPECT_EQ (help.out.find ("Needs:"), std::string::npos) << help.out;
    EXPECT_EQ (help.out.find ("Excludes:"), std::string::npos) << help.out;
    // Order and commas are part of the match, so a new or renamed preset in the middle of the list
    // needs a change here.
    EXPECT_NE (wordsOf (help.out).find ("small-room, vocal-plate, drum-room, medium-hall, large-hall, cathedral, short-slap, ambience"), std::string::npos) << help.out;
}

// Lets standard output or standard error fail on writing and expects exit code 1, so that a script
// does not take lost text for success. A finished audio file stays in place even then.
TEST (CommandLine, AnOutputLostToAFullDiskIsAnError)
{
    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (2, 441, 5), 44100.0, 16);
    // On Linux, this device refuses each write with "No space left on device", which stands in for
    // a full disk without filling one.
    const juce::File full ("/dev/full");

    // What goes to standard output, and the summary on standard error.
    for (const auto& arguments : { juce::StringArray { "--help" }, juce::StringArray { "--list-presets" }, juce::StringArray { "--version" } })
    {
        Launch launch { arguments, folder.get() };
        // Replaces descriptor 1, standard output, by the device; standard error stays readable for
        // the message.
        launch.redirections = { { 1, full, O_WRONLY } };
        const auto run = runRender (launch);

        EXPECT_EQ (run.exitCode, 1) << arguments[0];
        EXPECT_EQ (run.err.rfind ("tarvio-render: error: cannot write to standard output: No space left on device\n", 0), 0u) << arguments[0] << ": " << run.err;
    }

    Launch launch { { "--tail", "0.1", "in.wav", "out.wav" }, folder.get() };
    // Descriptor 2 is standard error, where the summary goes. The message about the failure is
    // lost with it, so the exit code is what remains to check.
    launch.redirections = { { 2, full, O_WRONLY } };
    EXPECT_EQ (runRender (launch).exitCode, 1);
    // The input's 441 frames and a tail of 0.1 s, 4410 frames at 44100 Hz, make 4851: the audio
    // was written in full although the exit code is 1.
    EXPECT_EQ (readAudio (folder / "out.wav").samples.getNumSamples(), 441 + 4410);

    // --quiet has nothing to lose.
    launch.arguments.addArray ({ "--quiet", "--overwrite" });
    // --overwrite is needed because the run before left out.wav behind; without it this run would
    // fail for that reason.
    EXPECT_EQ (runRender (launch).exitCode, 0);
}

// A mix of 0.5 lies inside 0..100 and is accepted as half of one percent, but it may have been
// meant as a fraction. The run goes on and says so once.
TEST (CommandLine, APercentageUnderOneRendersAsAskedWithOneWarning)
{
    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (2, 441, 5), 44100.0, 16);
    const auto run = runRender ({ { "--mix", "0.5", "--tail", "0.1", "in.wav", "out.wav" }, folder.get() });

    EXPECT_EQ (run.exitCode, 0) << run.err;
    // Warning and summary are matched as one string from the start, which fixes their order and
    // leaves no room for text between them.
    EXPECT_EQ (run.err.rfind ("tarvio-render: warning: --mix 0.5 is half of one percent; for half, write 50\ntarvio-render: wrote out.wav: ", 0), 0u) << run.err;
    EXPECT_EQ (std::count (run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    EXPECT_EQ (readAudio (folder / "out.wav").samples.getNumSamples(), 441 + 4410);
}

// Replaces an output that has other permissions than a new file usually gets, and checks that the
// new audio takes over the old mode.
TEST (CommandLine, ReplacesAnExistingOutputOnlyWhenAskedAndKeepsItsPermissions)
{
    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (2, 441, 5), 44100.0, 16);
    writeAudio (folder / "out.wav", makeNoise (2, 10, 6), 44100.0, 16);
    ::chmod ((folder / "out.wav").getFullPathName().toRawUTF8(), 0640);

    const auto run = runRender ({ { "--overwrite", "--quiet", "--tail", "0.1", "in.wav", "out.wav" }, folder.get() });
    ASSERT_EQ (run.exitCode, 0) << run.err;

    // The old file had 10 frames, so 4851 shows that the content was really replaced.
    EXPECT_EQ (readAudio (folder / "out.wav").samples.getNumSamples(), 441 + 4410);

    struct stat info
    {
    };
    ASSERT_EQ (::stat ((folder / "out.wav").getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the bits for the file type, leaving the nine permission bits set before the
    // run.
    EXPECT_EQ (info.st_mode & 0777, 0640u);

    // Only the input and the output: no unfinished file left beside them.
    const auto listing = listFolder (folder.get());
    EXPECT_EQ (listing.size(), 2u);
}

// Makes an output fail for its size, once by a limit on the process and once by the limit of the
// format. The reason must be named and the folder left empty.
TEST (CommandLine, WriteFailuresNameTheirReasonAndLeaveNothing)
{
    struct Case
    {
        const char* name;
        juce::StringArray arguments;
        long fileSizeLimit;
        const char* message;
    };

    const Case cases[] {
        // Half a megabyte allowed, three written.
        { "file size limit", { "--impulse", "48000", "--tail", "4", "big.wav" }, 500000, "failed: File too large" },
        // 3600 s at 768 kHz, 16-bit stereo: 11 GB.
        { "AIFF past 4 GiB", { "--impulse", "768000", "--tail", "3600", "--bits", "16", "huge.aiff" }, 0, "would be larger than the AIFF format allows (4 GiB)" },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        Launch launch { c.arguments, folder.get() };
        launch.fileSizeLimit = c.fileSizeLimit;
        const auto started = std::chrono::steady_clock::now();
        const auto run = runRender (launch);

        EXPECT_EQ (run.exitCode, 1) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find (c.message), std::string::npos) << c.name << ": " << run.err;
        EXPECT_TRUE (listFolder (folder.get()).empty()) << c.name;
        // The AIFF case would be 2764800000 frames. Finishing within ten seconds shows that its
        // size is worked out from rate and tail beforehand, not met on the way.
        EXPECT_LT (std::chrono::steady_clock::now() - started, std::chrono::seconds (10)) << c.name << ": refused before rendering";
    }
}

// Takes names and headers at the edge of what is allowed: the longest file name, a WAV of unknown
// length, and names that are not valid text. Each must render normally, and messages must show odd
// bytes in a harmless form.
TEST (CommandLine, LongNamesStreamedWavsAndArgumentsThatAreNotText)
{
    TemporaryFolder folder;
    writeAudio (folder / "in.wav", makeNoise (2, 4410, 1), 44100.0, 16);

    // The longest name the file system takes: its hidden temporary must fit too.
    const auto longName = juce::String::repeatedString ("x", 251) + ".wav";
    // 251 letters and ".wav" make 255 bytes, the usual limit for one name. A temporary name made
    // by adding to it would be too long.
    const auto named = runRender ({ { "--quiet", "--tail", "0.1", "in.wav", longName }, folder.get() });
    EXPECT_EQ (named.exitCode, 0) << named.err;
    EXPECT_EQ (readAudio (folder / longName).samples.getNumSamples(), 4410 + 4410);
    EXPECT_EQ (listFolder (folder.get()).size(), 2u);

    // A WAV written as a stream says 0xFFFFFFFF for its size: read to the end, with a warning.
    juce::MemoryBlock bytes;
    (folder / "in.wav").loadFileAsData (bytes);
    const auto* begin = static_cast<const char*> (bytes.getData());
    const auto data = (int) (std::search (begin, begin + bytes.getSize(), "data", "data" + 4) - begin);
    // A search that finds nothing returns the end, which gives an offset equal to the size.
    // Stopping here keeps the loop below from writing past the block.
    ASSERT_LT (data, (int) bytes.getSize());

    for (const auto offset : { 4, data + 4 })
        for (int i = 0; i < 4; ++i)
            bytes[(size_t) (offset + i)] = (char) 0xff;

    (folder / "streamed.wav").replaceWithData (bytes.getData(), bytes.getSize());
    const auto streamed = runRender ({ { "--tail", "0.1", "--bits", "32", "streamed.wav", "from-stream.wav" }, folder.get() });
    EXPECT_EQ (streamed.exitCode, 0) << streamed.err;
    EXPECT_NE (streamed.err.find ("tarvio-render: warning: input '"), std::string::npos) << streamed.err;
    EXPECT_NE (streamed.err.find ("does not say its length (a streamed file); it is read to the file's end"), std::string::npos) << streamed.err;
    // 0xFFFFFFFF bytes would be over a thousand million stereo frames of 16 bits. The result must
    // instead have the 4410 really present and 4410 of tail.
    EXPECT_EQ (readAudio (folder / "from-stream.wav").samples.getNumSamples(), 4410 + 4410);

    // A name is bytes: one that is not UTF-8, holds a newline and starts with '-' (after "--")
    // is read and written as it is, and shown escaped on one line.
    const std::string strange = "-caf\xe9\nt\x1b[2Jake.wav";
    // Copied under a plain name first, then renamed through the system call, which takes the bytes
    // as they are and does not need the name to be valid text.
    ASSERT_TRUE ((folder / "in.wav").copyFileTo (folder / "plain.wav"));
    ASSERT_EQ (::rename ((folder / "plain.wav").getFullPathName().toRawUTF8(), (folder.get().getFullPathName().toStdString() + "/" + strange).c_str()), 0);
    Launch launch { { "--tail", "0.1", "--" }, folder.get() };
    // Passed as bytes behind the "--" above, so that the leading '-' is read as part of a name and
    // not as an option.
    launch.rawArguments = { strange, "-wet\xe9.flac" };
    const auto latin1 = runRender (launch);
    EXPECT_EQ (latin1.exitCode, 0) << latin1.err;
    // In the message the single byte 0xe9 appears as four characters: a backslash, x, e and 9.
    EXPECT_NE (latin1.err.find ("tarvio-render: wrote -wet\\xe9.flac: 8820 frames"), std::string::npos) << latin1.err;
    EXPECT_EQ (std::count (latin1.err.begin(), latin1.err.end(), '\n'), 1) << latin1.err;
    // The input's name holds an escape byte that starts a terminal command; it must not reach the
    // terminal unescaped.
    EXPECT_EQ (latin1.err.find ('\x1b'), std::string::npos) << latin1.err;
    // Opens the way with the raw bytes: the escaped spelling belongs to messages, and the file on
    // disk keeps its real name.
    EXPECT_EQ (::access ((folder.get().getFullPathName().toStdString() + "/-wet\xe9.flac").c_str(), R_OK), 0);

    // An error names it the same way.
    launch.rawArguments = { strange, "-wet\xe9.flac" };
    // The same command a second time: the output now exists and --overwrite is absent, so the run
    // must fail and name the file in its error.
    const auto again = runRender (launch);
    EXPECT_EQ (again.exitCode, 1) << again.err;
    EXPECT_NE (again.err.find ("-wet\\xe9.flac' exists"), std::string::npos) << again.err;
    EXPECT_EQ (std::count (again.err.begin(), again.err.end(), '\n'), 1) << again.err;
}

// Sends a signal while the program is blocked on input that never comes. It must end within two
// seconds with its usual interrupt message and leave no output, also for a hang-up and for a
// batch.
TEST (CommandLine, ASignalEndsTheProgramAtOnceWhateverItWaitsOn)
{
    struct Case
    {
        const char* name;
        int signal;
        juce::StringArray arguments;
    };

    // Standard input that never delivers a byte: the program waits in libsndfile's read, which
    // takes up a read again after a signal.
    const Case cases[] {
        { "Ctrl-C, waiting on a pipe", SIGINT, { "-", "out.wav" } },
        { "kill, waiting on a pipe", SIGTERM, { "-", "out.wav" } },
        { "a closed terminal, waiting on a pipe", SIGHUP, { "-", "out.wav" } },
        { "kill, a batch waiting on a pipe", SIGTERM, { "--type", "flac", "--output-dir", "wet", "-" } },
    };

    for (const auto& c : cases)
    {
        TemporaryFolder folder;
        (folder / "wet").createDirectory();
        const auto before = listFolder (folder.get());
        Launch launch { c.arguments, folder.get() };
        // Leaves the pipe open but silent, so the read neither returns data nor sees an end.
        launch.standardInputNeverDelivers = true;
        RenderProcess process (launch);

        // Sent once a thread waits in read() on the pipe and another in sigwait(): /proc shows the
        // system call each thread is in, its number and first argument ("running" when in none).
        const auto calls = [&]
        {
            // Builds a text such as " [0 0x0] [sigwait]", one bracket per blocked thread. A thread
            // shown as "running" gives just one word, so the second read fails and it is left out.
            std::string found;
            // Passing an error code keeps the iterator from throwing when the process has already
            // gone; the text is then empty and the wait goes on to its deadline.
            std::error_code gone;
            for (const auto& task : std::filesystem::directory_iterator ("/proc/" + std::to_string (process.getPid()) + "/task", gone))
                if (std::string number, argument; std::ifstream (task.path() / "syscall") >> number >> argument)
                    found += " [" + (number == std::to_string (SYS_rt_sigtimedwait) ? "sigwait" : number + " " + argument) + "]";
            return found;
        };
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        // Both threads must be waiting, so the signal meets a settled program and not one still
        // starting. Argument 0x0 is descriptor 0, standard input. The opening bracket in the
        // pattern keeps a short call number from matching the end of a longer one.
        for (auto now = calls(); now.find (" [" + std::to_string (SYS_read) + " 0x0]") == std::string::npos || now.find (" [sigwait]") == std::string::npos; now = calls())
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << c.name << ": never waiting on the pipe; its threads are in" << now;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        // Taken right before the signal, so start-up time does not count towards the two seconds
        // allowed.
        const auto sent = std::chrono::steady_clock::now();
        ::kill (process.getPid(), c.signal);
        const auto run = process.wait (std::chrono::seconds (10));
        const auto took = std::chrono::steady_clock::now() - sent;

        EXPECT_FALSE (run.timedOut) << c.name;
        EXPECT_LT (took, std::chrono::seconds (2)) << c.name;
        // All three signals give 130, so a caller cannot tell from the code which one was sent.
        EXPECT_EQ (run.exitCode, 130) << c.name << ": " << run.err;
        EXPECT_NE (run.err.find ("tarvio-render: error: interrupted"), std::string::npos) << c.name << ": " << run.err;
        EXPECT_EQ (listFolder (folder.get()), before) << c.name;
    }
}
