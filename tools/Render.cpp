#include "Render.h"

#include "StateRestore.h"

#include "FlacProbe.h"
#include "OutputFile.h"
#include "Parameters.h"
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// A saved state is a few hundred bytes; anything much larger is not one.
constexpr juce::int64 largestStateFile = 1 << 20;

// FLAC's own default compression level.
constexpr int flacQualityIndex = 5;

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

// False when the header promises frames that the file does not hold. Uncompressed formats are
// checked by mapping the last promised frame, FLAC by seeking to its last promised sample.
bool lengthIsIntact (juce::AudioFormat& format, const juce::File& file, juce::int64 length)
{
    if (length <= 0)
        return true;

    if (dynamic_cast<juce::FlacAudioFormat*> (&format) != nullptr)
        return probeFlacLength (file.getFullPathName().toRawUTF8()) != FlacLength::cut;

    std::unique_ptr<juce::MemoryMappedAudioFormatReader> mapped (format.createMemoryMappedReader (file));

    if (mapped == nullptr)
        return true;

    return mapped->mapSectionOfFile ({ length - 1, length }) && mapped->getMappedSection().getEnd() == length;
}

std::unique_ptr<juce::AudioFormatReader> openInput (juce::AudioFormatManager& formats, const juce::File& file, juce::String& error)
{
    if (const auto readable = checkReadable (file, "input"); readable.failed())
    {
        error = readable.getErrorMessage();
        return nullptr;
    }

    auto* format = formats.findFormatForFileExtension (file.getFileExtension());

    if (format == nullptr)
    {
        error = "input " + quoted (file) + " is not a WAV, AIFF or FLAC file (unknown extension)";
        return nullptr;
    }

    auto stream = file.createInputStream();

    if (stream == nullptr)
    {
        error = "cannot read input " + quoted (file) + ": " + systemError();
        return nullptr;
    }

    std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

    if (reader == nullptr)
    {
        error = "input " + quoted (file) + " is not a readable " + format->getFormatName() + " (damaged, or not audio)";
        return nullptr;
    }

    if (reader->numChannels < 1 || reader->numChannels > 2)
    {
        error = "input " + quoted (file) + " has " + juce::String (reader->numChannels) + " channels; tarvio-render takes mono or stereo";
        return nullptr;
    }

    if (! (reader->sampleRate >= lowestSampleRate && reader->sampleRate <= highestSampleRate))
    {
        error = "input " + quoted (file) + " has a sample rate of " + juce::String (reader->sampleRate) + " Hz, outside "
                + juce::String (lowestSampleRate) + ".." + juce::String (highestSampleRate) + " Hz";
        return nullptr;
    }

    if (reader->lengthInSamples < 0 || ! lengthIsIntact (*format, file, reader->lengthInSamples))
    {
        error = "input " + quoted (file) + " is damaged: it ends before the " + juce::String (reader->lengthInSamples)
                + " frames its header promises";
        return nullptr;
    }

    return reader;
}

// As the input where the output's format can hold it; 32-bit input into a format without
// floating point becomes 24-bit. The impulse response is written as floating point where it can be.
int chooseBits (const Options& options, OutputFormat format, const juce::AudioFormatReader* reader)
{
    if (options.bits.has_value())
        return *options.bits;

    const auto inputBits = reader == nullptr ? 32 : (int) reader->bitsPerSample;
    const auto wanted = inputBits <= 16 ? 16 : (inputBits <= 24 ? 24 : 32);
    return formatWritesBits (format, wanted) ? wanted : 24;
}

juce::int64 countClipped (const juce::AudioBuffer<float>& buffer)
{
    juce::int64 count = 0;

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (samples[i]) > 1.0f)
                ++count;
    }

    return count;
}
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

std::vector<OptionDefault> parameterDefaults (TarvioAudioProcessor& processor)
{
    std::vector<OptionDefault> defaults;

    for (const auto& option : parameterOptions())
        if (auto* parameter = processor.apvts.getParameter (option.parameterId))
            defaults.push_back ({ option.flag, (double) parameter->convertFrom0to1 (parameter->getDefaultValue()) * option.divisor });

    return defaults;
}

