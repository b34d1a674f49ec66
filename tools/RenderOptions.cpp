// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include "VersionCompat.h"
#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"

#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <charconv>
#include <cmath>
#include <map>
#include <numeric>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// Seventeen significant digits are enough for a double to read back unchanged, which matters
// because `number` hands this text on to CLI11 for conversion. Whole values print without a point,
// so 50.0 gives "50" and still converts to an int option.
std::string numberText (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.17g", value);
    return text;
}

// With a unit this gives "0..100 %", without one "1..256" and no trailing space.
std::string rangeText (double minimum, double maximum, const std::string& unit)
{
    return numberText (minimum) + ".." + numberText (maximum) + (unit.empty() ? "" : " " + unit);
}

// A number in plain decimal notation, read in the "C" locale (no spaces, hexadecimal, "nan" or
// "inf"), with the unit after it if any: "50", "50%", "20ms". Rewritten as the bare number.
CLI::Validator number (double minimum, double maximum, bool whole, const std::string& unit)
{
    // The lambda copies the limits and the unit, as the validator outlives this call. By CLI11's
    // convention an empty return accepts the text and anything else is the error message; the text
    // may be changed in place.
    return CLI::Validator (
        [=] (std::string& text)
        {
            // The unit comes off only when something stands before it, so "%" alone stays whole
            // and is refused below as no number. An empty unit matches and removes nothing.
            auto body = text.size() > unit.size() && text.compare (text.size() - unit.size(), unit.size(), unit) == 0 ? text.substr (0, text.size() - unit.size()) : text;
            // std::from_chars takes no leading plus sign, so one is stepped over here: "+5" is
            // read from the "5".
            const auto* begin = body.data() + (body.rfind ('+', 0) == 0 ? 1 : 0);
            const auto* end = body.data() + body.size();
            double value = 0.0;
            // The reading stops at the first character that does not fit; comparing `stop` with
            // `end` below is what refuses "20 ms" or "0x10".
            const auto [stop, status] = std::from_chars (begin, end, value);
            // `begin != end` has to come first, as it guards the look at the first character. That
            // character shuts out "inf" and "nan", which from_chars would read; "-nan" gets past
            // it and is caught by the isnan test, while "-inf" counts as a number and fails the
            // range.
            const auto isNumber = begin != end && stop == end && (std::isdigit ((unsigned char) *begin) || *begin == '-' || *begin == '.') && status != std::errc::invalid_argument && ! std::isnan (value);

            // On overflow from_chars leaves `value` at 0.0, which may lie within the range, so
            // "1e999" has to be refused by the status and not by the comparison.
            if (isNumber && (status == std::errc::result_out_of_range || ! (value >= minimum && value <= maximum)))
                return text + " is out of range " + rangeText (minimum, maximum, unit);

            // Reached by text that is no number and by a fraction where a whole number is needed,
            // such as 2.5 for --jobs. The range was tested first, so a fraction outside it gets
            // the range message instead.
            if (! isNumber || (whole && ! compat::exactlyEqual (value, std::floor (value))))
                return std::string ("takes ") + (whole ? "a whole number" : "a number") + " in " + rangeText (minimum, maximum, unit) + ", not '" + text + "'";

            // CLI11 converts the text after the validators have run, so it must find neither unit
            // nor plus sign: "50%" goes on as "50".
            text = numberText (value);
            return std::string();
        },
        "");
}

// A name `find` knows, or a refusal that quotes it.
template <typename Find>
CLI::Validator nameIn (Find find, const std::string& refusal, const std::string& hint = {})
{
    // `find` may return any kind of pointer; only null matters. The name is left as typed, so the
    // caller has to look it up again after parsing.
    return CLI::Validator ([=] (std::string& name)
                           { return find (name) != nullptr ? std::string() : refusal + " '" + name + "'" + hint; },
                           "");
}

// Refusing an empty value lets parseArguments take an empty string to mean that the option was not
// given.
const CLI::Validator nonEmpty ([] (std::string& text)
                               { return text.empty() ? std::string ("needs a name") : std::string(); },
                               "");

