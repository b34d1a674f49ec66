// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderOptions.h"

#include "FactoryPresets.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <set>
#include <thread>

namespace TarvioRender
{
namespace
{
// Whole numbers without a decimal point ("100", not "100.0").
juce::String numberText (double value)
{
    if (value == std::floor (value) && std::abs (value) < 1.0e15)
        return juce::String ((juce::int64) value);

    return juce::String (value);
}

juce::String inQuotes (const juce::String& text)
{
    return "'" + text + "'";
}

struct NumberRule
{
    double minimum;
    double maximum;
    bool wholeNumbers;
    juce::String unit; // after the range in messages, empty for none
};

juce::String rangeText (const NumberRule& rule)
{
    return numberText (rule.minimum) + ".." + numberText (rule.maximum) + (rule.unit.isEmpty() ? "" : " " + rule.unit);
}

// A number in plain decimal notation, read in the "C" locale: no spaces, no hexadecimal, no
// "nan" or "inf". Throws the option's message for anything else or a value out of range.
double readValue (const std::string& flag, const std::string& text, const NumberRule& rule)
{
    const auto range = rangeText (rule);
    const auto* begin = text.data() + (text.rfind ('+', 0) == 0 ? 1 : 0);
    const auto* end = text.data() + text.size();
    double value = 0.0;
    const auto [stop, status] = std::from_chars (begin, end, value, std::chars_format::general);
    const auto isNumber = begin != end && stop == end && (std::isdigit ((unsigned char) *begin) || *begin == '-' || *begin == '.');

    if (isNumber && status == std::errc::result_out_of_range)
        throw CLI::ValidationError (flag + " " + text + " is out of range " + range.toStdString());

    if (! isNumber || status != std::errc() || ! std::isfinite (value))
        throw CLI::ValidationError (flag + " takes " + (rule.wholeNumbers ? "a whole number" : "a number") + " in " + range.toStdString() + ", not '" + text + "'");

    if (! (value >= rule.minimum && value <= rule.maximum))
        throw CLI::ValidationError (flag + " " + text + " is out of range " + range.toStdString());

    if (rule.wholeNumbers && value != std::floor (value))
        throw CLI::ValidationError (flag + " takes a whole number in " + range.toStdString() + ", not '" + text + "'");

    return value;
}

juce::String typeNames()
{
    juce::StringArray names;

    for (const auto& type : fileTypes())
        names.add (type.name);

    return names.joinIntoString (", ");
}

juce::String pipeTypeNames()
{
    juce::StringArray names;

    for (const auto& type : fileTypes())
        if (type.writesToPipe)
            names.add (type.name);

    return names.joinIntoString (", ");
}

// CLI11's own messages, in the words of the rest of the program.
juce::String explain (const CLI::ParseError& error)
{
    const auto text = juce::String (error.what());

    if (dynamic_cast<const CLI::ValidationError*> (&error) != nullptr)
        return text;

    if (text.contains ("disallowed flag override"))
        return "--" + text.upToFirstOccurrenceOf (" ", false, false).trimCharactersAtStart ("-") + " takes no value";

    if (text.contains ("required") && text.contains ("missing"))
        return text.upToFirstOccurrenceOf (":", false, false) + " needs a value (see --help)";

    return text.upToFirstOccurrenceOf ("\n", false, false);
}

// The options, described once: parsing, --help and the values all come from this.
struct CommandLine
{
    CLI::App app { "tarvio-render" };
    std::vector<std::string> files;
    std::map<std::string, std::string> values; // by flag, for options with a value
    std::map<std::string, bool> flags;

    CLI::Option* addValue (const std::string& names, const std::string& valueName, const std::string& description, const std::string& group)
    {
        auto* option = app.add_option (names, description)->type_name (valueName)->group (group)->multi_option_policy (CLI::MultiOptionPolicy::TakeLast);
        const auto key = option->get_name();
        option->each ([this, key] (const std::string& value)
                      { values[key] = value; });
        return option;
    }

    CLI::Option* addFlag (const std::string& names, const std::string& description, const std::string& group)
    {
        auto* option = app.add_flag (names, description)->group (group)->disable_flag_override();
        return option;
    }

