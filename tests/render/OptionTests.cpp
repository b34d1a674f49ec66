// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "Render.h"
#include "RenderTestSupport.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <cstring>
#include <thread>

using namespace TarvioRender;
using testing_helpers::parameterValue;
using testing_helpers::setParameter;

namespace
{
// Handed to the parser in place of the process's own folder, so the expected paths do not depend
// on where the tests run: in.wav becomes /work/somewhere/in.wav.
const fs::path workingDirectory ("/work/somewhere");

// Runs the parser on the arguments alone, without a program name in front. They pass as UTF-8
// bytes, and nothing is rendered.
ParseResult parse (const juce::StringArray& arguments)
{
    std::vector<std::string> bytes;

    for (const auto& argument : arguments)
        bytes.push_back (argument.toStdString());

    return parseArguments (bytes, workingDirectory);
}

// An empty `part` is found in any text, and a null one is not allowed.
bool contains (const std::string& text, const char* part)
{
    return text.find (part) != std::string::npos;
}

// The five parameters as plain values: the first three as fractions from 0 to 1, the mix in
// percent, the pre-delay in milliseconds. All are floats and are filled by position, so a changed
// order would still compile and must be followed in `valuesOf` and in every braced list.
struct Values
{
    float roomSize, damping, width, mix, predelay;
};

Values valuesOf (TarvioAudioProcessor& processor)
{
    return { parameterValue (processor, ParamIDs::roomSize),
             parameterValue (processor, ParamIDs::damping),
             parameterValue (processor, ParamIDs::width),
             parameterValue (processor, ParamIDs::mix),
             parameterValue (processor, ParamIDs::predelay) };
}

// The state file read as --state FILE reads it, then loaded.
std::string applyStateFile (TarvioAudioProcessor& processor, const fs::path& file)
{
    // Goes through the same two steps as the program: `loadState` reads the file into
    // `options.state`, then `applyState` hands it to the processor. The result is empty on success
    // and the error text otherwise.
    Options options;
    options.stateFile = file;
    const auto error = loadState (options);
    // `options.state` is dereferenced only when loading gave no error.
    return error.empty() ? applyState (processor, *options.state, file) : error;
}

// Compares exactly, without a tolerance, so the expected values must be the very floats the
// parameters hold. One difference does not stop the other four from being reported.
void expectValues (const Values& actual, const Values& expected, const juce::String& context)
{
    EXPECT_EQ (actual.roomSize, expected.roomSize) << context;
    EXPECT_EQ (actual.damping, expected.damping) << context;
    EXPECT_EQ (actual.width, expected.width) << context;
    EXPECT_EQ (actual.mix, expected.mix) << context;
    EXPECT_EQ (actual.predelay, expected.predelay) << context;
}

// The wrapping copyXmlToBinary puts around its text, around any bytes.
juce::MemoryBlock wrapped (const char* text)
{
    // The length leaves out the terminating zero that is written after the text: for the 15 bytes
    // of "<PARAMETERS/>" and half a character, the length says 15 and 16 bytes follow it.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) std::strlen (text));
    out.write (text, std::strlen (text) + 1);
    return out.getMemoryBlock();
}

// Wraps the element with JUCE's own writer, so the cases that should be accepted do not rest on
// the layout spelled out in `wrapped`.
juce::MemoryBlock stateHolding (const juce::XmlElement& xml)
{
    juce::MemoryBlock data;
    juce::AudioProcessor::copyXmlToBinary (xml, data);
    return data;
}
} // namespace