// The formats' --type names (those that write to a pipe, or all), or all their extensions.
std::string typeNames (bool pipesOnly, bool extensions = false)
{
    // Built from the fileTypes() table, so help and error messages follow it when a format is
    // added.
    std::string names;

    // The conditional yields a vector of its own for either choice, and the loop keeps it alive. A
    // type left out adds an empty string, so the separator depends on `names` and not on the
    // position in the table.
    for (const auto& type : fileTypes())
        for (const auto& name : extensions ? type.extensions : std::vector<std::string> { type.name })
            names += type.writesToPipe || ! pipesOnly ? (names.empty() ? "" : ", ") + std::string (extensions ? "." : "") + name : "";

    return names;
}

// The usage and what the program does where CLI11 puts its one usage line; each option's value
// name alone (not CLI11's "Needs:" and "Excludes:" notes); descriptions within 80 columns.
struct Formatter : CLI::Formatter
{
    static constexpr size_t width = 79;

    std::string make_usage (const CLI::App*, std::string) const override
    {
        // These lines are broken by hand, as only option descriptions go through the wrapping
        // below. The list of formats is written out too and does not follow fileTypes().
        return "Usage: tarvio-render [options] INPUT OUTPUT\n"
               "  or:  tarvio-render [options] INPUT... --output-dir DIR\n"
               "  or:  tarvio-render [options] --impulse RATE OUTPUT\n"
               "Runs the Tarvio reverb over audio files: WAV (also RF64, W64), AIFF, AU,\n"
               "FLAC, Ogg Vorbis, Opus and MP3, mono or stereo; mono stays mono unless\n"
               "--channels 2. OUTPUT's extension (or --type) picks its format. An output\n"
               "file appears only once complete; an existing one is replaced only with\n"
               "--overwrite. The sound options take the numbers the plug-in shows: percent\n"
               "(50 or 50% is half; 0.5 is half of one percent) and milliseconds (20 or\n"
               "20ms).\n";
    }

    std::string make_option_opts (const CLI::Option* option) const override
    {
        // A type size of 0 marks a flag, which takes no value and so shows none.
        return option->get_type_size() == 0 ? "" : " " + option->get_type_name();
    }

    std::string make_option_desc (const CLI::Option* option) const override
    {
        // Splitting into words folds any run of white space in a description into one space, so
        // line breaks put there by hand are lost.
        std::string text, line;
        std::istringstream words (option->get_description());

        for (std::string word; words >> word;)
        {
            // The column is set to 26 in parseArguments, which leaves 79 - 26 = 53 characters for
            // each line of text. A longer single word is not split: it gets a line of its own.
            if (! line.empty() && get_column_width() + line.size() + 1 + word.size() > width)
                text += std::exchange (line, {}) + "\n";

            line += (line.empty() ? "" : " ") + word;
        }

        return text + line;
    }
};

using Inode = std::pair<dev_t, ino_t>;

// None for a terminal, a pipe or a device.
std::optional<Inode> fileOn (int fd)
{
    // A descriptor that is closed or cannot be examined also gives none, so it never matches a
    // file.
    struct stat info = {};
    return ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) ? std::optional (Inode (info.st_dev, info.st_ino)) : std::nullopt;
}