Report render (const Options& options, const std::atomic<bool>& stop, const std::function<void (const Progress&)>& onProgress)
{
    Report report;
    report.output = options.output;

    const auto fail = [&report] (int exitCode, const juce::String& message)
    {
        report.exitCode = exitCode;
        report.error = message;
        return report;
    };

    const auto outputFormat = outputFormatFor (options.output);

    if (! outputFormat.has_value())
        return fail (usageError, "unknown output type " + quoted (options.output) + ": use .wav, .aif, .aiff or .flac");

    // The sound: the state file first, the options on top.
    TarvioAudioProcessor processor;

    if (options.stateFile != juce::File())
        if (const auto loaded = applyStateFile (processor, options.stateFile); loaded.failed())
            return fail (fileError, loaded.getErrorMessage());

    applyParameters (processor, options.parameters);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    // The source: the input file, or a unit impulse.
    const auto impulse = options.impulseRate.has_value();
    std::unique_ptr<juce::AudioFormatReader> reader;
    double sampleRate = 0.0;
    juce::int64 inputFrames = 0;

    if (impulse)
    {
        sampleRate = (double) *options.impulseRate;
    }
    else
    {
        juce::String error;
        reader = openInput (formats, options.input, error);

        if (reader == nullptr)
            return fail (fileError, error);

        sampleRate = reader->sampleRate;
        inputFrames = reader->lengthInSamples;
        report.inputChannels = (int) reader->numChannels;
    }

    // The output: never the input or the state, never an existing file unless asked to.
    const auto folder = options.output.getParentDirectory();

    if (! folder.exists())
        return fail (fileError, "output folder " + quoted (folder) + " does not exist");

    if (! folder.isDirectory())
        return fail (fileError, "output folder " + quoted (folder) + " is not a folder");

    if (options.output.isDirectory())
        return fail (fileError, "output " + quoted (options.output) + " is a folder");

    if (! impulse && refersToSameFile (options.input, options.output))
        return fail (fileError, "output " + quoted (options.output) + " is the input file");

    if (options.stateFile != juce::File() && refersToSameFile (options.stateFile, options.output))
        return fail (fileError, "output " + quoted (options.output) + " is the state file");

    if (entryExists (options.output) && ! options.overwrite)
        return fail (fileError, "output " + quoted (options.output) + " exists (use --overwrite to replace it)");

    const auto tailSeconds = options.tailSeconds.value_or (processor.getTailLengthSeconds());
    const auto tailFrames = (juce::int64) std::llround (tailSeconds * sampleRate);
    const auto totalFrames = impulse ? tailFrames : inputFrames + tailFrames;
    const auto bits = chooseBits (options, *outputFormat, reader.get());
    const auto blockSize = options.blockSize;

    if (impulse && totalFrames < 1)
        return fail (usageError, "--impulse needs a tail of at least one sample (--tail)");

    auto* format = formats.findFormatForFileExtension (options.output.getFileExtension());
    jassert (format != nullptr);

    juce::String error;
    auto pending = PendingFile::create (options.output, error);

    if (pending == nullptr)
        return fail (fileError, error);

    auto stream = std::make_unique<juce::FileOutputStream> (pending->getFile());

    if (! stream->openedOk())
        return fail (fileError, "cannot write " + quoted (pending->getFile()) + ": " + stream->getStatus().getErrorMessage());

    auto* streamStatus = stream.get();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, 2, bits, {}, flacQualityIndex));

    if (writer == nullptr)
        return fail (fileError, "cannot write " + juce::String (sampleRate) + " Hz " + juce::String (bits) + "-bit audio as " + format->getFormatName());

    stream.release(); // the writer owns it now

    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const auto integerOutput = bits < 32;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::int64 done = 0;

    while (done < totalFrames && ! stop.load())
    {
        const auto numFrames = (int) juce::jmin ((juce::int64) blockSize, totalFrames - done);
        const auto fromInput = (int) juce::jlimit ((juce::int64) 0, (juce::int64) numFrames, inputFrames - done);

        // A mono input is read onto both channels, as a stereo host would feed it.
        if (fromInput > 0 && ! reader->read (&buffer, 0, fromInput, done, true, true))
            return fail (fileError, "reading input " + quoted (options.input) + " failed at frame " + juce::String (done));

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

        if (integerOutput)
            report.clippedSamples += countClipped (block);

        if (! writer->writeFromAudioSampleBuffer (block, 0, numFrames))
            return fail (fileError, "writing " + quoted (options.output) + " failed: " + streamStatus->getStatus().getErrorMessage());

        done += numFrames;

        if (onProgress)
            onProgress ({ done, totalFrames, sampleRate, (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0 });
    }

    report.secondsElapsed = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    processor.releaseResources();

    if (stop.load())
        return fail (interrupted, "interrupted; no output written");

    // Closing writes the header; reading it back shows that everything reached the file.
    writer.reset();

    auto written = pending->getFile().createInputStream();
    std::unique_ptr<juce::AudioFormatReader> check (written != nullptr ? format->createReaderFor (written.release(), true) : nullptr);

    if (check == nullptr || check->lengthInSamples != totalFrames || check->numChannels != 2)
        return fail (fileError, "writing " + quoted (options.output) + " failed: the finished file is incomplete (is the disk full?)");

    check.reset();

    if (stop.load())
        return fail (interrupted, "interrupted; no output written");

    if (const auto committed = pending->commit (options.overwrite); committed.failed())
        return fail (fileError, committed.getErrorMessage());

    report.frames = totalFrames;
    report.sampleRate = sampleRate;
    report.bitsPerSample = bits;
    return report;
}
} // namespace TarvioRender
