#include "RenderOptions.h"

#include "Parameters.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace TarvioRender
{
namespace
{
// Plain decimal notation only: an optional sign, digits with an optional point, an optional
// exponent. No spaces, no hexadecimal, no "nan" or "inf".
bool isDecimalNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    if (*p == '+' || *p == '-')
        ++p;

    int digits = 0;

    while (juce::CharacterFunctions::isDigit (*p))
    {
        ++p;
        ++digits;
    }

    if (*p == '.')
    {
        ++p;

        while (juce::CharacterFunctions::isDigit (*p))
        {
            ++p;
            ++digits;
        }
    }

    if (digits == 0)
        return false;

    if (*p == 'e' || *p == 'E')
    {
        ++p;

        if (*p == '+' || *p == '-')
            ++p;

        if (! juce::CharacterFunctions::isDigit (*p))
            return false;

        while (juce::CharacterFunctions::isDigit (*p))
            ++p;
    }

    return p.isEmpty();
}

// Written in plain decimal notation and finite; std::strtod reads it in the "C" locale.
std::optional<double> parseNumber (const juce::String& text)
{
    if (! isDecimalNumber (text))
        return {};

    errno = 0;
    const auto value = std::strtod (text.toRawUTF8(), nullptr);

    if (errno == ERANGE && std::abs (value) > 1.0)
        return std::numeric_limits<double>::infinity();

    return value;
}

// Whole numbers without a decimal point ("100", not "100.0").
juce::String numberText (double value)
{
    if (value == std::floor (value) && std::abs (value) < 1.0e15)
        return juce::String ((juce::int64) value);

    return juce::String (value);
}

juce::String rangeText (double minimum, double maximum)
{
    return numberText (minimum) + ".." + numberText (maximum);
}

juce::String quoted (const juce::String& text)
{
    return "'" + text + "'";
}

struct NumberRule
{
    double minimum;
    double maximum;
    bool wholeNumbers;
    const char* unit; // after the range in messages, empty for none
};

// Reads an option's value by a rule; returns the value, or sets `error`.
std::optional<double> readValue (const juce::String& flag, const juce::String& text, const NumberRule& rule, juce::String& error)
{
    const auto range = rangeText (rule.minimum, rule.maximum) + (juce::String (rule.unit).isEmpty() ? "" : " " + juce::String (rule.unit));
    const auto value = parseNumber (text);

    if (! value.has_value())
    {
        error = flag + " takes " + (rule.wholeNumbers ? "a whole number" : "a number") + " in " + range + ", not " + quoted (text);
        return {};
    }

    if (! (*value >= rule.minimum && *value <= rule.maximum))
    {
        error = flag + " " + text + " is out of range " + range;
        return {};
    }

    if (rule.wholeNumbers && *value != std::floor (*value))
    {
        error = flag + " takes a whole number in " + range + ", not " + quoted (text);
        return {};
    }

    return value;
}

const ParameterOption* findParameterOption (const juce::String& flag)
{
    for (const auto& option : parameterOptions())
        if (flag == option.flag)
            return &option;

    return nullptr;
}
} // namespace

const std::vector<ParameterOption>& parameterOptions()
{
    static const std::vector<ParameterOption> options {
        { "--room-size", ParamIDs::roomSize, 0.0, 100.0, 100.0, false, "PERCENT", "%", "room size" },
        { "--damping", ParamIDs::damping, 0.0, 100.0, 100.0, false, "PERCENT", "%", "damping of the high frequencies" },
        { "--width", ParamIDs::width, 0.0, 100.0, 100.0, false, "PERCENT", "%", "stereo width of the reverb" },
        { "--mix", ParamIDs::mix, 0.0, 100.0, 1.0, false, "PERCENT", "%", "share of the reverb in the output" },
        { "--predelay", ParamIDs::predelay, 0.0, 250.0, 1.0, true, "MS", "ms", "delay before the reverb, whole milliseconds" },
    };

    return options;
}

std::optional<OutputFormat> outputFormatFor (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();

    if (extension == ".wav")
        return OutputFormat::wav;

    if (extension == ".aif" || extension == ".aiff")
        return OutputFormat::aiff;

    if (extension == ".flac")
        return OutputFormat::flac;

    return {};
}