// Why no rendering may start: an output that is a file some rendering reads (an input, the state,
// or the file on standard input), which --overwrite would replace, or a batch write before another
// job reads it. The same file by inode, or for an output not written yet by its resolved name.
std::string findOutputThatIsRead (const ParseResult& parsed, bool readsStandardInput)
{
    // Inodes catch a file reached by another name or through a link; names catch files that do not
    // exist yet and so have no inode. Each entry holds the words that describe the file in the
    // message.
    std::map<Inode, std::string> readInodes;
    std::map<fs::path, std::string> readNames;
    std::error_code noFolder;

    const auto identify = [&noFolder] (const fs::path& file)
    {
        struct stat info = {};
        // Only the folder is resolved, since the file itself may not exist. When the folder does
        // not exist either, the path is only tidied as text. The `stat` below follows links, so a
        // link to an input has the input's inode.
        const auto folder = fs::canonical (file.parent_path(), noFolder);
        const auto inode = ::stat (file.c_str(), &info) == 0 ? std::optional (Inode (info.st_dev, info.st_ino)) : std::nullopt;
        return std::pair (inode, noFolder ? file.lexically_normal() : folder / file.filename());
    };

    const auto add = [&] (const fs::path& file, const std::string& what)
    {
        const auto [inode, name] = identify (file);
        // `emplace` keeps the first entry, so a file that is both the state and an input is
        // reported as the state file.
        readNames.emplace (name, what + " " + quoted (file.lexically_normal()));

        if (inode.has_value())
            readInodes.emplace (*inode, what + " " + quoted (file.lexically_normal()));
    };

    // A file redirected to standard input counts only if it will be read; otherwise writing to it
    // harms no rendering.
    if (const auto onInput = fileOn (STDIN_FILENO); onInput.has_value() && readsStandardInput)
        readInodes.emplace (*onInput, "the file on standard input");

    if (! parsed.options.stateFile.empty())
        add (parsed.options.stateFile, "the state file");

    for (const auto& job : parsed.jobs)
        if (! job.input.empty())
            add (job.input, "the input file");

    for (const auto& job : parsed.jobs)
    {
        // Standard output has no name to compare, only an inode, and only when it is redirected to
        // a regular file. For a pipe or a terminal both lookups miss and the job passes.
        const auto [inode, name] = job.output.empty() ? std::pair (fileOn (STDOUT_FILENO), fs::path()) : identify (job.output);
        // Each output is compared with what all jobs read, not just its own input, because in a
        // batch another job may still need that file.
        const auto byInode = inode.has_value() ? readInodes.find (*inode) : readInodes.end();
        const auto byName = name.empty() ? readNames.end() : readNames.find (name);
        const auto read = byInode != readInodes.end() ? byInode->second : (byName != readNames.end() ? byName->second : std::string());

        if (! read.empty())
            return (job.output.empty() ? std::string ("standard output") : "output " + quoted (job.output.lexically_normal())) + " is " + read + "; nothing was written";
    }

    return {};
}

std::string presetNames()
{
    std::string names;

    // Lower case with hyphens spares the user from quoting spaces in a shell: a preset called
    // "Large Hall" would be listed as "large-hall".
    for (const auto& preset : FactoryPresets::all())
        names += (names.empty() ? "" : ", ") + juce::String (preset.name).toLowerCase().replaceCharacter (' ', '-').toStdString();

    return names;
}

// The option a mistyped one most likely meant: one it begins, or the nearest by edit distance
// (letters added, removed or changed), if that is under half its length.
std::string closestOption (const CLI::App& app, const std::string& typed)
{
    std::string best;
    // The starting value is the limit itself, and a candidate has to be strictly below it.
    // "--wdth" has 6 characters, so up to 2 changes are allowed, and "--width" at distance 1 is
    // suggested. Among equals the option added first wins.
    auto bestDistance = typed.size() / 2;

    for (const auto* option : app.get_options())
        for (const auto& longName : option->get_lnames())
        {
            const auto name = "--" + longName;
            // One row of the edit distance table is enough: after round i, `row[j]` is the
            // distance between the first i characters of `typed` and the first j of `name`. It
            // starts as the cost of building `name` from nothing.
            std::vector<size_t> row (name.size() + 1);
            std::iota (row.begin(), row.end(), size_t { 0 });

            for (size_t i = 1; i <= typed.size(); ++i)
            {
                // `diagonal` keeps the value that `row[j - 1]` had in the previous round, which
                // the loop has already overwritten. Each std::exchange stores the new cell and
                // passes the old one on as the next diagonal.
                auto diagonal = std::exchange (row[0], i);

                for (size_t j = 1; j <= name.size(); ++j)
                    diagonal = std::exchange (row[j], std::min ({ row[j] + 1, row[j - 1] + 1, diagonal + (typed[i - 1] == name[j - 1] ? 0 : 1) }));
            }

            // An abbreviation counts as a perfect match however much is missing: "--norm" gives
            // "--normalize", although five letters would have to be added.
            const auto distance = name.rfind (typed, 0) == 0 ? 0 : row.back();

            if (distance < bestDistance)
                std::tie (best, bestDistance) = std::pair (name, distance);
        }

    return best;
}
} // namespace

