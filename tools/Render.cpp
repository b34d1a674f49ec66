// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"

#include <ebur128.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// A saved state is a few hundred bytes.
constexpr size_t largestStateFile = 1 << 20;

// The true peak a normalised file stays under, so that no decoder clips it.
constexpr double truePeakCeiling = -1.0;

// A tail that ends by itself is judged in spans longer than the longest pre-delay (behind which
// the reverb of the input's last sound may still come), and ends before the first whose level
// (RMS) is below half a step of 16-bit audio (-96.3 dBFS). Lower floors are out of reach: the
// reverb's arithmetic leaves a residue some 100 dB below its loudest, for ever in a long room.
constexpr double quietSeconds = 0.5;
const float quietFloor = std::ldexp (1.0f, -16);

// The hidden files being written, which a signal's thread removes. Each is created, renamed and
// removed under the lock, so that it is either removed or complete when the program ends.
std::mutex unfinishedLock;
std::set<std::string> unfinished;

// A hidden name in `folder` made by `create` (which sets errno on failure; a name left by an
// earlier process with the same id is skipped). Call with the lock held.
template <typename Create>
fs::path makeHidden (const fs::path& folder, Create&& create)
{
    static int serial = 0;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        auto name = folder / (".tarvio-render-" + std::to_string (::getpid()) + "-" + std::to_string (serial++) + ".tmp");

        if (create (name))
        {
            unfinished.insert (name.string());
            return name;
        }

        if (errno != EEXIST)
            break;
    }

    return {};
}

std::string procPath (int fd)
{
    return "/proc/self/fd/" + std::to_string (fd);
}

std::string nameOfState (const fs::path& stateFile)
{
    return stateFile.empty() ? std::string ("the state on standard input") : "state file " + quoted (stateFile);
}
} // namespace

OutputFile::OutputFile (const fs::path& targetToUse, bool tryUnnamed) :
    target (targetToUse)
{
    const auto folder = target.parent_path();
    const auto unnamed = tryUnnamed && ::access ("/proc/self/fd", X_OK) == 0; // linkat goes through /proc

    if (unnamed)
        descriptor = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);

    // File systems without unnamed files refuse them in one of these ways.
    if (descriptor < 0 && (! unnamed || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        const std::scoped_lock hold (unfinishedLock);
        hidden = makeHidden (folder, [this] (const fs::path& name)
                             { return (descriptor = ::open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) >= 0; });
    }

    if (descriptor < 0)
        error = "cannot write in folder " + quoted (folder) + ": " + std::strerror (errno);
}

OutputFile::~OutputFile()
{
    if (descriptor >= 0)
        ::close (descriptor);

    const std::scoped_lock hold (unfinishedLock);

    if (! hidden.empty() && unfinished.erase (hidden.string()) > 0)
        ::unlink (hidden.c_str());
}

