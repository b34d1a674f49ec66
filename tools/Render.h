// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dsp/SampleRateLimits.h"

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TarvioAudioProcessor;

namespace TarvioRender
{
namespace fs = std::filesystem;

// Escaped for the terminal as messages print.
inline std::string quoted (const fs::path& file)
{
    return "'" + file.string() + "'";
}

struct FileTypeInfo
{
    const char* name; // the --type value, and the extension a batch gives its files
    const char* title; // for messages
    std::vector<std::string> extensions; // lower case, without the dot
    int format; // libsndfile's major format, with the subtype of the compressed ones
    bool lossy; // written from floating point; --bits does not apply
    bool writesToPipe; // libsndfile can write it without seeking back
    bool floats; // holds 32-bit floating point
    std::vector<int> rates; // the only sample rates it takes; empty for any
};

// In the order --help lists them.
const std::vector<FileTypeInfo>& fileTypes();

/** A --type value or an extension (either case, without the dot); null for none. */
const FileTypeInfo* fileTypeNamed (const std::string& name);

/** Why `type` cannot hold audio at this rate; empty when it can. */
std::string checkRate (const FileTypeInfo& type, int rate);

/** 0 for no limit. */
std::int64_t largestFrames (const FileTypeInfo& type, int bits, int channels);

/** SF_FORMAT_WAV (chunks count bytes in 32 bits), or SF_FORMAT_RF64 for what may pass 4 GiB. */
int wavFormat (std::optional<std::int64_t> frames, int bits, int channels);

/** -1 with `error` set; `what` names the file in it ("input", "state file"). */
int openRegularFile (const fs::path& file, const std::string& what, std::string& error);

/** Every signal that ends the program gives `interrupted`. */
enum ExitCode
{
    success = 0,
    fileError = 1,
    usageError = 2,
    interrupted = 130
};

inline constexpr double longestTail = 3600.0; // seconds, for --tail
inline constexpr double longestOwnTail = 30.0; // seconds: where a tail that ends by itself stops at the latest
inline constexpr int largestBlock = 65536;
inline constexpr int mostJobs = 256;

/** An option that sets a parameter in the numbers the plug-in shows: its range, default and unit
    are the parameter's own, times `shownScale`. */
struct ParameterOption
{
    ParameterOption (const char* flagText, const char* id, const char* valueNameText, const char* descriptionText, double scale) :
        flag (flagText), parameterId (id), valueName (valueNameText), description (descriptionText), shownScale (scale)
    {
    }

    const char* flag;
    const char* parameterId;
    const char* valueName;
    const char* description;
    double shownScale; // 100 for a 0..1 fraction shown as a percentage
    double minimum = 0.0, maximum = 0.0, defaultValue = 0.0; // as shown
    bool wholeNumbers = false;
    std::string unit;
};

/** In the plug-in's order. */
const std::vector<ParameterOption>& parameterOptions();

struct ParameterSetting
{
    std::string parameterId;
    float plainValue;
};

struct Options
{
    fs::path stateFile; // empty without --state, and for --state -
    bool stateFromStandardInput = false; // --state -
    std::optional<std::vector<char>> state; // what --state read (loadState), once for every rendering
    std::string preset; // empty without --preset
    std::vector<ParameterSetting> parameters; // in the order given
    bool rateIndependentDamping = false; // --rate-independent-damping; otherwise as the state has it
    std::optional<double> tailSeconds; // a tail that ends by itself when not given
    int blockSize = 512;
    std::optional<int> bits; // chosen from the input when not given
    std::optional<int> channels; // the input's when not given
    std::optional<int> impulseRate;
    std::optional<double> normalizeLufs;
    std::optional<double> quality; // lossy formats: 0..100 %, 100 the best (libsndfile's compression level)
    std::optional<int> bitrateMode; // lossy formats: SF_BITRATE_MODE_*
    bool dither = true;
    int jobs = 1;
    bool overwrite = false;
    bool quiet = false;
    fs::path outputDirectory; // empty without --output-dir
};

/** One rendering: a file, standard input, or the unit impulse, and where it goes. */
struct Job
{
    std::string inputName; // for messages: "input 'x.wav'", "standard input" or "the impulse"
    fs::path input; // empty for standard input and the impulse
    fs::path output; // empty for standard output
    const FileTypeInfo* type = nullptr;
};

struct ParseResult
{
    Options options;
    std::vector<Job> jobs; // with --output-dir, one for every input
    std::string text; // for standard output; set for --help, --version and --list-presets
    std::string error; // one line; empty when the arguments are usable
    std::vector<std::string> warnings; // lines about likely mistakes that still render

    bool ok() const
    {
        return error.empty();
    }
};

/** The arguments without the program's name; relative paths from `workingDirectory`. */
ParseResult parseArguments (const std::vector<std::string>& arguments, const fs::path& workingDirectory);
/** A regular file, or standard input for an empty path. */
class AudioReader
{
public:
    /** Null with `error` set on failure; a warning for a file that does not say its length. */
    static std::unique_ptr<AudioReader> open (const std::string& name, const fs::path& file, std::string& error, std::vector<std::string>& warnings);