bool formatWritesBits (OutputFormat format, int bits)
{
    return bits == 16 || bits == 24 || (bits == 32 && format == OutputFormat::wav);
}

ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParseResult result;
    auto& options = result.options;
    juce::StringArray operands;
    bool optionsEnded = false;

    const auto fail = [&result] (const juce::String& message)
    {
        result.error = message;
        return result;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto argument = arguments[i];

        if (optionsEnded || ! argument.startsWithChar ('-') || argument == "-")
        {
            operands.add (argument);
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name value" and "--name=value" alike.
        const auto hasInlineValue = argument.startsWith ("--") && argument.containsChar ('=');
        const auto flag = hasInlineValue ? argument.upToFirstOccurrenceOf ("=", false, false) : argument;
        std::optional<juce::String> value;

        if (hasInlineValue)
            value = argument.fromFirstOccurrenceOf ("=", false, false);

        const auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (value.has_value())
                return value;

            if (i + 1 < arguments.size())
                return arguments[++i];

            return {};
        };

        if (flag == "--help" || flag == "-h" || flag == "--version" || flag == "--overwrite" || flag == "--quiet" || flag == "-q")
        {
            if (value.has_value())
                return fail (flag + " takes no value");

            if (flag == "--help" || flag == "-h")
            {
                options.showHelp = true;
                return result;
            }

            if (flag == "--version")
            {
                options.showVersion = true;
                return result;
            }

            if (flag == "--overwrite")
                options.overwrite = true;
            else
                options.quiet = true;

            continue;
        }

        const auto* parameterOption = findParameterOption (flag);
        const auto takesValue = parameterOption != nullptr || flag == "--state" || flag == "--tail" || flag == "--block"
                                || flag == "--bits" || flag == "--impulse";

        if (! takesValue)
            return fail ("unknown option " + quoted (flag) + " (see --help)");

        const auto text = takeValue();

        if (! text.has_value())
            return fail (flag + " needs a value (see --help)");

        juce::String error;

        if (parameterOption != nullptr)
        {
            const auto number = readValue (flag, *text, { parameterOption->minimum, parameterOption->maximum, parameterOption->wholeNumbers, parameterOption->unit }, error);

            if (! number.has_value())
                return fail (error);

            options.parameters.push_back ({ parameterOption->parameterId, (float) (*number / parameterOption->divisor) });
        }
        else if (flag == "--state")
        {
            if (text->isEmpty())
                return fail ("--state needs a file name");

            options.stateFile = workingDirectory.getChildFile (*text);
        }
        else if (flag == "--tail")
        {
            const auto number = readValue (flag, *text, { 0.0, longestTail, false, "s" }, error);

            if (! number.has_value())
                return fail (error);

            options.tailSeconds = *number;
        }
        else if (flag == "--block")
        {
            const auto number = readValue (flag, *text, { 1.0, (double) largestBlock, true, "samples" }, error);

            if (! number.has_value())
                return fail (error);

            options.blockSize = (int) *number;
        }
        else if (flag == "--bits")
        {
            const auto number = parseNumber (*text);

            if (! number.has_value() || (*number != 16.0 && *number != 24.0 && *number != 32.0))
                return fail ("--bits takes 16, 24 or 32, not " + quoted (*text));

            options.bits = (int) *number;
        }
        else if (flag == "--impulse")
        {
            const auto number = readValue (flag, *text, { (double) lowestSampleRate, (double) highestSampleRate, true, "Hz" }, error);

            if (! number.has_value())
                return fail (error);

            options.impulseRate = (int) *number;
        }
    }

    const auto impulse = options.impulseRate.has_value();
    const auto wanted = impulse ? 1 : 2;

    if (operands.size() < wanted)
        return fail (impulse ? "missing OUTPUT (see --help)"
                             : (operands.isEmpty() ? "missing INPUT and OUTPUT (see --help)" : "missing OUTPUT (see --help)"));

    if (operands.size() > wanted)
        return fail ("too many file names: " + quoted (operands[wanted]) + (impulse ? " (--impulse takes only OUTPUT)" : ""));

    if (operands.contains ({}))
        return fail ("empty file name");

    if (! impulse)
        options.input = workingDirectory.getChildFile (operands[0]);

    options.output = workingDirectory.getChildFile (operands[wanted - 1]);

    const auto format = outputFormatFor (options.output);

    if (! format.has_value())
        return fail ("unknown output type " + quoted (options.output.getFileName()) + ": use .wav, .aif, .aiff or .flac");

    if (options.bits.has_value() && ! formatWritesBits (*format, *options.bits))
        return fail ("--bits 32 (floating point) needs a .wav output");

    if (impulse && options.tailSeconds.has_value() && std::llround (*options.tailSeconds * *options.impulseRate) < 1)
        return fail ("--impulse needs a tail of at least one sample (--tail)");

    return result;
}

juce::String usageText (const std::vector<OptionDefault>& defaults, double defaultTailSeconds)
{
    const auto defaultFor = [&defaults] (const char* flag)
    {
        for (const auto& d : defaults)
            if (juce::String (d.flag) == flag)
                return " (default " + numberText (d.value) + ")";

        return juce::String();
    };

    juce::String text;
    text << "Usage: tarvio-render [options] INPUT OUTPUT\n"
         << "       tarvio-render [options] --impulse RATE OUTPUT\n"
         << "\n"
         << "Runs the Tarvio reverb over a WAV, AIFF or FLAC file, mono or stereo, and writes\n"
         << "the stereo result. OUTPUT's extension picks its format: .wav, .aif/.aiff or .flac.\n"
         << "OUTPUT appears only once it is complete.\n"
         << "\n"
         << "Sound (the plug-in's defaults, or the --state file's values when not given):\n";

    for (const auto& option : parameterOptions())
    {
        const auto head = juce::String ("  ") + option.flag + " " + option.valueName;
        text << head.paddedRight (' ', 24) << option.description << ", "
             << rangeText (option.minimum, option.maximum) << " " << option.unit << defaultFor (option.flag) << "\n";
    }

    text << "  --state FILE          start from a state saved by the application; the options\n"
         << "                        above apply on top of it\n"
         << "\n"
         << "Rendering:\n"
         << "  --tail SECONDS        reverb tail after the input's end, 0.." << numberText (longestTail)
         << " (default " << numberText (defaultTailSeconds) << ")\n"
         << "  --block N             block size in samples, 1.." << largestBlock << " (default 512)\n"
         << "  --bits 16|24|32       output sample size; 32 is floating point, .wav only\n"
         << "                        (default: as the input, 32 for --impulse; 24 where 32\n"
         << "                        cannot be written)\n"
         << "  --impulse RATE        render the impulse response at RATE Hz instead of a file:\n"
         << "                        a unit impulse, stereo, as long as the tail\n"
         << "  --overwrite           replace OUTPUT if it exists\n"
         << "  -q, --quiet           print nothing but errors\n"
         << "  -h, --help            show this text\n"
         << "  --version             show the version\n"
         << "\n"
         << "Exit status: 0 done, 1 file error, 2 usage error, 130 interrupted.\n";

    return text;
}
} // namespace TarvioRender