std::string OutputFile::commit (bool replace)
{
    const std::scoped_lock hold (unfinishedLock);
    struct stat existing = {};

    if (replace && ::stat (target.c_str(), &existing) == 0)
        ::fchmod (descriptor, existing.st_mode & 07777);

    const auto appeared = [this]
    { return "output " + quoted (target) + " appeared while rendering; it was left alone (use --overwrite to replace it)"; };
    const auto failed = [this] (int reason)
    { return "cannot put the finished output in place as " + quoted (target) + ": " + std::strerror (reason); };

    // An unnamed file gets its name by a link, which never replaces a file; to replace one, it is
    // linked under a hidden name first, then renamed over the target.
    if (hidden.empty() && ! replace)
        return ::linkat (AT_FDCWD, procPath (descriptor).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0 ? std::string() : (errno == EEXIST ? appeared() : failed (errno));

    if (hidden.empty())
    {
        hidden = makeHidden (target.parent_path(), [this] (const fs::path& name)
                             { return ::linkat (AT_FDCWD, procPath (descriptor).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0; });

        if (hidden.empty())
            return failed (errno);
    }

    auto done = replace ? ::rename (hidden.c_str(), target.c_str()) == 0 : ::renameat2 (AT_FDCWD, hidden.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;

    // File systems without that rename: a hard link cannot replace a file either.
    if (! done && ! replace && (errno == EINVAL || errno == ENOSYS) && ::link (hidden.c_str(), target.c_str()) == 0)
        done = ::unlink (hidden.c_str()) == 0 || true;

    if (! done)
        return errno == EEXIST ? appeared() : failed (errno);

    unfinished.erase (hidden.string());
    return {};
}

std::string loadState (Options& options)
{
    std::string error;
    const auto& file = options.stateFile;

    if (! options.stateFromStandardInput && file.empty())
        return error;

    const auto fd = file.empty() ? STDIN_FILENO : openRegularFile (file, "state file", error);
    auto& data = options.state.emplace (largestStateFile + 1); // no more than a state, and one byte to tell
    size_t size = 0;

    for (ssize_t got = 1; fd >= 0 && got != 0 && size < data.size() && error.empty();)
    {
        pollfd waiting { fd, POLLIN, 0 };
        got = ::read (fd, data.data() + size, data.size() - size);
        size += got > 0 ? (size_t) got : 0;

        if (got < 0 && errno == EAGAIN) // a pipe that another process left non-blocking
            ::poll (&waiting, 1, -1);
        else if (got < 0 && errno != EINTR)
            error = "cannot read " + nameOfState (file) + ": " + std::strerror (errno);
    }

    if (! file.empty() && fd >= 0)
        ::close (fd);

    data.resize (size);

    if (error.empty() && size > largestStateFile)
        error = nameOfState (file) + " is larger than " + std::to_string (largestStateFile >> 20) + " MiB, so it does not hold a Tarvio state (a saved state is a few hundred bytes)";

    return error;
}

std::string applyState (TarvioAudioProcessor& processor, const std::vector<char>& data, const fs::path& stateFile)
{
    // As the plug-ins restore it: the parameters and the damping mode.
    processor.setStateInformation (data.data(), (int) data.size());

    if (! processor.lastStateWasAccepted())
        return nameOfState (stateFile) + " does not hold a Tarvio state";

    return {};
}

void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
        if (auto* parameter = processor.apvts.getParameter (setting.parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.plainValue));
}

namespace
{
// One rendering in the stages render() runs; each returns false with the report's error set.
class Rendering
{
public:
    Rendering (const Options& o, const Job& j, const std::function<void (double, double)>& progress) :
        options (o), job (j), onProgress (progress)
    {
        report.outputName = job.output.empty() ? "standard output" : job.output.filename().string();
        report.format = job.type->title;
    }

    bool open();
    bool run();
    bool normalise();
    bool commit();

    Report report;

private:
    bool fail (int exitCode, const std::string& message)
    {
        report.exitCode = exitCode;
        report.error = message;
        return false;
    }

    bool writeFailed (const std::string& reason)
    {
        return fail (fileError, "writing " + (job.output.empty() ? report.outputName : quoted (job.output)) + " failed: " + reason);
    }

    bool emit (const juce::AudioBuffer<float>& from, int numFrames);

    const Options& options;
    const Job& job;
    const std::function<void (double, double)>& onProgress;
    TarvioAudioProcessor processor;
    std::unique_ptr<AudioReader> reader;
    std::unique_ptr<OutputFile> pending;
    std::unique_ptr<AudioWriter> writer;
    std::shared_ptr<ebur128_state> meter; // with --normalize, and the rendering kept in `scratch`
    std::unique_ptr<FILE, int (*) (FILE*)> scratch { nullptr, std::fclose };
    std::vector<float> interleaved;
    std::string error;
    int sampleRate = 0, channels = 0, bits = 0;
    std::int64_t tailFrames = 0, expectedFrames = 0, done = 0;
};

bool Rendering::open()
{
    // The state first, then the preset, then the options on top.
    if (options.state.has_value())
        if (const auto problem = applyState (processor, *options.state, options.stateFile); ! problem.empty())
            return fail (fileError, problem);

    if (const auto* preset = FactoryPresets::find (options.preset))
        applyParameters (processor, { { ParamIDs::roomSize, preset->roomSize }, { ParamIDs::damping, preset->damping }, { ParamIDs::width, preset->width }, { ParamIDs::predelay, preset->predelayMs } });

    applyParameters (processor, options.parameters);

    if (options.rateIndependentDamping)
        processor.setRateIndependentDamping (true);

    const auto impulse = options.impulseRate.has_value();

    if (! impulse && (reader = AudioReader::open (job.inputName, job.input, error, report.warnings)) == nullptr)
        return fail (fileError, error);

    sampleRate = impulse ? *options.impulseRate : reader->sampleRate;
    const auto inputFrames = impulse ? std::optional<std::int64_t> (0) : reader->length;
    report.inputChannels = impulse ? 0 : reader->channels;
    channels = report.outputChannels = options.channels.value_or (impulse ? 2 : report.inputChannels);
    const auto& type = *job.type;
    bits = type.lossy ? 0 : options.bits.value_or (reader == nullptr || (reader->bits == 32 && ! type.floats) ? (type.floats ? 32 : 24) : reader->bits);
    tailFrames = std::llround (options.tailSeconds.value_or (longestOwnTail) * sampleRate);
    expectedFrames = inputFrames.value_or (0) + (options.tailSeconds.has_value() ? tailFrames : std::llround (processor.getTailLengthSeconds() * sampleRate));
    const auto inputAtMost = impulse ? std::optional<std::int64_t> (0) : reader->mostFrames;
    const auto mostFrames = inputAtMost.has_value() ? std::optional (*inputAtMost + tailFrames) : std::nullopt;
    const auto largest = largestFrames (type, bits, channels);

    // (parseArguments has made sure that the output is nothing read.)
    std::error_code ignored;
    const auto toFile = ! job.output.empty();
    const auto folder = job.output.parent_path();
    std::pair<int, std::string> why;
    const auto refuse = [&why] (bool refused, int exitCode, const auto& message)
    {
        why = refused ? std::pair (exitCode, std::string (message())) : why;
        return refused;
    };

    if (refuse (channels < report.inputChannels, fileError, [&]
                { return job.inputName + " is stereo; --channels 1 does not mix it down to mono"; })
        || refuse (! checkRate (type, sampleRate).empty(), impulse ? usageError : fileError, [&]
                   { return "cannot write " + report.outputName + ": " + checkRate (type, sampleRate); })
        || refuse (largest > 0 && inputFrames.has_value() && *inputFrames + tailFrames > largest, fileError, [&]
                   { return "output " + report.outputName + " would be larger than the " + type.title + " format allows (4 GiB): " + std::to_string (*inputFrames + tailFrames) + " frames; write .wav (RF64) or .flac"; })
        || refuse (! toFile && ::isatty (STDOUT_FILENO), usageError, [&]
                   { return "standard output is a terminal; send the audio to a file or a pipe"; })
        || refuse (toFile && ! fs::is_directory (folder, ignored), fileError, [&]
                   { return "output folder " + quoted (folder) + (fs::exists (folder, ignored) ? " is not a folder" : " does not exist"); })
        || refuse (toFile && fs::is_directory (job.output, ignored), fileError, [&]
                   { return "output " + quoted (job.output) + " is a folder"; })
        || refuse (toFile && fs::exists (fs::symlink_status (job.output, ignored)) && ! options.overwrite, fileError, [&]
                   { return "output " + quoted (job.output) + " exists (use --overwrite to replace it)"; }))
        return fail (why.first, why.second);

    if (toFile && (pending = std::make_unique<OutputFile> (job.output))->fd() < 0)
        return fail (fileError, pending->error);

    // The writer closes a descriptor of its own and reports what closing says.
    if ((writer = AudioWriter::open (toFile ? ::fcntl (pending->fd(), F_DUPFD_CLOEXEC, 0) : STDOUT_FILENO, toFile, type, sampleRate, bits, channels, mostFrames, options, error)) == nullptr)
        return fail (fileError, error);

    // With --normalize the rendering is kept until its loudness is known: in an unnamed file
    // beside the output, or in the system's temporary folder.
    if (options.normalizeLufs.has_value())
    {
        meter.reset (ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK), [] (ebur128_state* state)
                     { if (state != nullptr) ebur128_destroy (&state); });
        const auto fd = toFile ? ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
        scratch.reset (fd >= 0 ? ::fdopen (fd, "w+b") : std::tmpfile());

        if (meter == nullptr || scratch == nullptr)
            return fail (fileError, "cannot keep the rendering for --normalize: " + std::string (std::strerror (errno)));
    }

    return true;
}

// With --normalize measures and keeps the frames.
bool Rendering::emit (const juce::AudioBuffer<float>& from, int numFrames)
{
    for (int channel = 0; channel < channels; ++channel)
        for (auto [i, samples] = std::pair (0, from.getReadPointer (channel)); i < numFrames; ++i)
            interleaved[(size_t) (i * channels + channel)] = samples[i];

    if (meter == nullptr)
        return writer->write (interleaved.data(), numFrames, error) || writeFailed (error);

    ebur128_add_frames_float (meter.get(), interleaved.data(), (size_t) numFrames);

    if (std::fwrite (interleaved.data(), sizeof (float) * (size_t) channels, (size_t) numFrames, scratch.get()) == (size_t) numFrames)
        return true;

    return writeFailed (std::strerror (errno));
}

bool Rendering::run()
{
    const auto blockSize = options.blockSize;
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // `held`: a tail's quiet end, until it is known whether the reverb comes back.
    juce::AudioBuffer<float> buffer (channels, blockSize), held (channels, std::max<int> (blockSize, (int) (quietSeconds * sampleRate) + blockSize));
    interleaved.resize ((size_t) held.getNumSamples() * (size_t) channels);
    juce::MidiBuffer midi;
    std::int64_t tailDone = 0;
    auto heldFrames = 0;
    auto inputEnded = reader == nullptr;
    const auto ownTail = ! options.tailSeconds.has_value();

    for (;;)
    {
        auto fromInput = 0;

        if (! inputEnded)
        {
            if ((fromInput = reader->read (interleaved.data(), blockSize, error)) < 0)
                return fail (fileError, error);

            inputEnded = fromInput < blockSize;

            // A mono input goes to both channels of a stereo output, as a centred source does.
            for (int channel = 0; channel < channels; ++channel)
                for (auto [i, samples] = std::pair (0, buffer.getWritePointer (channel)); i < fromInput; ++i)
                    samples[i] = interleaved[(size_t) (i * report.inputChannels + std::min (channel, report.inputChannels - 1))];
        }

        // After the input's last frames, the tail follows in the same block.
        const auto numFrames = inputEnded ? fromInput + (int) std::min<std::int64_t> (blockSize - fromInput, tailFrames - tailDone) : fromInput;

        if (numFrames == 0)
            break;

        buffer.clear (fromInput, blockSize - fromInput);

        if (reader == nullptr && done == 0)
            for (int channel = 0; channel < channels; ++channel)
                buffer.setSample (channel, 0, 1.0f);

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), channels, numFrames);
        processor.processBlock (block, midi);
        done += numFrames;
        tailDone += numFrames - fromInput;

        if (ownTail && fromInput == 0)
        {
            for (int channel = 0; channel < channels; ++channel)
                held.copyFrom (channel, heldFrames, block, channel, 0, numFrames);

            heldFrames += numFrames;
        }
        else if (! emit (block, numFrames))
        {
            return false;
        }

        // A span of the tail, kept back until its level is known.
        if (heldFrames + blockSize > held.getNumSamples())
        {
            auto level = 0.0f;

            for (int channel = 0; channel < channels; ++channel)
                level = std::max (level, held.getRMSLevel (channel, 0, heldFrames));

            if (level < quietFloor)
                break;

            if (! emit (held, std::exchange (heldFrames, 0)))
                return false;
        }

        if (onProgress)
            onProgress (std::min (1.0, (double) done / (double) std::max<std::int64_t> (1, expectedFrames)) / (meter != nullptr ? 2.0 : 1.0), (double) done / sampleRate);
    }

    done -= heldFrames;
    return true;
}