// Follows each value from the command line through `parse` and `applyParameters` to the processor,
// and checks that no other parameter moves with it.
TEST (RenderOptions, EachOptionSetsItsParameterToTheValueItsTextShows)
{
    struct Case
    {
        juce::StringArray arguments;
        const char* id;
        // In the parameter's own range, not in the option's: --room-size 50 gives 0.5, while --mix
        // 50 stays 50.
        float plainValue;
        const char* text; // what the parameter shows, empty where it rounds
    };

    const Case cases[] {
        { { "--room-size", "50" }, ParamIDs::roomSize, 0.5f, "50" },
        { { "--room-size", "0" }, ParamIDs::roomSize, 0.0f, "0" },
        { { "--room-size", "100" }, ParamIDs::roomSize, 1.0f, "100" },
        { { "--damping", "25" }, ParamIDs::damping, 0.25f, "25" },
        { { "--damping=75" }, ParamIDs::damping, 0.75f, "75" },
        { { "--width", "12.5" }, ParamIDs::width, 0.125f, "" },
        { { "--width", "100" }, ParamIDs::width, 1.0f, "100" },
        { { "--mix", "50" }, ParamIDs::mix, 50.0f, "50" },
        { { "--mix", "0" }, ParamIDs::mix, 0.0f, "0" },
        { { "--mix", "100" }, ParamIDs::mix, 100.0f, "100" },
        { { "--predelay", "0" }, ParamIDs::predelay, 0.0f, "0" },
        { { "--predelay", "37" }, ParamIDs::predelay, 37.0f, "37" },
        { { "--predelay=250" }, ParamIDs::predelay, 250.0f, "250" },
        { { "--predelay", "1e2" }, ParamIDs::predelay, 100.0f, "100" },
        // With the unit the plug-in shows; a bare 0.5 is half of one percent, not half.
        { { "--room-size", "50%" }, ParamIDs::roomSize, 0.5f, "50" },
        { { "--mix=75%" }, ParamIDs::mix, 75.0f, "75" },
        { { "--width", "0.5" }, ParamIDs::width, 0.005f, "" },
        { { "--predelay", "20ms" }, ParamIDs::predelay, 20.0f, "20" },
    };

    for (const auto& c : cases)
    {
        // The parser refuses a command line without INPUT and OUTPUT, so each case gets both
        // names; neither file has to exist.
        auto arguments = c.arguments;
        arguments.addArray ({ "in.wav", "out.wav" });
        const auto parsed = parse (arguments);
        const auto context = arguments.joinIntoString (" ");
        ASSERT_TRUE (parsed.ok()) << context << ": " << parsed.error;

        // A new processor for each case, so that no value is left from the case before. Its
        // defaults are read before the options are applied.
        TarvioAudioProcessor processor;
        const auto defaults = valuesOf (processor);
        applyParameters (processor, parsed.options.parameters);

        EXPECT_EQ (parameterValue (processor, c.id), c.plainValue) << context;

        if (juce::String (c.text).isNotEmpty())
        {
            // The parameter's text carries no unit: 50, not 50 %.
            EXPECT_EQ (processor.apvts.getParameter (c.id)->getCurrentValueAsText(), c.text) << context;
        }

        // The other parameters keep their defaults.
        auto expected = defaults;
        // Pairs each id with its field in the expected values, so that the loop below can replace
        // the one this case sets and leave the other four at their defaults.
        const std::pair<const char*, float*> fields[] {
            { ParamIDs::roomSize, &expected.roomSize },
            { ParamIDs::damping, &expected.damping },
            { ParamIDs::width, &expected.width },
            { ParamIDs::mix, &expected.mix },
            { ParamIDs::predelay, &expected.predelay },
        };

        // The ids are compared as text; comparing the bare pointers would not be reliable.
        for (const auto& [id, field] : fields)
            if (juce::String (id) == c.id)
                *field = c.plainValue;

        expectValues (valuesOf (processor), expected, context);
    }
}

