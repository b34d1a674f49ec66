// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include "StateRestore.h"

#include "FactoryPresets.h"
#include "OutputFile.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <ebur128.h>

#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// A saved state is a few hundred bytes; anything much larger is not one.
constexpr juce::int64 largestStateFile = 1 << 20;

// The true peak above which a normalised file may clip in a listener's decoder.
constexpr double truePeakCeiling = -1.0;

juce::String quoted (const juce::File& file)
{
    return "'" + file.getFullPathName() + "'";
}

// Opening the file once shows the system's reason (such as a missing permission) before any
// format code sees it.
juce::Result checkReadable (const juce::File& file, const juce::String& what)
{
    if (! entryExists (file))
        return juce::Result::fail ("cannot find " + what + " " + quoted (file));

    if (file.isDirectory())
        return juce::Result::fail (what + " " + quoted (file) + " is a folder, not a file");

    // A pipe or a device could block the program or never end.
    struct stat info
    {
    };

    if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && ! S_ISREG (info.st_mode))
        return juce::Result::fail (what + " " + quoted (file) + " is not a regular file");

    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);

    if (fd < 0)
        return juce::Result::fail ("cannot read " + what + " " + quoted (file) + ": " + systemError());

    ::close (fd);
    return juce::Result::ok();
}

// As the input where the output's format can hold it; 32-bit input into a format without
// floating point becomes 24-bit. The impulse response is written as floating point where it can be.
int chooseBits (const Options& options, const FileTypeInfo& type, const AudioReader* reader)
{
    if (type.lossy)
        return 0;

    if (options.bits.has_value())
        return *options.bits;

    const auto wanted = reader == nullptr ? 32 : reader->getBits();
    return typeWritesBits (type.type, wanted) ? wanted : 24;
}

// The integrated loudness and the true peak of what passes through.
class LoudnessMeter
{
public:
    explicit LoudnessMeter (double sampleRate) :
        state (ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK))
    {
    }

    ~LoudnessMeter()
    {
        if (state != nullptr)
            ebur128_destroy (&state);
    }

    bool isReady() const noexcept
    {
        return state != nullptr;
    }

    void add (const float* interleaved, int numFrames)
    {
        ebur128_add_frames_float (state, interleaved, (size_t) numFrames);
    }

    double loudness() const
    {
        double lufs = -HUGE_VAL;
        ebur128_loudness_global (state, &lufs);
        return lufs;
    }

    double truePeakDecibels() const
    {
        double peak = 0.0;

        for (unsigned int channel = 0; channel < 2; ++channel)
        {
            double channelPeak = 0.0;

            if (ebur128_true_peak (state, channel, &channelPeak) == EBUR128_SUCCESS)
                peak = std::max (peak, channelPeak);
        }

        return juce::Decibels::gainToDecibels (peak, -HUGE_VAL);
    }

private:
    ebur128_state* state;

    JUCE_DECLARE_NON_COPYABLE (LoudnessMeter)
};
} // namespace

juce::Result applyStateFile (TarvioAudioProcessor& processor, const juce::File& stateFile)
{
    if (const auto readable = checkReadable (stateFile, "state file"); readable.failed())
        return readable;

    const auto notAState = juce::Result::fail ("state file " + quoted (stateFile) + " does not hold a Tarvio state");

    if (stateFile.getSize() > largestStateFile)
        return notAState;

    juce::MemoryBlock data;

    if (! stateFile.loadFileAsData (data))
        return juce::Result::fail ("cannot read state file " + quoted (stateFile));

    if (! StateRestore::restore (processor.apvts, data.getData(), (int) data.getSize()))
        return notAState;

    return juce::Result::ok();
}

void applyPreset (TarvioAudioProcessor& processor, const juce::String& presetName)
{
    const auto* preset = FactoryPresets::find (presetName);
    jassert (preset != nullptr);

    if (preset == nullptr)
        return;

    applyParameters (processor,
                     { { ParamIDs::roomSize, preset->roomSize },
                       { ParamIDs::damping, preset->damping },
                       { ParamIDs::width, preset->width },
                       { ParamIDs::predelay, preset->predelayMs } });
}

void applyParameters (TarvioAudioProcessor& processor, const std::vector<ParameterSetting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = processor.apvts.getParameter (setting.parameterId);
        jassert (parameter != nullptr);

        if (parameter != nullptr)
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (setting.plainValue));
    }
}