bool Rendering::normalise()
{
    if (meter == nullptr)
        return true;

    // libebur128 measures in gating blocks of 400 ms, so an output shorter than one (an impulse
    // response, a click) would have no loudness. It is measured as the one block that holds it
    // and silence: its momentary loudness (EBU Tech 3341), the loudest a meter shows for it.
    if (const auto oneBlock = (std::int64_t) std::ceil (0.4 * sampleRate) + 2; done < oneBlock)
    {
        std::vector<float> silence ((size_t) (oneBlock - done) * (size_t) channels);
        ebur128_add_frames_float (meter.get(), silence.data(), (size_t) (oneBlock - done));
    }

    auto measured = -HUGE_VAL, peak = 0.0;
    ebur128_loudness_global (meter.get(), &measured);

    for (int channel = 0; channel < channels; ++channel)
        if (double channelPeak = 0.0; ebur128_true_peak (meter.get(), (unsigned int) channel, &channelPeak) == EBUR128_SUCCESS)
            peak = std::max (peak, channelPeak);

    peak = 20.0 * std::log10 (peak);
    const auto silent = ! std::isfinite (peak);
    const auto unmeasured = ! std::isfinite (measured); // below EBU R128's absolute gate
    const auto gainDecibels = silent || unmeasured ? 0.0 : std::min (*options.normalizeLufs - measured, truePeakCeiling - peak);

    if (silent)
        report.warnings.push_back ("the output is silent, so --normalize left its level alone");
    else if (unmeasured)
        report.warnings.push_back ("the output is quieter than -70 LUFS, below which EBU R128 measures no loudness, so --normalize left its level alone");
    else if (*options.normalizeLufs - measured > gainDecibels + 0.05)
        report.warnings.push_back ("the output reached " + juce::String (measured + gainDecibels, 1).toStdString() + " LUFS, not " + juce::String (*options.normalizeLufs, 1).toStdString() + ": any louder, its true peak would pass -1.0 dBTP");

    if (! unmeasured || silent)
    {
        report.loudness = measured + gainDecibels;
        report.truePeak = peak + gainDecibels;
    }

    const auto gain = (float) std::pow (10.0, gainDecibels / 20.0);
    std::rewind (scratch.get());

    for (std::int64_t position = 0; position < done;)
    {
        const auto numFrames = (int) std::min<std::int64_t> (options.blockSize, done - position);

        if (std::fread (interleaved.data(), sizeof (float) * (size_t) channels, (size_t) numFrames, scratch.get()) != (size_t) numFrames)
            return fail (fileError, "reading back the rendering for --normalize failed: " + std::string (std::strerror (errno)));

        for (int i = 0; i < numFrames * channels; ++i)
            interleaved[(size_t) i] *= gain;

        if (! writer->write (interleaved.data(), numFrames, error))
            return writeFailed (error);

        position += numFrames;

        if (onProgress)
            onProgress (0.5 + 0.5 * (double) position / (double) done, (double) done / sampleRate);
    }

    return true;
}