// The table is built on the first call and kept until the program ends, so references and pointers
// into it stay valid. The rows name the parameters; ranges, defaults and units are then filled in
// from the plug-in's own layout.
const std::vector<ParameterOption>& parameterOptions()
{
    static const auto options = []
    {
        std::vector<ParameterOption> result {
            { "--room-size", ParamIDs::roomSize, "PERCENT", "room size", 100.0 },
            { "--damping", ParamIDs::damping, "PERCENT", "damping of the high frequencies", 100.0 },
            { "--width", ParamIDs::width, "PERCENT", "stereo width of the reverb", 100.0 },
            { "--mix", ParamIDs::mix, "PERCENT", "share of the reverb in the output", 1.0 },
            { "--predelay", ParamIDs::predelay, "MS", "delay before the reverb", 1.0 },
        };

        // The layout, held by a bare graph: no reverb is built to read it.
        juce::AudioProcessorGraph holder;
        juce::AudioProcessorValueTreeState layout (holder, nullptr, parameterStateType, TarvioAudioProcessor::createParameterLayout());

        for (auto& option : result)
        {
            // Every id in the table above must exist in the layout, as getParameter gives null for
            // an unknown one and the result is used at once.
            const auto& parameter = *layout.getParameter (option.parameterId);
            const auto& range = parameter.getNormalisableRange();
            option.minimum = range.start * option.shownScale;
            option.maximum = range.end * option.shownScale;
            // getDefaultValue is normalised to 0..1, so it goes through the range first. Rounding
            // to three decimals removes the float's error: 0.33f times 100 is about 33.0000013 and
            // becomes 33.
            option.defaultValue = std::round (range.convertFrom0to1 (parameter.getDefaultValue()) * option.shownScale * 1000.0) / 1000.0;
            // A step of exactly 1 in the parameter's range marks it as taking whole numbers, and
            // `number` then refuses fractions.
            option.wholeNumbers = compat::exactlyEqual (range.interval, 1.0f);
            option.unit = parameter.getLabel().toStdString();
        }

        return result;
    }();

    return options;
}