    std::optional<std::string> value (const std::string& flag) const
    {
        if (const auto found = values.find (flag); found != values.end())
            return found->second;

        return {};
    }

    bool isSet (const std::string& flag) const
    {
        return app.get_option (flag)->count() > 0;
    }

    CommandLine (juce::AudioProcessorValueTreeState& parameters)
    {
        app.set_help_flag();
        app.allow_extras();

        for (const auto& option : parameterOptions())
        {
            const auto range = rangeOf (*parameters.getParameter (option.parameterId));
            addValue (option.flag, option.valueName, (juce::String (option.description) + ", " + rangeText ({ range.minimum, range.maximum, false, range.unit }) + " (default " + numberText (range.defaultValue) + ")").toStdString(), "Sound");
        }

        addValue ("--preset", "NAME", "start from a factory preset (see --list-presets); it sets the room size, damping, width and pre-delay, and leaves the mix", "Sound");
        addValue ("--state", "FILE", "start from a state saved by the application; --preset and the options above apply on top of it", "Sound");
        addValue ("--tail", "SECONDS", "reverb tail after the input's end in seconds, 0.." + numberText (longestTail).toStdString() + " (default TAIL, the plug-in's own)", "Rendering");
        addValue ("--normalize", "LUFS", "scale the result to this integrated loudness (EBU R128), " + numberText (quietestTarget).toStdString() + ".." + numberText (loudestTarget).toStdString() + ", measured on the whole output with its tail", "Rendering");
        addValue ("--impulse", "RATE", "render the impulse response at RATE Hz instead of a file: a unit impulse, stereo, as long as the tail", "Rendering");
        addValue ("--block", "N", "block size in samples, 1.." + std::to_string (largestBlock) + " (default 512)", "Rendering");
        addValue ("--jobs", "N", "render that many files at once, each on its own processor (default: the number of cores)", "Rendering");
        addValue ("--type", "TYPE", "output format: " + typeNames().toStdString() + " (default: from OUTPUT's extension, or the input's with --output-dir)", "Output");
        addValue ("--bits", "16|24|32", "output sample size; 32 is floating point, WAV and AU only; not for Ogg, Opus and MP3 (default: as the input, 32 for --impulse; 24 where 32 cannot be written)", "Output");
        addFlag ("--no-dither", "round 16-bit output without dither (default: TPDF dither, as sox does)", "Output");
        addValue ("--output-dir", "DIR", "render every INPUT into DIR, as DIR/NAME SUFFIX.EXT: the input's name and extension, or the --type's extension", "Output");
        addValue ("--suffix", "TEXT", "added to each name in --output-dir (default none)", "Output");
        addFlag ("--overwrite", "replace existing output files", "Output");
        addFlag ("-q,--quiet", "print nothing but errors", "Output");
        addFlag ("--list-presets", "list the factory presets' names, one a line", "Information");
        addFlag ("-h,--help", "show this text", "Information");
        addFlag ("--version", "show the version", "Information");
        app.add_option ("files", files)->group ("");
    }
};

bool asksFor (const juce::StringArray& arguments, std::initializer_list<const char*> flags)
{
    for (const auto& argument : arguments)
    {
        if (argument == "--")
            return false;

        for (const auto* flag : flags)
            if (argument == flag)
                return true;
    }

    return false;
}

ParseResult fail (const juce::String& message)
{
    ParseResult result;
    result.error = message;
    return result;
}
} // namespace

const std::vector<ParameterOption>& parameterOptions()
{
    static const std::vector<ParameterOption> options {
        { "--room-size", ParamIDs::roomSize, "PERCENT", "room size" },
        { "--damping", ParamIDs::damping, "PERCENT", "damping of the high frequencies" },
        { "--width", ParamIDs::width, "PERCENT", "stereo width of the reverb" },
        { "--mix", ParamIDs::mix, "PERCENT", "share of the reverb in the output" },
        { "--predelay", ParamIDs::predelay, "MS", "delay before the reverb" },
    };

    return options;
}

ParameterRange rangeOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();

    // The number the parameter's text shows at the top of its range ("100" for a fraction
    // shown as a percentage).
    const auto shownMaximum = parameter.getText (1.0f, 0).getDoubleValue();
    const auto divisor = shownMaximum / (double) range.end;

