// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"
#include "state/StateRestore.h"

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
#include <tuple>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// A saved state is a few hundred bytes; no more than this is read of a file given as one.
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
// removed under the lock, so that it is either removed or complete when the program ends. An
// unnamed file needs no removing; its link into place takes the lock all the same.
std::mutex unfinishedLock;
std::set<std::string> unfinished;

// A hidden name in `folder` no other file has, made by `create` (which sets errno on failure;
// a name left behind by an earlier process with the same id is skipped, never reused). Listed as
// unfinished. Call with the lock held.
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

// The open file's name in /proc, which linkat follows to the file itself.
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

    // Without /proc, an unnamed file could not be linked into place.
    if (tryUnnamed && ::access ("/proc/self/fd", X_OK) == 0)
    {
        descriptor = ::open (folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);

        // File systems without unnamed files refuse them in one of these ways.
        if (descriptor >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        {
            if (descriptor < 0)
                error = "cannot write in folder " + quoted (folder) + ": " + std::strerror (errno);

            return;
        }
    }

    const std::scoped_lock hold (unfinishedLock);
    hidden = makeHidden (folder, [this] (const fs::path& name)
                         { return (descriptor = ::open (name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666)) >= 0; });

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

std::string readState (const fs::path& stateFile, std::vector<char>& data)
{
    std::string error;
    const auto fromPipe = stateFile.empty();
    const auto fd = fromPipe ? STDIN_FILENO : openRegularFile (stateFile, "state file", error);

    if (fd < 0)
        return error;

    // Read no more than a state can be, whatever the file's size says, plus one byte to tell.
    data.resize (largestStateFile + 1);
    size_t size = 0;

    while (size < data.size())
    {
        const auto got = ::read (fd, data.data() + size, data.size() - size);
        pollfd waiting { fd, POLLIN, 0 };

        if (got == 0)
            break;

        if (got > 0)
            size += (size_t) got;
        else if (errno == EAGAIN) // a pipe that another process left non-blocking
            ::poll (&waiting, 1, -1);
        else if (errno != EINTR)
            error = "cannot read " + nameOfState (stateFile) + ": " + std::strerror (errno);

        if (! error.empty())
            break;
    }

    if (! fromPipe)
        ::close (fd);

    data.resize (size);

    if (error.empty() && size > largestStateFile)
        error = nameOfState (stateFile) + " is larger than " + std::to_string (largestStateFile >> 20) + " MiB, so it does not hold a Tarvio state (a saved state is a few hundred bytes)";

    return error;
}

std::string applyState (TarvioAudioProcessor& processor, const std::vector<char>& data, const fs::path& stateFile)
{
    if (! StateRestore::restore (processor.apvts, data.data(), (int) data.size()))
        return nameOfState (stateFile) + " does not hold a Tarvio state";

    return {};
}

std::string applyStateFile (TarvioAudioProcessor& processor, const fs::path& stateFile)
{
    std::vector<char> data;
    const auto error = readState (stateFile, data);
    return error.empty() ? applyState (processor, data, stateFile) : error;
}

void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
        if (auto* parameter = processor.apvts.getParameter (setting.parameterId))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.plainValue));
}