// Works in stages: declare the options, let CLI11 parse and convert them, answer the options that
// only print, then check what depends on several options together, and build and check one job
// after another. The first problem found ends it with `error` set; what was filled in by then
// stays in the result and is not meant for use.
ParseResult parseArguments (const std::vector<std::string>& arguments, const fs::path& workingDirectory)
{
    ParseResult result;
    // CLI11 is given references to these fields and writes the converted values straight into
    // them, so an option that is not given leaves its field's default alone.
    auto& options = result.options;
    CLI::App app ("", "tarvio-render");
    app.formatter (std::make_shared<Formatter>());
    // This has to follow the line above, as it sets the width on the formatter in use at the time.
    // Formatter reads it back when it wraps descriptions.
    app.get_formatter()->column_width (26);
    // Without arguments this removes CLI11's built-in help flag, so that it can be added further
    // down among the other information options.
    app.set_help_flag();
    // These defaults apply to options added afterwards, so the order of the calls below decides
    // the group each option is listed in. When an option is repeated, its last value counts.
    app.option_defaults()->multi_option_policy (CLI::MultiOptionPolicy::TakeLast)->group ("Sound");

    // Sized once and for all here: each parameter's option is bound to a reference to its element,
    // which would dangle if the vector grew before parsing.
    std::vector<double> values (parameterOptions().size());
    std::vector<CLI::Option*> parameterFlags;
    std::string state, preset, type, outputDirectory, suffix;
    std::vector<std::string> files;

    for (size_t i = 0; i < parameterOptions().size(); ++i)
    {
        const auto& p = parameterOptions()[i];
        const auto description = std::string (p.description) + ", " + rangeText (p.minimum, p.maximum, p.unit) + " (default " + numberText (p.defaultValue) + ")";
        // `transform` may rewrite the text before it is converted, which `number` needs; `check`
        // only accepts or refuses it. The option pointers belong to `app` and are kept to ask
        // later whether each one was given.
        parameterFlags.push_back (app.add_option (p.flag, values[i], description)->type_name (p.valueName)->transform (number (p.minimum, p.maximum, p.wholeNumbers, p.unit)));
    }

    app.add_option ("--preset", preset, "start from a factory preset: " + presetNames() + "; it sets the room size, damping, width and pre-delay, and leaves the mix")->type_name ("NAME")->check (nameIn (FactoryPresets::find, "unknown preset", "; the presets are " + presetNames()));
    app.add_option ("--state", state, "start from a state saved by the application ('-' reads it from standard input); --preset and the options above apply on top of it")->type_name ("FILE")->check (nonEmpty);
    auto* sameDamping = app.add_flag ("--rate-independent-damping", options.rateIndependentDamping, "damp the tail as at 44.1 kHz at every sample rate (default: as --state has it, else the classic damping, brighter above 44.1 kHz)");

    app.option_defaults()->group ("Rendering");
    app.add_option ("--tail", options.tailSeconds, "reverb tail after the input, 0.." + numberText (longestTail) + " s (default: until the reverb has fallen below -96 dBFS, where 16-bit audio rounds to silence; at most " + numberText (longestOwnTail) + " s)")->type_name ("SECONDS")->transform (number (0.0, longestTail, false, "s"));
    app.add_option ("--normalize", options.normalizeLufs, "scale the result to this integrated loudness (EBU R128), -70..0 LUFS, tail included; never past -1 dBTP true peak: a quieter result is said")->type_name ("LUFS")->transform (number (-70.0, 0.0, false, "LUFS"));
    auto* impulse = app.add_option ("--impulse", options.impulseRate, "render the impulse response at RATE Hz instead of a file: a unit impulse, stereo unless --channels 1")->type_name ("RATE")->transform (number (SignalChain::lowestRate, SignalChain::highestRate, true, "Hz"));
    // The validator's own description is emptied because CLI11 would append it to the value name,
    // where "1|2" already says the same.
    app.add_option ("--channels", options.channels, "output channels: 2 runs the stereo reverb on a mono input (default: the input's)")->type_name ("1|2")->check (CLI::IsMember ({ 1, 2 }).description (""));
    app.add_option ("--block", options.blockSize, "block size in samples, 1.." + std::to_string (largestBlock) + " (default 512)")->type_name ("N")->transform (number (1, largestBlock, true, ""));
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound. The
    // result stands unless --jobs replaces it.
    options.jobs = std::clamp ((int) std::thread::hardware_concurrency(), 1, mostJobs);
    app.add_option ("--jobs", options.jobs, "render that many files at once, 1.." + std::to_string (mostJobs) + " (default: the number of cores)")->type_name ("N")->transform (number (1, mostJobs, true, ""));

    app.option_defaults()->group ("Output");
    app.add_option ("--type", type, "output format: " + typeNames (false) + " (default: from OUTPUT's extension, or the input's with --output-dir)")->type_name ("TYPE")->check (nameIn (fileTypeNamed, "takes " + typeNames (false) + ", not"));
    app.add_option ("--bits", options.bits, "output sample size; 32 is floating point, WAV and AU only; not for Ogg, Opus and MP3 (default: the input's, 32 for --impulse; 24 where 32 cannot be written)")->type_name ("16|24|32")->check (CLI::IsMember ({ 16, 24, 32 }).description (""));
    auto* noDither = app.add_flag ("--no-dither", "round 16-bit output without dither (default: TPDF dither, as sox does)");
    app.add_option ("--quality", options.quality, "Ogg Vorbis, Opus and MP3: encoding quality, 0..100 % (100 the best; default the encoder's own)")->type_name ("PERCENT")->transform (number (0.0, 100.0, false, "%"));
    const std::map<std::string, int> modes { { "constant", SF_BITRATE_MODE_CONSTANT }, { "average", SF_BITRATE_MODE_AVERAGE }, { "variable", SF_BITRATE_MODE_VARIABLE } };
    // The transformer swaps the word for libsndfile's constant, so "average" reaches the int field
    // as SF_BITRATE_MODE_AVERAGE.
    app.add_option ("--bitrate-mode", options.bitrateMode, "MP3: constant, average or variable bitrate (default the encoder's own; --quality then defaults to 50)")->type_name ("MODE")->transform (CLI::CheckedTransformer (modes).description (""));
    auto* folder = app.add_option ("--output-dir", outputDirectory, "render every INPUT into DIR, as DIR/NAME SUFFIX.EXT: the input's name and extension, or the --type's")->type_name ("DIR")->check (nonEmpty);
    app.add_option ("--suffix", suffix, "added to each name in --output-dir (default none)")->type_name ("TEXT")->needs (folder);
    // This also means that a batch always has inputs, so the code below need not handle an impulse
    // with --output-dir.
    impulse->excludes (folder);
    auto* overwrite = app.add_flag ("--overwrite", "replace existing output files");
    auto* quiet = app.add_flag ("-q,--quiet", "print nothing but errors");

    app.option_defaults()->group ("Information");
    auto* listPresets = app.add_flag ("--list-presets", "list the factory presets' names, one a line");
    app.set_help_flag ("-h,--help", "show this text");
    app.set_version_flag ("--version", "tarvio-render " TARVIO_VERSION, "show the version");
    // A name without dashes makes this positional: it collects INPUT and OUTPUT in the order
    // given, to be told apart after parsing. The empty group keeps it out of the help.
    app.add_option ("files", files)->group ("");

    // Most of these are read by how often they occur, so "--overwrite=false" would count as given.
    // With this CLI11 refuses such a value.
    for (auto* flag : { noDither, overwrite, quiet, listPresets, sameDamping })
        flag->disable_flag_override();

    // Only the list after "--type:" follows the fileTypes() table. The formats named in the
    // sentences around it are plain text and have to be kept in step by hand.
    app.footer ("Pipes:\n"
                "  '-' as INPUT reads standard input: WAV, AIFF, AU, W64, Ogg Vorbis or Opus\n"
                "  (not FLAC, which libsndfile cannot follow on a pipe, nor MP3, whose exact\n"
                "  length needs a file). '-' as OUTPUT writes standard output and needs\n"
                "  --type: "
                + typeNames (true) + " (not WAV, AIFF or MP3, whose headers are\n"
                                     "  written last). '--state -' reads the state from standard input, which\n"
                                     "  INPUT then cannot be.\n\n"
                + "Examples:\n"
                  "  tarvio-render --preset large-hall --mix 40 vocals.wav vocals-hall.wav\n"
                  "  tarvio-render --normalize -16 --suffix -verb --output-dir wet/ dry/*.flac\n"
                  "  sox in.wav -t wav - | tarvio-render --type flac - - > out.flac\n\n"
                  "Exit status:\n"
                  "  0 done, 1 file error (in a batch: some file failed; also a lost --help\n"
                  "  or message), 2 usage error (also an OUTPUT, or a standard stream, that is\n"
                  "  a file read: an INPUT or the state; nothing is written then),\n"
                  "  130 interrupted (Ctrl-C, kill or a closed terminal).");

    const auto fail = [&result] (const std::string& message)
    {
        result.error = message;
        return result;
    };

    // Its message, and what it looks up, are made only for a refusal that holds.
    std::string why;
    // Returns the condition itself, so calls can be joined with || and the first refusal ends the
    // chain with its message in `why`. Later conditions may rely on the earlier ones having been
    // false.
    const auto refuse = [&why] (bool refused, const auto& message)
    {
        why = refused ? std::string (message()) : why;
        return refused;
    };

    try
    {
        // CLI11 takes a vector of arguments in reverse, as it consumes them from the back.
        app.parse (std::vector<std::string> (arguments.rbegin(), arguments.rend()));
    }
    catch (const CLI::CallForHelp&)
    {
        result.text = app.help();
        return result;
    }
    catch (const CLI::CallForVersion& version)
    {
        result.text = version.what() + std::string ("\n");
        return result;
    }
    catch (const CLI::ExtrasError& error)
    {
        // Anything from "=" on is cut off, so "--mxi=40" is compared as "--mxi". Only words with
        // text after two dashes are looked up; for others, or when nothing is close enough,
        // CLI11's own message is used. This handler must stand before the one for ParseError, its
        // base class.
        for (const auto& extra : app.remaining())
            if (const auto typed = extra.substr (0, extra.find ('=')); typed.size() > 2 && typed.rfind ("--", 0) == 0)
                if (const auto meant = closestOption (app, typed); ! meant.empty())
                    return fail ("unknown option '" + typed + "'; did you mean " + meant + "? (see --help)");

        return fail (std::string (error.what()) + " (see --help)");
    }
    catch (const CLI::ParseError& error)
    {
        const std::string text = error.what();
        // `error` promises a single line, so anything after the first line of CLI11's message is
        // dropped.
        return fail (text.substr (0, text.find ('\n')) + " (see --help)");
    }

    for (const auto& p : FactoryPresets::all())
        if (listPresets->count() > 0)
            result.text += std::string (p.name) + "\n";

    // Returning here lets --list-presets work without any file names, which the checks below would
    // demand.
    if (listPresets->count() > 0)
        return result;

    for (size_t i = 0; i < parameterFlags.size(); ++i)
    {
        const auto& p = parameterOptions()[i];

        // Turns the number shown back into the parameter's own: with a scale of 100, 40 is stored
        // as 0.4; with a scale of 1 it stays 40. Parameters not given are left out, so they do not
        // override the state or the preset.
        if (parameterFlags[i]->count() > 0)
            options.parameters.push_back ({ p.parameterId, (float) (values[i] / p.shownScale) });

        // Who knows 0..1 controls may mean a fraction; it renders as written, with a word.
        if (parameterFlags[i]->count() > 0 && p.unit == "%" && values[i] > 0.0 && values[i] < 1.0)
        {
            // Six decimals with the trailing zeros and then the point removed: 0.250000 becomes
            // "0.25" and 50.000000 becomes "50". The point stops the first trim, so the zero of 50
            // survives.
            const auto shown = [] (double value)
            { return juce::String (value, 6).trimCharactersAtEnd ("0").trimCharactersAtEnd (".").toStdString(); };
            const auto half = compat::exactlyEqual (values[i], 0.5);
            // For --width 0.25 this reads "--width 0.25 is 0.25 of one percent; for 25 %, write
            // 25", and 0.5 is put in words as "half".
            result.warnings.push_back (std::string (p.flag) + " " + shown (values[i]) + " is " + (half ? "half" : shown (values[i])) + " of one percent; for " + (half ? "half" : shown (values[i] * 100.0) + " %") + ", write " + shown (values[i] * 100.0));
        }
    }

    // "-" turns into an empty path, which stands for a standard stream from here on. An absolute
    // name replaces the working directory when joined with it.
    const auto path = [&workingDirectory] (const std::string& name)
    { return name == "-" ? fs::path() : workingDirectory / name; };
    // The test for empty is needed because joining an empty name would give the working directory
    // itself and not an empty path.
    options.stateFile = state.empty() ? fs::path() : path (state);
    options.stateFromStandardInput = state == "-";
    options.preset = preset;
    options.dither = noDither->count() == 0;
    options.overwrite = overwrite->count() > 0;
    options.quiet = quiet->count() > 0;
    options.outputDirectory = outputDirectory.empty() ? fs::path() : workingDirectory / outputDirectory;
    const auto* forcedType = type.empty() ? nullptr : fileTypeNamed (type);
    const auto batch = ! outputDirectory.empty();
    // How many names a single rendering takes: only OUTPUT for the impulse, otherwise INPUT and
    // OUTPUT.
    const auto wanted = options.impulseRate.has_value() ? 1u : 2u;

    // The order matters: once this chain has passed, `files` holds at least one name and none is
    // empty, which `files.front()` and the look at a name's last character below depend on.
    // Without --tail one second stands in for the length, which always passes. At 48000 Hz a tail
    // of 0.00001 s is 0.48 samples, rounds to 0 and is refused; 0.00002 s is 0.96 and rounds to 1.
    if (refuse (std::find (files.begin(), files.end(), "") != files.end(), [&]
                { return "empty file name"; })
        || refuse (options.impulseRate.has_value() && std::llround (options.tailSeconds.value_or (1.0) * *options.impulseRate) < 1, [&]
                   { return "--impulse needs a tail of at least one sample (--tail)"; })
        || refuse (files.size() > wanted && ! batch, [&]
                   { return "too many file names: '" + (files.empty() ? std::string() : files.back()) + (wanted == 1 ? "' (--impulse takes only OUTPUT)" : "' (use --output-dir DIR for many inputs)"); })
        || refuse (files.empty() || (files.size() < wanted && ! batch), [&]
                   { return std::string ("missing ") + (batch ? "INPUT" : (files.size() + 1 < wanted ? "INPUT and OUTPUT" : "OUTPUT")) + " (see --help)"; })
        || refuse (batch && files.size() > 1 && std::find (files.begin(), files.end(), "-") != files.end(), [&]
                   { return "standard input ('-') can only be rendered alone"; })
        || refuse (options.stateFromStandardInput && wanted == 2 && ! files.empty() && files.front() == "-", [&]
                   { return "--state - and INPUT - cannot both read standard input"; })
        || refuse (options.stateFromStandardInput && ::isatty (STDIN_FILENO), [&]
                   { return "--state -: standard input is a terminal; send the state through a pipe or give its file"; }))
        return fail (why);

    // The extension comes with its dot, which is cut off: ".wav" is looked up as "wav". The
    // std::min keeps a name without an extension from being cut beyond its end. --type wins over
    // any extension.
    const auto typeOf = [forcedType] (const std::string& name)
    { const auto extension = fs::path (name).extension().string(); return forcedType != nullptr ? forcedType : fileTypeNamed (extension.substr (std::min<size_t> (1, extension.size()))); };
    std::map<fs::path, std::string> claimed; // output -> input

    // Without --output-dir there is one job, with the first name as its input and the last as its
    // output. For the impulse both are the same name, and it is used only as the output.
    for (size_t i = 0; i < (batch ? files.size() : 1); ++i)
    {
        const auto& name = files[i];
        Job job;
        job.input = wanted == 1 ? fs::path() : path (name);
        job.inputName = wanted == 1 ? "the impulse" : (name == "-" ? std::string ("standard input") : "input '" + job.input.string() + "'");
        job.type = typeOf (batch ? name : files.back());
        job.output = batch ? fs::path() : path (files.back());

        // With --suffix -verb, dry/a.flac becomes DIR/a-verb.flac, and with --type mp3
        // DIR/a-verb.mp3. Without --type the input's extension keeps its spelling. Standard input
        // has no name of its own and becomes "stdin".
        if (batch && job.type != nullptr)
            job.output = options.outputDirectory / ((job.input.empty() ? std::string ("stdin") : job.input.stem().string()) + suffix + (forcedType != nullptr ? "." + std::string (forcedType->name) : job.input.extension().string()));

        const auto title = std::string (job.type != nullptr ? job.type->title : "");
        // In a batch an empty output only means that the type is unknown, which the first check
        // below reports, so it must not be taken for standard output.
        const auto toPipe = job.output.empty() && ! batch;

        // The second condition also records the output as taken, so it has to run once for each
        // job; dry/a.wav and old/a.wav collide at DIR/a.wav. A folder is tested before the unknown
        // type because it usually has no extension either and deserves the more useful message.
        // After those two checks the type is known, and the rest compare it with the options.
        if (refuse (batch && job.type == nullptr, [&]
                    { return "cannot tell which format to write '" + name + "' as: its extension is not one tarvio-render writes (give --type)"; })
            || refuse (! claimed.emplace (job.output.lexically_normal(), name).second, [&]
                       { return "inputs '" + claimed[job.output.lexically_normal()] + "' and '" + name + "' would both be written to '" + job.output.string() + "' (use --suffix or rename one)"; })
            || refuse (toPipe && job.type == nullptr, [&]
                       { return "writing to standard output ('-') needs --type (" + typeNames (true) + ")"; })
            || refuse (toPipe && job.type != nullptr && ! job.type->writesToPipe, [&]
                       { return title + " cannot be written to a pipe, as its header is written last; to standard output, write " + typeNames (true); })
            || refuse (job.type == nullptr && (files.back().back() == '/' || fs::is_directory (job.output)), [&]
                       { return "output '" + files.back() + "' is a folder: to render into a folder, give --output-dir " + files.back(); })
            || refuse (job.type == nullptr, [&]
                       { return "unknown output type '" + job.output.filename().string() + "': use " + typeNames (false, true) + ", or give --type"; })
            || refuse (job.type != nullptr && job.type->lossy && options.bits.has_value(), [&]
                       { return "--bits does not apply to " + title + " output, which is compressed from floating point"; })
            || refuse (job.type != nullptr && ! job.type->floats && options.bits == 32, [&]
                       { return "--bits 32 (floating point) needs a .wav or .au output"; })
            || refuse (job.type != nullptr && ! job.type->lossy && (options.quality.has_value() || options.bitrateMode.has_value()), [&]
                       { return "--quality and --bitrate-mode apply to Ogg Vorbis, Opus and MP3 output, not " + title; })
            || refuse (job.type != nullptr && options.bitrateMode.has_value() && std::string (job.type->name) != "mp3", [&]
                       { return "--bitrate-mode applies to MP3 output only, not " + title; }))
            return fail (why);

        result.jobs.push_back (job);
    }

    // This waits until all jobs are known, since one job's output may be another's input. For the
    // impulse the first name is OUTPUT, where "-" means standard output, hence the test of
    // `wanted`.
    if (const auto problem = findOutputThatIsRead (result, options.stateFromStandardInput || (wanted == 2 && files.front() == "-")); ! problem.empty())
        return fail (problem);

    return result;
}
} // namespace TarvioRender