Report render (const Options& options, const Job& job, const std::atomic<bool>& stop, const std::function<void (const Progress&)>& onProgress)
{
    Report report;
    report.outputName = job.outputToPipe ? juce::String ("standard output") : job.output.getFileName();
    report.format = job.type->title;

    const auto fail = [&report] (int exitCode, const juce::String& message)
    {
        report.exitCode = exitCode;
        report.error = message;
        return report;
    };

    // The sound: the state file first, then the preset, then the options on top.
    TarvioAudioProcessor processor;

    if (options.stateFile != juce::File())
        if (const auto loaded = applyStateFile (processor, options.stateFile); loaded.failed())
            return fail (fileError, loaded.getErrorMessage());

    if (options.preset.isNotEmpty())
        applyPreset (processor, options.preset);

    applyParameters (processor, options.parameters);

    // The source: the input, or a unit impulse.
    const auto impulse = options.impulseRate.has_value();
    std::unique_ptr<AudioReader> reader;
    double sampleRate = 0.0;
    std::optional<juce::int64> inputFrames = juce::int64 { 0 };

    if (impulse)
    {
        sampleRate = (double) *options.impulseRate;
    }
    else
    {
        if (! job.inputFromPipe)
            if (const auto readable = checkReadable (job.input, "input"); readable.failed())
                return fail (fileError, readable.getErrorMessage());

        juce::String error, warning;
        reader = AudioReader::open (job.inputName, job.input, error, warning);

        if (reader == nullptr)
            return fail (fileError, error);

        if (warning.isNotEmpty())
            report.warnings.add (warning);

        sampleRate = reader->getSampleRate();
        inputFrames = reader->getLength();
        report.inputChannels = reader->getChannels();

        if (! (sampleRate >= lowestSampleRate && sampleRate <= highestSampleRate))
            return fail (fileError, job.inputName + " has a sample rate of " + juce::String (sampleRate) + " Hz, outside " + juce::String (lowestSampleRate) + ".." + juce::String (highestSampleRate) + " Hz");
    }

    const auto& type = *job.type;
    const auto bits = chooseBits (options, type, reader.get());
    const auto tailSeconds = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const auto tailFrames = (juce::int64) std::llround (tailSeconds * sampleRate);
    const auto totalFrames = inputFrames.has_value() ? std::optional<juce::int64> (*inputFrames + tailFrames) : std::nullopt;
    const auto blockSize = options.blockSize;

    if (impulse && tailFrames < 1)
        return fail (usageError, "--impulse needs a tail of at least one sample (--tail)");

    if (const auto problem = checkRate (type.type, sampleRate, bits); problem.isNotEmpty())
        return fail (impulse ? usageError : fileError, "cannot write " + report.outputName + ": " + problem);

    if (const auto largest = largestFrames (type.type, bits); largest > 0 && totalFrames.has_value() && *totalFrames > largest)
        return fail (fileError, "output " + report.outputName + " would be larger than the " + type.title + " format allows (4 GiB): " + juce::String (*totalFrames) + " frames; write .wav (RF64) or .flac");

    // The output: never the input or the state, never an existing file unless asked to.
    std::unique_ptr<PendingFile> pending;
    int fd = STDOUT_FILENO;

    if (job.outputToPipe)
    {
        if (::isatty (STDOUT_FILENO))
            return fail (usageError, "standard output is a terminal; send the audio to a file or a pipe");
    }
    else
    {
        const auto folder = job.output.getParentDirectory();

        if (! folder.exists())
            return fail (fileError, "output folder " + quoted (folder) + " does not exist");

        if (! folder.isDirectory())
            return fail (fileError, "output folder " + quoted (folder) + " is not a folder");

        if (job.output.isDirectory())
            return fail (fileError, "output " + quoted (job.output) + " is a folder");

        if (! impulse && ! job.inputFromPipe && refersToSameFile (job.input, job.output))
            return fail (fileError, "output " + quoted (job.output) + " is the input file");

        if (options.stateFile != juce::File() && refersToSameFile (options.stateFile, job.output))
            return fail (fileError, "output " + quoted (job.output) + " is the state file");

        if (entryExists (job.output) && ! options.overwrite)
            return fail (fileError, "output " + quoted (job.output) + " exists (use --overwrite to replace it)");

        juce::String error;
        pending = PendingFile::create (job.output, error);

        if (pending == nullptr)
            return fail (fileError, error);

        fd = ::open (pending->getFile().getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);

        if (fd < 0)
            return fail (fileError, "cannot write " + quoted (pending->getFile()) + ": " + systemError());
    }

    const auto writeFailed = [&] (const juce::String& reason)
    {
        return fail (fileError, "writing " + (job.outputToPipe ? report.outputName : quoted (job.output)) + " failed: " + reason);
    };

    juce::String error;
    auto writer = AudioWriter::open (fd, ! job.outputToPipe, type, sampleRate, bits, options.dither, error);

    if (writer == nullptr)
        return fail (fileError, error);

    // With --normalize the rendering is kept, as floating point, until its loudness is known.
    std::unique_ptr<LoudnessMeter> meter;
    std::unique_ptr<ScratchFile> scratch;

    if (options.normalizeLufs.has_value())
    {
        meter = std::make_unique<LoudnessMeter> (sampleRate);
        scratch = ScratchFile::create (pending != nullptr ? pending->getFile().getParentDirectory() : juce::File(), error);

        if (! meter->isReady())
            return fail (fileError, "cannot measure loudness at " + juce::String (sampleRate) + " Hz");

        if (scratch == nullptr)
            return fail (fileError, error);
    }

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    const auto inputChannels = juce::jmax (1, report.inputChannels);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<float> interleaved ((size_t) blockSize * 2);
    juce::MidiBuffer midi;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::int64 done = 0;
    juce::int64 tailDone = 0;
    auto inputEnded = reader == nullptr;

    const auto progress = [&] (juce::int64 framesDone)
    {
        if (onProgress)
            onProgress ({ framesDone, totalFrames.value_or (0), sampleRate, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 });
    };

    while (! stop.load())
    {
        auto fromInput = 0;

        if (! inputEnded)
        {
            fromInput = reader->read (interleaved.data(), blockSize, error);

            if (fromInput < 0)
                return fail (fileError, error);

            inputEnded = fromInput < blockSize;

            // A mono input is read onto both channels, as a stereo host would feed it.
            for (int channel = 0; channel < 2; ++channel)
            {
                auto* samples = buffer.getWritePointer (channel);
                const auto from = juce::jmin (channel, inputChannels - 1);

                for (int i = 0; i < fromInput; ++i)
                    samples[i] = interleaved[(size_t) (i * inputChannels + from)];
            }
        }

        // After the input's last frames, the tail follows in the same block.
        const auto numFrames = inputEnded ? fromInput + (int) juce::jmin ((juce::int64) (blockSize - fromInput), tailFrames - tailDone) : fromInput;

        if (numFrames == 0)
            break;

        if (fromInput < numFrames)
            buffer.clear (fromInput, numFrames - fromInput);

        if (impulse && done == 0)
        {
            buffer.setSample (0, 0, 1.0f);
            buffer.setSample (1, 0, 1.0f);
        }

        // The block's frames of the one buffer, without copying them.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numFrames);
        processor.processBlock (block, midi);

        if (meter != nullptr)
        {
            for (int i = 0; i < numFrames; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    interleaved[(size_t) (2 * i + channel)] = block.getSample (channel, i);

            meter->add (interleaved.data(), numFrames);

            if (! scratch->write (interleaved.data(), (size_t) numFrames * 2, error))
                return fail (fileError, "keeping the rendering for --normalize failed: " + error);
        }
        else if (! writer->write (block.getReadPointer (0), block.getReadPointer (1), numFrames, error))
        {
            return writeFailed (error);
        }

        done += numFrames;
        tailDone += numFrames - fromInput;
        progress (done);
    }

    processor.releaseResources();

    if (stop.load())
        return fail (interrupted, "interrupted; no output written");

    // The second pass: the kept rendering, scaled to the loudness asked for.
    if (meter != nullptr)
    {
        const auto measured = meter->loudness();
        auto gain = 1.0f;
        report.loudness = measured;
        report.truePeak = meter->truePeakDecibels();

        if (std::isfinite (measured))
        {
            const auto gainDecibels = *options.normalizeLufs - measured;
            gain = juce::Decibels::decibelsToGain ((float) gainDecibels, -1000.0f);
            report.loudness = *options.normalizeLufs;
            *report.truePeak += gainDecibels;
        }
        else
        {
            report.warnings.add ("the output is silent, so --normalize left its level alone");
        }

        if (! scratch->rewind (error))
            return fail (fileError, "reading back the rendering for --normalize failed: " + error);

        juce::AudioBuffer<float> scaled (2, blockSize);

        for (juce::int64 position = 0; position < done && ! stop.load();)
        {
            const auto numFrames = (int) juce::jmin ((juce::int64) blockSize, done - position);

            if (! scratch->read (interleaved.data(), (size_t) numFrames * 2, error))
                return fail (fileError, "reading back the rendering for --normalize failed: " + error);

            for (int i = 0; i < numFrames; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    scaled.setSample (channel, i, interleaved[(size_t) (2 * i + channel)] * gain);

            if (! writer->write (scaled.getReadPointer (0), scaled.getReadPointer (1), numFrames, error))
                return writeFailed (error);

            position += numFrames;
        }

        if (*report.truePeak > truePeakCeiling)
            report.warnings.add ("the output's true peak, " + juce::String (*report.truePeak, 1) + " dBTP, passes " + juce::String (truePeakCeiling, 0)
                                 + " dBTP; a lower --normalize target leaves room for lossy encoders");

        if (stop.load())
            return fail (interrupted, "interrupted; no output written");
    }

    report.secondsElapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    report.clippedSamples = writer->getClippedSamples();

    // Closing writes the header; reading it back shows that everything reached the file.
    if (! writer->close (error))
        return writeFailed (error);

    writer.reset();

    if (pending != nullptr)
    {
        juce::int64 writtenFrames = 0;
        int writtenChannels = 0;

        if (! readBackLength (pending->getFile(), writtenFrames, writtenChannels) || writtenFrames != done || writtenChannels != 2)
            return writeFailed ("the finished file is incomplete (is the disk full?)");

        if (stop.load())
            return fail (interrupted, "interrupted; no output written");

        if (const auto committed = pending->commit (options.overwrite); committed.failed())
            return fail (fileError, committed.getErrorMessage());
    }

    report.frames = done;
    report.sampleRate = sampleRate;
    report.bitsPerSample = bits;
    return report;
}
} // namespace TarvioRender