    return { (double) range.start * divisor,
             shownMaximum,
             (double) range.convertFrom0to1 (parameter.getDefaultValue()) * divisor,
             divisor,
             range.interval == 1.0f,
             parameter.getLabel() };
}

ParseResult parseArguments (const juce::StringArray& arguments, const juce::File& workingDirectory)
{
    ParseResult result;
    auto& options = result.options;
    options.workingDirectory = workingDirectory;

    if (asksFor (arguments, { "-h", "--help" }))
    {
        options.showHelp = true;
        return result;
    }

    if (asksFor (arguments, { "--version" }))
    {
        options.showVersion = true;
        return result;
    }

    if (asksFor (arguments, { "--list-presets" }))
    {
        options.listPresets = true;
        return result;
    }

    TarvioAudioProcessor processor;
    CommandLine commandLine (processor.apvts);

    try
    {
        std::vector<std::string> reversed;

        for (int i = arguments.size(); --i >= 0;)
            reversed.push_back (arguments[i].toStdString());

        commandLine.app.parse (reversed);

        for (const auto& extra : commandLine.app.remaining())
            if (extra != "--")
                return fail ("unknown option " + inQuotes (juce::String (extra)) + " (see --help)");

        for (const auto& option : parameterOptions())
        {
            if (const auto text = commandLine.value (option.flag))
            {
                const auto range = rangeOf (*processor.apvts.getParameter (option.parameterId));
                const auto value = readValue (option.flag, *text, { range.minimum, range.maximum, range.wholeNumbers, range.unit });
                options.parameters.push_back ({ option.parameterId, (float) (value / range.divisor) });
            }
        }

        if (const auto text = commandLine.value ("--tail"))
            options.tailSeconds = readValue ("--tail", *text, { 0.0, longestTail, false, "s" });

        if (const auto text = commandLine.value ("--block"))
            options.blockSize = (int) readValue ("--block", *text, { 1.0, (double) largestBlock, true, "samples" });

        if (const auto text = commandLine.value ("--impulse"))
            options.impulseRate = (int) readValue ("--impulse", *text, { (double) lowestSampleRate, (double) highestSampleRate, true, "Hz" });

        if (const auto text = commandLine.value ("--normalize"))
            options.normalizeLufs = readValue ("--normalize", *text, { quietestTarget, loudestTarget, false, "LUFS" });

        options.jobs = juce::jlimit (1, mostJobs, (int) std::thread::hardware_concurrency());

        if (const auto text = commandLine.value ("--jobs"))
            options.jobs = (int) readValue ("--jobs", *text, { 1.0, (double) mostJobs, true, "" });

        if (const auto text = commandLine.value ("--bits"))
        {
            if (*text != "16" && *text != "24" && *text != "32")
                return fail ("--bits takes 16, 24 or 32, not " + inQuotes (*text));

            options.bits = std::stoi (*text);
        }
    }
    catch (const CLI::ParseError& error)
    {
        return fail (explain (error));
    }

    if (const auto text = commandLine.value ("--state"))
    {
        if (text->empty())
            return fail ("--state needs a file name");

        options.stateFile = workingDirectory.getChildFile (*text);
    }

    if (const auto text = commandLine.value ("--preset"))
    {
        if (FactoryPresets::find (*text) == nullptr)
            return fail ("unknown preset " + inQuotes (*text) + " (see --list-presets)");

        options.preset = *text;
    }

    if (const auto text = commandLine.value ("--type"))
    {
        options.type = fileTypeNamed (*text);

        if (options.type == nullptr)
            return fail ("--type takes " + typeNames() + ", not " + inQuotes (*text));
    }

    if (const auto text = commandLine.value ("--output-dir"))
    {
        if (text->empty())
            return fail ("--output-dir needs a folder name");

        options.outputDirectory = workingDirectory.getChildFile (*text);
    }

    if (const auto text = commandLine.value ("--suffix"))
        options.suffix = *text;

    options.dither = ! commandLine.isSet ("--no-dither");
    options.overwrite = commandLine.isSet ("--overwrite");
    options.quiet = commandLine.isSet ("--quiet");

    // The files.
    juce::StringArray files;

    for (const auto& file : commandLine.files)
        files.add (file);

    if (files.contains ({}))
        return fail ("empty file name");

    const auto impulse = options.impulseRate.has_value();
    const auto batch = options.outputDirectory != juce::File();

    if (batch)
    {
        if (impulse)
            return fail ("--impulse writes one OUTPUT, not --output-dir");

        if (files.isEmpty())
            return fail ("missing INPUT (see --help)");

        if (files.contains (pipeName) && files.size() > 1)
            return fail ("standard input ('-') can only be rendered alone");

        options.inputs = files;
    }
    else
    {
        const auto wanted = impulse ? 1 : 2;

        if (files.size() < wanted)
            return fail (impulse || ! files.isEmpty() ? "missing OUTPUT (see --help)" : "missing INPUT and OUTPUT (see --help)");

        if (files.size() > wanted)
            return fail ("too many file names: " + inQuotes (files[wanted]) + (impulse ? " (--impulse takes only OUTPUT)" : " (use --output-dir DIR for many inputs)"));

        if (! impulse)
            options.inputs.add (files[0]);

        options.output = files[wanted - 1];
    }

    if (options.suffix.isNotEmpty() && ! batch)
        return fail ("--suffix needs --output-dir");

    if (impulse && options.tailSeconds.has_value() && std::llround (*options.tailSeconds * *options.impulseRate) < 1)
        return fail ("--impulse needs a tail of at least one sample (--tail)");

    juce::String error;
    jobsFor (options, error);

    if (error.isNotEmpty())
        return fail (error);

    return result;
}