Report render (const Options& options, const Job& job, const std::function<void (double, double)>& onProgress)
{
    Report report;
    report.outputName = job.output.empty() ? "standard output" : job.output.filename().string();
    report.format = job.type->title;
    const auto started = std::chrono::steady_clock::now();

    const auto fail = [&report] (int exitCode, const std::string& message)
    {
        report.exitCode = exitCode;
        report.error = message;
        return report;
    };

    // The sound: the state file first, then the preset, then the options on top.
    TarvioAudioProcessor processor;

    if (options.stateFromStandardInput)
        if (const auto problem = applyState (processor, options.standardInputState, {}); ! problem.empty())
            return fail (fileError, problem);

    if (! options.stateFile.empty())
        if (const auto problem = applyStateFile (processor, options.stateFile); ! problem.empty())
            return fail (fileError, problem);

    if (const auto* preset = FactoryPresets::find (options.preset))
        applyParameters (processor, { { ParamIDs::roomSize, preset->roomSize }, { ParamIDs::damping, preset->damping }, { ParamIDs::width, preset->width }, { ParamIDs::predelay, preset->predelayMs } });

    applyParameters (processor, options.parameters);

    // The source: the input, or a unit impulse.
    const auto impulse = options.impulseRate.has_value();
    std::string error, warning;
    const auto reader = impulse ? nullptr : AudioReader::open (job.inputName, job.input, error, warning);

    if (! impulse && reader == nullptr)
        return fail (fileError, error);

    if (! warning.empty())
        report.warnings.push_back (warning);

    const auto sampleRate = impulse ? *options.impulseRate : reader->sampleRate;
    const auto inputFrames = impulse ? std::optional<std::int64_t> (0) : reader->length;
    report.inputChannels = impulse ? 0 : reader->channels;
    const auto channels = options.channels.value_or (impulse ? 2 : report.inputChannels);
    const auto& type = *job.type;
    const auto bits = type.lossy ? 0 : options.bits.value_or (reader == nullptr || (reader->bits == 32 && ! type.floats) ? (type.floats ? 32 : 24) : reader->bits);
    const auto ownTail = ! options.tailSeconds.has_value();
    const auto tailFrames = std::llround (options.tailSeconds.value_or (longestOwnTail) * sampleRate);
    const auto expectedFrames = inputFrames.value_or (0) + (ownTail ? std::llround (processor.getTailLengthSeconds() * sampleRate) : tailFrames);
    const auto largest = largestFrames (type, bits, channels);
    const auto rateProblem = checkRate (type, sampleRate);
    report.outputChannels = channels;

    // Everything that can be refused before the output's folder is written to. The output is never
    // the input or the state, never an existing file unless asked to.
    std::error_code ignored;
    const auto toFile = ! job.output.empty();
    const auto folder = job.output.parent_path();
    const auto sameFile = [&] (const fs::path& other)
    { return toFile && ! other.empty() && (fs::equivalent (other, job.output, ignored) || fs::weakly_canonical (other, ignored) == fs::weakly_canonical (job.output, ignored)); };
    const std::tuple<bool, int, std::string> refusals[] {
        { channels < report.inputChannels, fileError, job.inputName + " is stereo; --channels 1 does not mix it down to mono" },
        { ! rateProblem.empty(), impulse ? usageError : fileError, "cannot write " + report.outputName + ": " + rateProblem },
        { largest > 0 && inputFrames.has_value() && *inputFrames + tailFrames > largest, fileError, "output " + report.outputName + " would be larger than the " + type.title + " format allows (4 GiB): " + std::to_string (inputFrames.value_or (0) + tailFrames) + " frames; write .wav (RF64) or .flac" },
        { ! toFile && ::isatty (STDOUT_FILENO), usageError, "standard output is a terminal; send the audio to a file or a pipe" },
        { toFile && ! fs::is_directory (folder, ignored), fileError, "output folder " + quoted (folder) + (fs::exists (folder, ignored) ? " is not a folder" : " does not exist") },
        { toFile && fs::is_directory (job.output, ignored), fileError, "output " + quoted (job.output) + " is a folder" },
        { sameFile (job.input), fileError, "output " + quoted (job.output) + " is the input file" },
        { sameFile (options.stateFile), fileError, "output " + quoted (job.output) + " is the state file" },
        { toFile && fs::exists (fs::symlink_status (job.output, ignored)) && ! options.overwrite, fileError, "output " + quoted (job.output) + " exists (use --overwrite to replace it)" },
    };

    for (const auto& [refused, exitCode, message] : refusals)
        if (refused)
            return fail (exitCode, message);

    const auto pending = toFile ? std::make_unique<OutputFile> (job.output) : nullptr;

    if (pending != nullptr && pending->fd() < 0)
        return fail (fileError, pending->error);

    const auto writeFailed = [&] (const std::string& reason)
    { return fail (fileError, "writing " + (job.output.empty() ? report.outputName : quoted (job.output)) + " failed: " + reason); };

    // The writer closes a descriptor of its own, and reports what closing says; the file stays
    // open until it is in place.
    auto writer = AudioWriter::open (pending != nullptr ? ::fcntl (pending->fd(), F_DUPFD_CLOEXEC, 0) : STDOUT_FILENO, pending != nullptr, type, sampleRate, bits, channels, options, error);

    if (writer == nullptr)
        return fail (fileError, error);

    // With --normalize the rendering is kept, as floating point, until its loudness is known:
    // in an unnamed file beside the output, or in the system's temporary folder.
    std::shared_ptr<ebur128_state> meter;
    std::unique_ptr<FILE, int (*) (FILE*)> scratch (nullptr, std::fclose);

    if (options.normalizeLufs.has_value())
    {
        meter.reset (ebur128_init ((unsigned int) channels, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK), [] (ebur128_state* state)
                     { if (state != nullptr) ebur128_destroy (&state); });
        const auto fd = pending != nullptr ? ::open (job.output.parent_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600) : -1;
        scratch.reset (fd >= 0 ? ::fdopen (fd, "w+b") : std::tmpfile());

        if (meter == nullptr || scratch == nullptr)
            return fail (fileError, "cannot keep the rendering for --normalize: " + std::string (std::strerror (errno)));
    }

    const auto blockSize = options.blockSize;
    processor.setNonRealtime (true);
    processor.setPlayConfigDetails (channels, channels, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // The block's frames, and the frames of a tail's quiet end held back until it is known
    // whether the reverb comes back.
    juce::AudioBuffer<float> buffer (channels, blockSize), held (channels, std::max<int> (blockSize, (int) (quietSeconds * sampleRate) + blockSize));
    std::vector<float> interleaved ((size_t) held.getNumSamples() * (size_t) channels);
    juce::MidiBuffer midi;
    std::int64_t done = 0, tailDone = 0;
    auto heldFrames = 0;
    auto inputEnded = reader == nullptr;
    const auto passes = meter != nullptr ? 2.0 : 1.0;

    const auto emit = [&] (const juce::AudioBuffer<float>& from, int numFrames)
    {
        for (int channel = 0; channel < channels; ++channel)
            for (auto [i, samples] = std::pair (0, from.getReadPointer (channel)); i < numFrames; ++i)
                interleaved[(size_t) (i * channels + channel)] = samples[i];

        if (meter == nullptr)
            return writer->write (interleaved.data(), numFrames, error);

        ebur128_add_frames_float (meter.get(), interleaved.data(), (size_t) numFrames);

        if (std::fwrite (interleaved.data(), sizeof (float) * (size_t) channels, (size_t) numFrames, scratch.get()) == (size_t) numFrames)
            return true;

        error = std::strerror (errno);
        return false;
    };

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

        if (impulse && done == 0)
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
            return writeFailed (error);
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
                return writeFailed (error);
        }

        if (onProgress)
            onProgress (std::min (1.0, (double) done / (double) std::max<std::int64_t> (1, expectedFrames)) / passes, (double) done / sampleRate);
    }

    done -= heldFrames;

    // The second pass: the kept rendering, scaled to the loudness asked for, or as near as it
    // comes without passing the true-peak ceiling.
    if (meter != nullptr)
    {
        // libebur128 measures in gating blocks of 400 ms, one every 100 ms (rounded to whole
        // frames), and an output shorter than one block (an impulse response, a click) would have
        // no loudness at all. It is measured as the one block that holds all of it, silence after
        // it: its momentary loudness (EBU Tech 3341), the loudest a meter shows for it. The
        // silence goes to the meter only.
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
            const auto numFrames = (int) std::min<std::int64_t> (blockSize, done - position);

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
    }

    report.clippedSamples = writer->clipped;

    // Closing writes the header; reading it back shows that everything reached the file.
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
    report.secondsElapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    return report;
}

void abandonUnfinishedFiles()
{
    unfinishedLock.lock(); // for good: no file is finished after this

    for (const auto& file : unfinished)
        ::unlink (file.c_str());
}
} // namespace TarvioRender