// The option table states ranges, defaults and units of its own. This ties them to fixed values
// and to the processor's parameters, so that neither side can change alone.
TEST (RenderOptions, OptionRangesDefaultsAndUnitsAreThoseOfTheParameters)
{
    struct Case
    {
        const char* flag;
        // All but the scale are in the units the user types. The scale is the factor from the
        // parameter's value to the shown one: 100 turns 0.8 into 80 %, and 1 leaves 20 ms as it
        // is.
        double minimum, maximum, defaultValue, shownScale;
        bool wholeNumbers;
        const char* unit;
    };

    // What the plug-in shows: fractions as percentages, the mix in percent, the pre-delay in ms.
    const Case cases[] {
        { "--room-size", 0.0, 100.0, 50.0, 100.0, false, "%" },
        { "--damping", 0.0, 100.0, 40.0, 100.0, false, "%" },
        { "--width", 0.0, 100.0, 80.0, 100.0, false, "%" },
        { "--mix", 0.0, 100.0, 30.0, 1.0, false, "%" },
        { "--predelay", 0.0, 250.0, 20.0, 1.0, true, "ms" },
    };

    TarvioAudioProcessor processor;
    // Must hold before the loop, which uses one index for both tables.
    ASSERT_EQ (parameterOptions().size(), std::size (cases));
    // As many options as parameters: a parameter added to the plug-in without an option for it
    // fails here.
    EXPECT_EQ (parameterOptions().size(), (size_t) processor.getParameters().size());

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& option = parameterOptions()[i];
        const auto& e = cases[i];
        // Stops at the first flag out of order, since the remaining checks would compare different
        // options.
        ASSERT_STREQ (option.flag, e.flag);
        EXPECT_EQ (option.minimum, e.minimum) << option.flag;
        EXPECT_EQ (option.maximum, e.maximum) << option.flag;
        // Needs a tolerance, as 0.4 and 0.8 have no exact float: 0.4f times 100 is about
        // 40.0000006.
        EXPECT_NEAR (option.defaultValue, e.defaultValue, 1.0e-5) << option.flag;
        EXPECT_EQ (option.shownScale, e.shownScale) << option.flag;
        EXPECT_EQ (option.wholeNumbers, e.wholeNumbers) << option.flag;
        EXPECT_EQ (option.unit, e.unit) << option.flag;

        // The scale is the one the parameter's own text shows.
        auto* parameter = processor.apvts.getParameter (option.parameterId);
        // Takes the option's maximum back to the parameter's value, 100 / 100 = 1 for the room
        // size and 250 / 1 = 250 for the pre-delay, then to the 0..1 range that `getText` expects.
        // The text must show the option's maximum again.
        EXPECT_EQ (parameter->getText (parameter->convertTo0to1 ((float) (option.maximum / option.shownScale)), 0), juce::String (option.maximum)) << option.flag;
    }
}

TEST (RenderOptions, LaterOptionsWinAndOptionsMayFollowTheFiles)
{
    // Gives --mix twice, once in each spelling and with a file name between them, and more options
    // after both names.
    const auto parsed = parse ({ "--mix", "10", "in.wav", "--mix=20", "out.flac", "--tail", "1.5", "--block", "64", "--bits", "24", "--overwrite", "-q" });
    ASSERT_TRUE (parsed.ok()) << parsed.error;

    TarvioAudioProcessor processor;
    applyParameters (processor, parsed.options.parameters);
    // The second --mix counts, not the first 10.
    EXPECT_EQ (parameterValue (processor, ParamIDs::mix), 20.0f);

    const auto& options = parsed.options;
    // Two names without --output-dir make one job; the count is asserted before the job is read.
    ASSERT_EQ (parsed.jobs.size(), 1u);
    EXPECT_EQ (parsed.jobs[0].input, workingDirectory / "in.wav");
    EXPECT_EQ (parsed.jobs[0].output, workingDirectory / "out.flac");
    EXPECT_EQ (options.tailSeconds, 1.5);
    EXPECT_EQ (options.blockSize, 64);
    EXPECT_EQ (options.bits, 24);
    EXPECT_TRUE (options.overwrite);
    EXPECT_TRUE (options.quiet);
}

TEST (RenderOptions, FileNamesAreTakenFromTheWorkingFolderAndMayStartWithADashAfterTheEnd)
{
    // After the lone -- everything is a file name, so -in.wav is not taken for an option.
    const auto parsed = parse ({ "--", "-in.wav", "/elsewhere/-out.aiff" });
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    const auto& jobs = parsed.jobs;
    ASSERT_EQ (jobs.size(), 1u);
    EXPECT_EQ (jobs[0].input, "/work/somewhere/-in.wav");
    // An absolute name is kept and not put under the working folder.
    EXPECT_EQ (jobs[0].output, "/elsewhere/-out.aiff");
    // The type comes from the extension, here of the output.
    EXPECT_STREQ (jobs[0].type->name, "aiff");

    // With --impulse there is no input file, so the single name is the output.
    const auto impulse = parse ({ "--impulse", "48000", "ir.WAV" });
    ASSERT_TRUE (impulse.ok()) << impulse.error;
    EXPECT_EQ (impulse.options.impulseRate, 48000);
    const auto& impulseJobs = impulse.jobs;
    ASSERT_EQ (impulseJobs.size(), 1u);
    // An empty input path is what marks a job without an input file.
    EXPECT_EQ (impulseJobs[0].input, fs::path());
    EXPECT_EQ (impulseJobs[0].output, "/work/somewhere/ir.WAV");
    // The extension is matched without regard to case, while the name itself keeps its capitals.
    EXPECT_STREQ (impulseJobs[0].type->name, "wav");
}

