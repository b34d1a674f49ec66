// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AudioFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <vector>

/** The command line of tarvio-render: what it accepts, and what it means. */
namespace TarvioRender
{
/** The exit status of tarvio-render. */
enum ExitCode
{
    success = 0,
    fileError = 1,
    usageError = 2,
    interrupted = 130
};

/** The sample rates tarvio-render works at, in Hz. Below the lowest the reverb's shortest
    filter has no length left; above the highest its filter lengths overflow. */
inline constexpr int lowestSampleRate = 1000;
inline constexpr int highestSampleRate = 768000;

/** The longest tail tarvio-render renders, in seconds. */
inline constexpr double longestTail = 3600.0;

/** The largest block size, in samples. */
inline constexpr int largestBlock = 65536;

/** The most files rendered at once. */
inline constexpr int mostJobs = 256;

/** The loudness --normalize takes, in LUFS. */
inline constexpr double quietestTarget = -70.0;
inline constexpr double loudestTarget = 0.0;

/** A command-line option that sets one plug-in parameter. Its range, default and unit are the
    parameter's own; the option takes the number the parameter's text shows. */
struct ParameterOption
{
    const char* flag;
    const char* parameterId;
    const char* valueName;
    const char* description;
};

/** The parameter options, in the order the plug-in lists its parameters. */
const std::vector<ParameterOption>& parameterOptions();

/** A parameter as its option sees it: in the numbers its text shows (percent for fractions). */
struct ParameterRange
{
    double minimum;
    double maximum;
    double defaultValue;
    double divisor; // the parameter's plain value is the option's number divided by this
    bool wholeNumbers;
    juce::String unit;
};

/** The option's view of a parameter of the processor's layout. */
ParameterRange rangeOf (const juce::RangedAudioParameter& parameter);

/** A parameter value given on the command line. */
struct ParameterSetting
{
    juce::String parameterId;
    float plainValue;
};

/** Standard input or output, as "-" names them. */
inline const juce::String pipeName ("-");

/** Everything the command line asks for. */
struct Options
{
    juce::StringArray inputs; // as given, relative to the working folder; "-" for standard input
    juce::String output; // as given; "-" for standard output; empty with --output-dir
    juce::File workingDirectory;
    juce::File outputDirectory; // set with --output-dir
    juce::String suffix; // added to each name in --output-dir
    const FileTypeInfo* type = nullptr; // --type; otherwise from the output's extension
    juce::File stateFile; // not set without --state
    juce::String preset; // empty without --preset
    std::vector<ParameterSetting> parameters; // the last of each option wins
    std::optional<double> tailSeconds; // the processor's tail length when not given
    int blockSize = 512;
    std::optional<int> bits; // chosen from the input when not given
    std::optional<int> impulseRate;
    std::optional<double> normalizeLufs;
    bool dither = true;
    int jobs = 1;
    bool overwrite = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;
    bool listPresets = false;
};

/** Parsed options, or the reason the command line is not usable. */
struct ParseResult
{
    Options options;
    juce::String error; // one line; empty when the arguments are usable

    bool ok() const
    {
        return error.isEmpty();
    }
};

/** Reads the arguments (without the program name). Relative paths are taken from `workingDirectory`. */
ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory);

/** The text --help prints, with the defaults of the processor's parameters. */
juce::String usageText (juce::AudioProcessorValueTreeState& parameters, double defaultTailSeconds);

/** One rendering a command line asks for: a source (a file, standard input, or the unit impulse)
    and where its result goes. */
struct Job
{
    juce::String inputName; // as shown in messages: "input 'x.wav'", or "standard input"
    juce::File input; // not set for standard input and the impulse
    bool inputFromPipe = false;
    juce::File output; // not set for standard output
    bool outputToPipe = false;
    const FileTypeInfo* type = nullptr;
};

/** The renderings of a parsed command line; with --output-dir, one for every input. Fails with
    a usage error for an output name that says no format, or for two inputs that would be
    written to one name. */
std::vector<Job> jobsFor (const Options& options, juce::String& error);
} // namespace TarvioRender