std::vector<Job> jobsFor (const Options& options, juce::String& error)
{
    std::vector<Job> jobs;

    const auto checkBits = [&options, &error] (const FileTypeInfo& type)
    {
        if (! options.bits.has_value() || typeWritesBits (type.type, *options.bits))
            return true;

        error = type.lossy ? "--bits does not apply to " + juce::String (type.title) + " output, which is compressed from floating point"
                           : (*options.bits == 32 ? "--bits 32 (floating point) needs a .wav or .au output"
                                                  : "--bits " + juce::String (*options.bits) + " cannot be written as " + type.title);
        return false;
    };

    if (options.outputDirectory == juce::File())
    {
        Job job;

        if (options.impulseRate.has_value())
            job.inputName = "the impulse";
        else if (options.inputs[0] == pipeName)
        {
            job.inputName = "standard input";
            job.inputFromPipe = true;
        }
        else
        {
            job.input = options.workingDirectory.getChildFile (options.inputs[0]);
            job.inputName = "input " + inQuotes (job.input.getFullPathName());
        }

        if (options.output == pipeName)
        {
            job.outputToPipe = true;
            job.type = options.type;

            if (job.type == nullptr)
            {
                error = "writing to standard output ('-') needs --type (" + pipeTypeNames() + ")";
                return {};
            }

            if (! job.type->writesToPipe)
            {
                error = juce::String (job.type->title) + " cannot be written to a pipe, as its header is written last; to standard output, write "
                        + pipeTypeNames();
                return {};
            }
        }
        else
        {
            job.output = options.workingDirectory.getChildFile (options.output);
            job.type = options.type != nullptr ? options.type : fileTypeFor (job.output);

            if (job.type == nullptr)
            {
                error = "unknown output type " + inQuotes (job.output.getFileName()) + ": use .wav, .aif, .aiff, .au, .flac, .ogg, .opus or .mp3, or give --type";
                return {};
            }
        }

        if (! checkBits (*job.type))
            return {};

        jobs.push_back (job);
        return jobs;
    }

    std::map<juce::String, juce::String> claimed; // output path -> input

    for (const auto& name : options.inputs)
    {
        Job job;

        if (name == pipeName)
        {
            job.inputName = "standard input";
            job.inputFromPipe = true;
        }
        else
        {
            job.input = options.workingDirectory.getChildFile (name);
            job.inputName = "input " + inQuotes (job.input.getFullPathName());
        }

        const auto base = job.inputFromPipe ? juce::String ("stdin") : job.input.getFileNameWithoutExtension();
        const auto extension = job.inputFromPipe ? juce::String() : job.input.getFileExtension();
        job.type = options.type != nullptr ? options.type : fileTypeFor (job.input);

        if (job.type == nullptr)
        {
            error = "cannot tell which format to write " + inQuotes (name) + " as: its extension is not one tarvio-render writes (give --type)";
            return {};
        }

        job.output = options.outputDirectory.getChildFile (base + options.suffix + (options.type != nullptr ? "." + juce::String (options.type->name) : extension));

        if (! checkBits (*job.type))
            return {};

        const auto path = job.output.getFullPathName();

        if (const auto other = claimed.find (path); other != claimed.end())
        {
            error = "inputs " + inQuotes (other->second) + " and " + inQuotes (name) + " would both be written to " + inQuotes (path) + " (use --suffix or rename one)";
            return {};
        }

        claimed[path] = name;
        jobs.push_back (job);
    }

    return jobs;
}