    int channels = 0;
    int sampleRate = 0;
    int bits = 24; // 16, 24, or 32 for floating point; 24 for compressed files without a size
    std::optional<std::int64_t> length; // the frames the file promises, when it says
    std::optional<std::int64_t> mostFrames; // `length`, or the most an uncompressed file's bytes hold
    std::int64_t notNumbers = 0; // NaN and infinite samples read, each read as silence

    /** The frames read (fewer only at the end), or -1 with `error` set for damage or an early end. */
    int read (float* interleaved, int numFrames, std::string& error);

private:
    AudioReader() = default;
    std::unique_ptr<SNDFILE, int (*) (SNDFILE*)> handle { nullptr, sf_close };
    std::string name;
    std::int64_t framesRead = 0;
};

struct VirtualFile;

/** Integer samples are rounded and clipped here (TPDF dither at 16 bits when asked), so that each
    reads back as exactly n / 2^(bits - 1): libsndfile would scale by 2^(bits - 1) - 1. */
class AudioWriter
{
public:
    /** `fd` is a file the writer closes when it `ownsFd`, otherwise a pipe; a WAV's form depends
        on `frames`, the most there can be. Null with `error` set on failure. */
    static std::unique_ptr<AudioWriter> open (int fd, bool ownsFd, const FileTypeInfo& type, int sampleRate, int bits, int channels, std::optional<std::int64_t> frames, const Options& options, std::string& error);
    ~AudioWriter();

    bool write (const float* interleaved, int numFrames, std::string& error);

    /** Writes the header and the encoder's last pages. */
    bool close (std::string& error);

    std::int64_t clipped = 0; // samples beyond full scale in an integer output

private:
    AudioWriter() = default;
    SNDFILE* handle = nullptr;
    int fd = -1; // closed by the writer when not -1
    std::unique_ptr<VirtualFile> pipe; // for FLAC on standard output
    const FileTypeInfo* type = nullptr;
    int bits = 0, channels = 0;
    bool dither = false;
    std::int64_t limit = 0, framesWritten = 0;
    std::uint32_t randomState = 0x7a5e1234; // the same dither on every run
    std::uint32_t nextRandom() noexcept
    {
        randomState ^= randomState << 13;
        randomState ^= randomState >> 17;
        randomState ^= randomState << 5;
        return randomState;
    }
    std::vector<int> ints;
};

struct Report
{
    int exitCode = success;
    std::string error; // without the program's name; empty on success
    std::vector<std::string> warnings;
    std::string outputName; // the file's name, or "standard output"
    std::int64_t frames = 0; // frames written
    int sampleRate = 0;
    int bitsPerSample = 0; // 0 for a lossy format
    std::string format; // "WAV", "FLAC", ...
    int inputChannels = 0; // 0 for the impulse response
    int outputChannels = 0;
    double secondsElapsed = 0.0;
    std::int64_t clippedSamples = 0; // samples beyond full scale in an integer output
    std::optional<double> loudness, truePeak; // LUFS and dBTP, with --normalize
};

/** Reads --state's file or standard input into `options.state`, never more than the largest
    state there can be. Returns why not; empty when read, or without --state. */
std::string loadState (Options& options);

/** Returns why not, leaving the processor as it was; empty when it took. */
std::string applyState (TarvioAudioProcessor& processor, const std::vector<char>& data, const fs::path& stateFile);

void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings);

/** An output file in the making, which appears under its name only complete. It is written
    unnamed (O_TMPFILE) and linked into place by `commit`, so that SIGKILL leaves nothing behind,
    except while `commit` replaces a file: the finished file is then linked under a hidden name
    and renamed over the target, and SIGKILL between the two leaves that complete hidden file. On
    a file system without unnamed files it is a hidden file from the start, renamed by `commit`
    and removed otherwise (by the destructor, or by `abandonUnfinishedFiles` on a signal). */
class OutputFile
{
public:
    /** `tryUnnamed` false: hidden at once. `fd()` is -1, with `error` set, on failure. */
    explicit OutputFile (const fs::path& target, bool tryUnnamed = true);
    ~OutputFile();
    OutputFile (const OutputFile&) = delete;
    OutputFile& operator= (const OutputFile&) = delete;

    int fd() const noexcept
    {
        return descriptor;
    }

    bool isUnnamed() const noexcept
    {
        return hidden.empty();
    }

    /** Puts the file in place in one step. With `replace`, an existing target is replaced and its
        permissions carry over; without, one that appeared meanwhile is left alone. Returns why not. */
    std::string commit (bool replace);

    std::string error;

private:
    fs::path target, hidden; // `hidden` empty for an unnamed file
    int descriptor = -1;
};

/** Runs a fresh processor over the job. Everything that can be checked is checked before the
    output's folder is written to. `onProgress` gets the share done (0..1) and the seconds of
    audio rendered. Needs a MessageManager, as the parameter state does; any thread may call it. */
Report render (const Options& options, const Job& job, const std::function<void (double, double)>& onProgress = {});

/** Removes every unfinished output file and lets no file be finished after: for a signal. */
void abandonUnfinishedFiles();
} // namespace TarvioRender