TEST (RenderOptions, UnusableCommandLinesAreRefusedWithTheReason)
{
    struct Case
    {
        juce::StringArray arguments;
        // Only a part of the error, so that a case can leave out wording it does not depend on.
        const char* message;
    };

    // Some cases mark a fine line. 1e999 is a number, only too large, so it is out of range,
    // whereas inf and nan are no numbers at all. A unit has to match the option and follow without
    // a space: 50% passes elsewhere, but 50 % does not. Outputs are compared with inputs as full
    // paths after tidying: x/../a.wav is a.wav, and the suffix -x turns a.wav into a-x.wav, the
    // second input. The state file is protected in the same way.
    const Case cases[] {
        { { "--room-size", "100.5", "a.wav", "b.wav" }, "--room-size: 100.5 is out of range 0..100 %" },
        { { "--damping", "-0.1", "a.wav", "b.wav" }, "--damping: -0.1 is out of range 0..100 %" },
        { { "--width", "50 %", "a.wav", "b.wav" }, "--width: takes a number in 0..100 %, not '50 %'" },
        { { "--width", "50ms", "a.wav", "b.wav" }, "--width: takes a number in 0..100 %, not '50ms'" },
        { { "--predelay", "20%", "a.wav", "b.wav" }, "--predelay: takes a whole number in 0..250 ms, not '20%'" },
        { { "--mix", " 50", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "nan", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "-nan", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "inf", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "0x10", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--mix", "%", "a.wav", "b.wav" }, "--mix: takes a number" },
        { { "--predelay", "12.5", "a.wav", "b.wav" }, "--predelay: takes a whole number in 0..250 ms" },
        { { "--predelay", "251", "a.wav", "b.wav" }, "--predelay: 251 is out of range 0..250 ms" },
        { { "--tail", "-1", "a.wav", "b.wav" }, "--tail: -1 is out of range" },
        { { "--tail", "1e999", "a.wav", "b.wav" }, "--tail: 1e999 is out of range" },
        { { "--block", "0", "a.wav", "b.wav" }, "--block: 0 is out of range 1..65536" },
        { { "--block", "65537", "a.wav", "b.wav" }, "--block: 65537 is out of range" },
        { { "--block", "99999999999999999999999", "a.wav", "b.wav" }, "--block: 99999999999999999999999 is out of range" },
        { { "--block", "2.5", "a.wav", "b.wav" }, "--block: takes a whole number" },
        { { "--jobs", "-3", "a.wav", "b.wav" }, "--jobs: -3 is out of range 1..256" },
        { { "--bits", "20", "a.wav", "b.wav" }, "--bits: 20 not in {16,24,32}" },
        { { "--bits", "32", "a.wav", "b.flac" }, "--bits 32 (floating point) needs a .wav or .au output" },
        { { "--bits", "32", "a.wav", "b.aif" }, "--bits 32 (floating point) needs a .wav or .au output" },
        { { "--bits", "16", "a.wav", "b.opus" }, "--bits does not apply to Opus output" },
        { { "--channels", "0", "a.wav", "b.wav" }, "--channels: 0 not in {1,2}" },
        { { "--quality", "101", "a.wav", "b.mp3" }, "--quality: 101 is out of range 0..100 %" },
        { { "--quality", "50", "a.wav", "b.flac" }, "--quality and --bitrate-mode apply to Ogg Vorbis, Opus and MP3 output, not FLAC" },
        { { "--bitrate-mode", "fast", "a.wav", "b.mp3" }, "--bitrate-mode: " },
        { { "--impulse", "999", "b.wav" }, "--impulse: 999 is out of range 1000..1000000 Hz" },
        { { "--impulse", "48000", "--tail", "0", "b.wav" }, "--impulse needs a tail of at least one sample" },
        { { "--impulse", "48000", "a.wav", "b.wav" }, "too many file names: 'b.wav' (--impulse takes only OUTPUT)" },
        { { "--reverb-time", "3", "a.wav", "b.wav" }, "--reverb-time" },
        { { "-x", "a.wav", "b.wav" }, "-x" },
        { { "--quiet=yes", "a.wav", "b.wav" }, "quiet was given" },
        { { "a.wav", "b.wav", "--width" }, "--width" },
        { { "--state", "", "a.wav", "b.wav" }, "--state: needs a name" },
        { { "--output-dir", "", "a.wav" }, "--output-dir: needs a name" },
        { {}, "missing INPUT and OUTPUT" },
        { { "a.wav" }, "missing OUTPUT" },
        { { "a.wav", "b.wav", "c.wav" }, "too many file names: 'c.wav'" },
        { { "a.wav", "" }, "empty file name" },
        { { "a.wav", "b.xyz" }, "unknown output type 'b.xyz'" },
        { { "a.wav", "/" }, "output '/' is a folder: to render into a folder, give --output-dir /" },
        { { "--normalize", "3", "a.wav", "b.wav" }, "--normalize: 3 is out of range -70..0 LUFS" },
        { { "--jobs", "1.5", "a.wav", "b.wav" }, "--jobs: takes a whole number" },
        { { "--type", "wma", "a.wav", "b.wav" }, "--type: takes wav, aiff, au, flac, ogg, opus, mp3, not 'wma'" },
        { { "--preset", "Bathroom", "a.wav", "b.wav" }, "--preset: unknown preset 'Bathroom'" },
        { { "--preset", "largehall", "a.wav", "b.wav" }, "unknown preset 'largehall'; the presets are small-room, vocal-plate, drum-room, medium-hall, large-hall, cathedral, short-slap, ambience" },
        { { "--room", "80", "a.wav", "b.wav" }, "unknown option '--room'; did you mean --room-size?" },
        { { "--mixx=40", "a.wav", "b.wav" }, "unknown option '--mixx'; did you mean --mix?" },
        { { "a.wav", "b.wav", "--overwite" }, "unknown option '--overwite'; did you mean --overwrite?" },
        { { "--predlay", "9", "a.wav", "b.wav" }, "unknown option '--predlay'; did you mean --predelay?" },
        { { "--preset", "", "a.wav", "b.wav" }, "--preset: unknown preset ''" },
        { { "--impulse", "48000", "--output-dir", "wet", "ir.wav" }, "--impulse excludes --output-dir" },
        { { "--output-dir", "wet" }, "missing INPUT" },
        { { "a.wav", "b" }, "unknown output type 'b'" },
        { { "--overwrite", "a.wav", "x/../a.wav" }, "output '/work/somewhere/a.wav' is the input file '/work/somewhere/a.wav'" },
        { { "--suffix", "-x", "--output-dir", ".", "a.wav", "a-x.wav" }, "output '/work/somewhere/a-x.wav' is the input file '/work/somewhere/a-x.wav'" },
        { { "--state", "s.wav", "--output-dir", ".", "s.wav" }, "output '/work/somewhere/s.wav' is the state file '/work/somewhere/s.wav'" },
    };

    for (const auto& c : cases)
    {
        const auto parsed = parse (c.arguments);
        EXPECT_FALSE (parsed.ok()) << c.arguments.joinIntoString (" ");
        EXPECT_TRUE (contains (parsed.error, c.message)) << c.arguments.joinIntoString (" ") << ": " << parsed.error;
        // The reason has to fit on one line, whatever the arguments were.
        EXPECT_FALSE (contains (parsed.error, "\n")) << parsed.error;
    }
}

// Someone who types 0.5 may mean half. The value is still taken as percent, and the warning shows
// what to write instead: 0.3 times 100 gives the suggested 30.
TEST (RenderOptions, APercentageBetweenZeroAndOneIsTakenAsWrittenWithAWarning)
{
    // The warning is for values strictly between 0 and 1, so 0 and 1 themselves give none. The
    // number is printed in its plain form: .9 is shown as 0.9.
    const struct
    {
        juce::StringArray arguments;
        const char* warning; // none for null
    } cases[] {
        { { "--mix", "0.5" }, "--mix 0.5 is half of one percent; for half, write 50" },
        { { "--room-size", "0.3" }, "--room-size 0.3 is 0.3 of one percent; for 30 %, write 30" },
        { { "--damping", "0.25%" }, "--damping 0.25 is 0.25 of one percent; for 25 %, write 25" },
        { { "--width", ".9" }, "--width 0.9 is 0.9 of one percent; for 90 %, write 90" },
        { { "--mix", "1" }, nullptr },
        { { "--width", "0" }, nullptr },
        { { "--room-size", "50" }, nullptr },
        { { "--mix", "99.5" }, nullptr },
        { { "--predelay", "1" }, nullptr }, // milliseconds
    };

    for (const auto& c : cases)
    {
        auto arguments = c.arguments;
        arguments.addArray ({ "a.wav", "b.wav" });
        const auto parsed = parse (arguments);
        ASSERT_TRUE (parsed.ok()) << parsed.error;
        // Compares the whole list, so a second warning would fail as well as a missing one.
        EXPECT_EQ (parsed.warnings, c.warning == nullptr ? std::vector<std::string>() : std::vector<std::string> { c.warning }) << arguments.joinIntoString (" ");
        // The warning does not drop the value: it is still among the parameters to apply.
        EXPECT_EQ (parsed.options.parameters.size(), 1u);
    }
}

// With --output-dir every name is an input, and the output names are made from them.
TEST (RenderOptions, ABatchNamesEachOutputAfterItsInput)
{
    struct Case
    {
        juce::StringArray arguments;
        std::vector<fs::path> outputs;
        const char* type;
    };

    // The folder of the input is dropped, so dry/b.WAV becomes wet/b.WAV with its extension as
    // written. A suffix goes before the extension, and --type replaces the extension. Only the
    // part after the last dot counts as one: one.take.aiff keeps its "one.take".
    const Case cases[] {
        { { "--output-dir", "wet", "a.wav", "dry/b.WAV" }, { "/work/somewhere/wet/a.wav", "/work/somewhere/wet/b.WAV" }, "wav" },
        { { "--suffix", "-verb", "--output-dir", "/out", "take.flac" }, { "/out/take-verb.flac" }, "flac" },
        { { "--type", "ogg", "--suffix", " (hall)", "--output-dir", "/out", "x.aif", "y.mp3" }, { "/out/x (hall).ogg", "/out/y (hall).ogg" }, "ogg" },
        { { "--output-dir", "/out", "one.take.aiff" }, { "/out/one.take.aiff" }, "aiff" },
    };

    for (const auto& c : cases)
    {
        const auto context = c.arguments.joinIntoString (" ");
        const auto parsed = parse (c.arguments);
        ASSERT_TRUE (parsed.ok()) << context << ": " << parsed.error;

        const auto& jobs = parsed.jobs;
        // Asserted first, since the loop reads the expected outputs by the index of the job. The
        // jobs have to come in the order of the inputs.
        ASSERT_EQ (jobs.size(), c.outputs.size()) << context;

        for (size_t i = 0; i < jobs.size(); ++i)
        {
            EXPECT_EQ (jobs[i].output, c.outputs[i]) << context;
            EXPECT_STREQ (jobs[i].type->name, c.type) << context;
        }
    }

    // The default --jobs is one per core.
    EXPECT_EQ (parse ({ "a.wav", "b.wav" }).options.jobs, juce::jlimit (1, mostJobs, (int) std::thread::hardware_concurrency()));
}

TEST (RenderOptions, HelpVersionAndPresetsNeedNoFiles)
{
    // In the second list -h comes before an option that does not exist: help is given, and the
    // unknown option is no error.
    for (const auto& arguments : { juce::StringArray { "--help" }, juce::StringArray { "-h", "--no-such-option" } })
    {
        const auto help = parse (arguments);
        EXPECT_TRUE (help.ok()) << help.error;
        // Only the first line is fixed, and it has to be the very start of the text.
        EXPECT_EQ (help.text.rfind ("Usage: tarvio-render [options] INPUT OUTPUT\n", 0), 0u) << help.text;
    }

    EXPECT_EQ (parse ({ "--version" }).text, "tarvio-render 1.0.0\n");
    EXPECT_EQ (parse ({ "--list-presets" }).text.rfind ("Small Room\n", 0), 0u);
}

// Writes each candidate to a file and loads it as --state would. A refused one must also leave the
// processor as it was.
TEST (RenderState, AcceptsOnlyAStateWhoseRootIsTheParameterTree)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool accepted;
    };

    // The smallest state that shows an effect: a single entry that sets the mix to 80, away from
    // its default of 30.
    juce::XmlElement parameters (parameterStateType);
    auto* entry = parameters.createNewChildElement ("PARAM");
    entry->setAttribute ("id", ParamIDs::mix);
    entry->setAttribute ("value", 80.0);

    // Each tree gets its own copy of the entry, because an XmlElement owns and deletes its
    // children. Apart from the root's name, this tree and the next equal the first.
    juce::XmlElement lowerCase ("parameters");
    lowerCase.addChildElement (new juce::XmlElement (*entry));

    juce::XmlElement otherTree ("SETTINGS");
    otherTree.addChildElement (new juce::XmlElement (*entry));

    // Another plug-in's state bears the same root name, but names none of our parameters.
    juce::XmlElement foreignState (parameterStateType);
    // A matching root name is not enough; at least one entry has to name a known parameter.
    auto* foreignEntry = foreignState.createNewChildElement ("PARAM");
    foreignEntry->setAttribute ("id", "gain");
    foreignEntry->setAttribute ("value", 80.0);

    // The same tree that is accepted in its wrapping, here as bare text without it.
    const auto asText = parameters.toString();

    // The case with the cut character has a valid wrapping and ends in the first two bytes of a
    // three-byte UTF-8 character, so it is the text inside that has to be refused.
    const Case cases[] {
        { "the parameter tree", stateHolding (parameters), true },
        { "the parameter tree in lower case", stateHolding (lowerCase), true },
        { "another tree", stateHolding (otherTree), false },
        { "another plug-in's parameter tree", stateHolding (foreignState), false },
        { "the tree as XML text", juce::MemoryBlock (asText.toRawUTF8(), asText.getNumBytesAsUTF8()), false },
        { "random bytes", juce::MemoryBlock ("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10), false },
        { "the wrapping around text cut inside a character", wrapped ("<PARAMETERS/>\xe2\x82"), false },
        { "an empty file", juce::MemoryBlock(), false },
    };

    render_testing::TemporaryFolder folder;

    for (const auto& c : cases)
    {
        const auto file = folder / "state.bin";
        // Created empty and then appended to, because JUCE's `replaceWithData` deletes the file
        // when it is given no bytes, and the last case needs a file that exists and is empty.
        file.deleteFile();
        ASSERT_TRUE (file.create()) << c.name;
        ASSERT_TRUE (file.appendData (c.bytes.getData(), c.bytes.getSize())) << c.name;

        TarvioAudioProcessor processor;
        const auto defaultMix = parameterValue (processor, ParamIDs::mix);
        const auto loaded = applyStateFile (processor, file.getFullPathName().toStdString());

        EXPECT_EQ (loaded.empty(), c.accepted) << c.name << ": " << loaded;
        // A state that is accepted brings the 80, and one that is refused leaves the default. An
        // error after a partial change would fail here.
        EXPECT_EQ (parameterValue (processor, ParamIDs::mix), c.accepted ? 80.0f : defaultMix) << c.name;

        if (! c.accepted)
        {
            // The same reason for every refused content, whether the wrapping, the text or the
            // tree is at fault.
            EXPECT_TRUE (contains (loaded, "does not hold a Tarvio state")) << c.name;
        }
    }
}

// Takes a state the processor itself saved through the whole path: file, command line, state, then
// options.
TEST (RenderState, OptionsApplyOnTopOfTheSavedState)
{
    render_testing::TemporaryFolder folder;
    const auto stateFile = folder / "saved.state";

    {
        TarvioAudioProcessor saved;
        // All five differ from the defaults, so a value that was not restored cannot pass for a
        // restored one.
        setParameter (saved, ParamIDs::roomSize, 0.9f);
        setParameter (saved, ParamIDs::damping, 0.1f);
        setParameter (saved, ParamIDs::width, 0.3f);
        setParameter (saved, ParamIDs::mix, 60.0f);
        setParameter (saved, ParamIDs::predelay, 100.0f);

        juce::MemoryBlock data;
        saved.getStateInformation (data);
        ASSERT_TRUE (stateFile.replaceWithData (data.getData(), data.getSize()));
    }

    const auto parsed = parse ({ "--state", stateFile.getFullPathName(), "--mix", "20", "--predelay", "5", "a.wav", "b.wav" });
    ASSERT_TRUE (parsed.ok()) << parsed.error;
    EXPECT_EQ (parsed.options.stateFile, stateFile.getFullPathName().toStdString());

    TarvioAudioProcessor processor;
    // The state has to go in before the options: the other way round, its mix of 60 and pre-delay
    // of 100 would overwrite the 20 and 5 from the command line.
    ASSERT_EQ (applyStateFile (processor, parsed.options.stateFile), "");
    applyParameters (processor, parsed.options.parameters);

    // Room size, damping and width come from the state, mix and pre-delay from the options. The
    // comparison is exact, so saving and loading must not change a float at all.
    expectValues (valuesOf (processor), { 0.9f, 0.1f, 0.3f, 20.0f, 5.0f }, "state, then --mix 20 --predelay 5");
}