juce::String usageText (juce::AudioProcessorValueTreeState& parameters, double defaultTailSeconds)
{
    CommandLine commandLine (parameters);
    juce::String text;

    text << "Usage: tarvio-render [options] INPUT OUTPUT\n"
         << "  or:  tarvio-render [options] INPUT... --output-dir DIR\n"
         << "  or:  tarvio-render [options] --impulse RATE OUTPUT\n"
         << "Runs the Tarvio reverb over audio files, mono or stereo, and writes the stereo result.\n"
         << "\n"
         << "Reads WAV (also RF64 and W64), AIFF, AU, FLAC, Ogg Vorbis, Opus and MP3. OUTPUT's\n"
         << "extension (or --type) picks its format: .wav (RF64 past 4 GiB), .aif/.aiff, .au,\n"
         << ".flac, .ogg (Vorbis), .opus or .mp3. Opus takes 8, 12, 16, 24 or 48 kHz only.\n"
         << "An output file appears only once it is complete; an existing one is replaced only\n"
         << "with --overwrite.\n";

    std::vector<std::string> groups;

    for (const auto* option : commandLine.app.get_options())
        if (! option->get_group().empty() && std::find (groups.begin(), groups.end(), option->get_group()) == groups.end())
            groups.push_back (option->get_group());

    for (const auto& group : groups)
    {
        text << "\n"
             << group << ":\n";

        for (const auto* option : commandLine.app.get_options())
        {
            if (option->get_group() != group)
                continue;

            auto names = juce::String (option->get_name (false, true)).replace (",", ", ");

            if (option->get_type_size() != 0)
                names << " " << option->get_type_name();

            const auto head = ("  " + names).paddedRight (' ', 24);
            auto description = juce::String (option->get_description()).replace ("TAIL", numberText (defaultTailSeconds));

            // Wrapped at 80 columns, continued under the description.
            juce::StringArray words;
            words.addTokens (description, " ", {});
            juce::String line = head.length() > 24 ? head + "\n" + juce::String::repeatedString (" ", 24) : head;
            auto width = 24;

            for (const auto& word : words)
            {
                if (width + word.length() > 80 && width > 24)
                {
                    text << line.trimEnd() << "\n";
                    line = juce::String::repeatedString (" ", 24);
                    width = 24;
                }

                line << word << " ";
                width += word.length() + 1;
            }

            text << line.trimEnd() << "\n";
        }
    }

    text << "\n"
         << "Pipes:\n"
         << "  '-' as INPUT reads standard input: WAV, AIFF, AU, W64, Ogg Vorbis or Opus (not\n"
         << "  FLAC, which libsndfile cannot follow on a pipe, nor MP3, whose exact length needs\n"
         << "  a file). '-' as OUTPUT writes\n"
         << "  standard output and needs --type: " << pipeTypeNames() << " (not WAV, AIFF or MP3,\n"
         << "  whose headers are written last). Only files are written through a temporary.\n"
         << "\n"
         << "Examples:\n"
         << "  tarvio-render --preset large-hall --mix 40 vocals.wav vocals-hall.wav\n"
         << "  tarvio-render --normalize -16 --suffix -verb --output-dir wet/ dry/*.flac\n"
         << "  sox in.wav -t wav - | tarvio-render --type flac - - > out.flac\n"
         << "\n"
         << "Exit status:\n"
         << "  0 done, 1 file error (in a batch: some file failed), 2 usage error, 130 interrupted.\n";

    return text;
}
} // namespace TarvioRender