bool Rendering::commit()
{
    report.clippedSamples = writer->clipped;

    // Reading the header back shows that everything reached the file.
    if (! writer->close (error))
        return writeFailed (error);

    if (pending != nullptr)
    {
        SF_INFO written {};
        const auto readBack = ::fcntl (pending->fd(), F_DUPFD_CLOEXEC, 0);

        // libsndfile takes a descriptor's position for the start of the file.
        if (readBack >= 0)
            ::lseek (readBack, 0, SEEK_SET);

        auto* check = readBack >= 0 ? sf_open_fd (readBack, SFM_READ, &written, SF_TRUE) : nullptr;

        if (check == nullptr || sf_close (check) != 0 || written.frames != done || written.channels != channels)
            return writeFailed ("the finished file is incomplete (is the disk full?)");

        if (const auto problem = pending->commit (options.overwrite); ! problem.empty())
            return fail (fileError, problem);
    }

    if (reader != nullptr && reader->notNumbers > 0)
        report.warnings.push_back (job.inputName + " holds " + std::to_string (reader->notNumbers) + " samples that are not numbers (NaN or infinite); they were read as silence");

    report.frames = done;
    report.sampleRate = sampleRate;
    report.bitsPerSample = bits;
    return true;
}
} // namespace

Report render (const Options& options, const Job& job, const std::function<void (double, double)>& onProgress)
{
    const auto started = std::chrono::steady_clock::now();
    Rendering rendering (options, job, onProgress);

    if (rendering.open() && rendering.run() && rendering.normalise() && rendering.commit())
        rendering.report.secondsElapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

    return rendering.report;
}

void abandonUnfinishedFiles()
{
    unfinishedLock.lock(); // for good: no file is finished after this

    for (const auto& file : unfinished)
        ::unlink (file.c_str());
}
} // namespace TarvioRender
