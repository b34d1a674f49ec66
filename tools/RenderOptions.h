#pragma once

#include <juce_core/juce_core.h>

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

/** A command-line option that sets one plug-in parameter. The option takes the number the
    parameter's text shows (a percentage for the fractions); the parameter's plain value is
    that number divided by `divisor`.
*/
struct ParameterOption
{
    const char* flag;
    const char* parameterId;
    double minimum;
    double maximum;
    double divisor;
    bool wholeNumbers;
    const char* valueName;
    const char* unit;
    const char* description;
};

/** The parameter options, in the order the plug-in lists its parameters. */
const std::vector<ParameterOption>& parameterOptions();

/** A parameter value given on the command line. */
struct ParameterSetting
{
    juce::String parameterId;
    float plainValue;
};

/** The three output formats, named by the output's extension. */
enum class OutputFormat
{
    wav,
    aiff,
    flac
};

/** The format for an output file name, or nothing for an extension tarvio-render does not write. */
std::optional<OutputFormat> outputFormatFor (const juce::File& file);

/** The sample sizes a format can write: 16 and 24 bits for all of them, 32-bit float for WAV. */
bool formatWritesBits (OutputFormat format, int bits);

/** Everything the command line asks for. */
struct Options
{
    juce::File input; // not set when rendering the impulse response
    juce::File output;
    juce::File stateFile; // not set without --state
    std::vector<ParameterSetting> parameters; // in the order given; a later one wins
    std::optional<double> tailSeconds; // the processor's tail length when not given
    int blockSize = 512;
    std::optional<int> bits; // chosen from the input when not given
    std::optional<int> impulseRate;
    bool overwrite = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;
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

/** A parameter's default, in the units of its option. */
struct OptionDefault
{
    const char* flag;
    double value;
};

/** The text --help prints; the defaults are the plug-in's own. */
juce::String usageText (const std::vector<OptionDefault>& defaults, double defaultTailSeconds);
} // namespace TarvioRender
