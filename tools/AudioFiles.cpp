// SPDX-License-Identifier: GPL-3.0-or-later
#include "AudioFiles.h"

#include <ogg/ogg.h>
#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <unistd.h>
#include <utility>

namespace TarvioRender
{
namespace
{
constexpr juce::int64 fourGiB = (juce::int64) 1 << 32;

juce::String libraryError (SNDFILE* handle)
{
    const auto text = juce::String (juce::CharPointer_UTF8 (sf_strerror (handle))).trimCharactersAtEnd (".");
    return text.startsWith ("Error : ") ? text.substring (8) : text;
}

juce::String logOf (SNDFILE* handle)
{
    std::vector<char> text (16384, 0);
    sf_command (handle, SFC_GET_LOG_INFO, text.data(), (int) text.size() - 1);
    return juce::String::fromUTF8 (text.data());
}

// The number after `label` on a line of libsndfile's log ("data : 176400 (should be 99956)"),
// and the one after "should be" when that line has it.
struct LogNumber
{
    juce::int64 value = -1;
    juce::int64 shouldBe = -1;
};

LogNumber numberInLog (const juce::StringArray& lines, const juce::String& label)
{
    for (const auto& line : lines)
    {
        if (! line.startsWith (label))
            continue;

        const auto rest = line.fromFirstOccurrenceOf (":", false, false).trim();
        LogNumber number;
        number.value = rest.startsWith ("0x") ? rest.substring (2).getHexValue64() : rest.getLargeIntValue();

        if (rest.contains ("should be"))
            number.shouldBe = rest.fromFirstOccurrenceOf ("should be", false, false).getLargeIntValue();

        return number;
    }

    return {};
}

// libsndfile quietly shortens an uncompressed file whose header promises more than it holds,
// and says so only in its log. Returns the promised number of frames when the file holds fewer.
std::optional<juce::int64> promisedButMissing (SNDFILE* handle, const SF_INFO& info, bool& streamed)
{
    const auto log = logOf (handle);
    juce::StringArray lines;
    lines.addLines (log);
    const auto major = info.format & SF_FORMAT_TYPEMASK;

    // AIFF and RF64 state the frame count itself; a larger data chunk is only padding.
    for (const auto& line : lines)
    {
        auto promised = (juce::int64) -1;

        if (line.contains ("Frame count read from 'COMM' chunk ("))
            promised = line.fromFirstOccurrenceOf ("chunk (", false, false).getLargeIntValue();

        if (line.contains ("does not match value from 'ds64' chunk of"))
            promised = line.fromLastOccurrenceOf (" of ", false, false).getLargeIntValue();

        if (promised > (juce::int64) info.frames)
            return promised;
    }

    const auto blockAlign = numberInLog (lines, "  Block Align").value;

    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX)
    {
        const auto data = numberInLog (lines, "data :");

        if (data.value == 0xFFFFFFFF)
            streamed = true;
        else if (data.shouldBe >= 0 && data.value > data.shouldBe && blockAlign > 0)
            return data.value / blockAlign;
    }

    if (major == SF_FORMAT_W64)
    {
        const auto riff = numberInLog (lines, "riff :");
        const auto data = numberInLog (lines, "data :");

        if (riff.shouldBe >= 0 && riff.value > riff.shouldBe && blockAlign > 0 && data.value > 24)
            return (data.value - 24) / blockAlign;
    }

    return {};
}

// libsndfile passes over an Ogg page that fails its checksum and takes the stream's length from
// the last page it finds, so damage and cuts would render without a word. Every page is checked
// here: its checksum, its place in the sequence, and an end-of-stream page at the end.
juce::String checkOggPages (const juce::File& file)
{
    std::unique_ptr<juce::FileInputStream> in (file.createInputStream());

    if (in == nullptr)
        return "cannot be read";

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    std::map<int, long> nextPage; // by stream serial number
    std::map<int, bool> ended;
    juce::String problem;
    auto leftover = 0;

    while (problem.isEmpty())
    {
        ogg_page page;
        const auto result = ogg_sync_pageout (&sync, &page);

        if (result < 0)
        {
            problem = "an Ogg page fails its checksum or is cut";
            break;
        }

        if (result == 0)
        {
            constexpr int chunk = 65536;
            auto* buffer = ogg_sync_buffer (&sync, chunk);
            const auto got = in->read (buffer, chunk);

            if (got <= 0)
            {
                leftover = (int) (sync.fill - sync.returned);
                break;
            }

            ogg_sync_wrote (&sync, got);
            continue;
        }

        const auto serial = ogg_page_serialno (&page);
        const auto number = ogg_page_pageno (&page);

        if (nextPage.count (serial) > 0 && number != nextPage[serial])
            problem = "Ogg page " + juce::String (nextPage[serial]) + " is missing";

        nextPage[serial] = number + 1;
        ended[serial] = ogg_page_eos (&page) != 0;
    }

    ogg_sync_clear (&sync);

    if (problem.isEmpty() && leftover > 0)
        problem = "it ends inside an Ogg page (cut short?)";

    if (problem.isEmpty() && std::any_of (ended.begin(), ended.end(), [] (const auto& stream)
                                          { return ! stream.second; }))
        problem = "its Ogg stream has no end page (cut short?)";

    return problem;
}

int bitsOf (int format)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW:
            return 16;
        case SF_FORMAT_PCM_24:
            return 24;
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return 32;
        default:
            return 24;
    }
}

int subtypeFor (const FileTypeInfo& type, int bits)
{
    if (type.lossy)
        return 0;

    if (bits == 32)
        return SF_FORMAT_FLOAT;

    return bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24;
}
} // namespace

// Standard output as libsndfile's virtual file. A pipe cannot seek: when the encoder, at the
// end, goes back to fill in its header, the write that follows is dropped instead of landing
// after the audio, where decoders would take it for damage.
struct PipeOutput
{
    int fd;
    sf_count_t position = 0;
    bool wentBack = false;

    static sf_count_t length (void*)
    {
        return -1;
    }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& pipe = *static_cast<PipeOutput*> (user);
        const auto target = whence == SEEK_CUR ? pipe.position + offset : (whence == SEEK_SET ? offset : -1);

        if (target == pipe.position)
            return pipe.position;

        pipe.wentBack = true;
        return -1;
    }

    static sf_count_t read (void*, sf_count_t, void*)
    {
        return 0;
    }

    static sf_count_t write (const void* data, sf_count_t count, void* user)
    {
        auto& pipe = *static_cast<PipeOutput*> (user);

        if (pipe.wentBack)
            return count;

        const auto* bytes = static_cast<const char*> (data);
        sf_count_t done = 0;

        while (done < count)
        {
            const auto n = ::write (pipe.fd, bytes + done, (size_t) (count - done));

            if (n < 0 && errno == EINTR)
                continue;

            if (n <= 0)
                break;

            done += n;
        }

        pipe.position += done;
        return done;
    }

    static sf_count_t tell (void* user)
    {
        return static_cast<PipeOutput*> (user)->position;
    }
};

const std::vector<FileTypeInfo>& fileTypes()
{
    static const std::vector<FileTypeInfo> types {
        { FileType::wav, "wav", "WAV", { "wav" }, SF_FORMAT_RF64, false, false },
        { FileType::aiff, "aiff", "AIFF", { "aiff", "aif" }, SF_FORMAT_AIFF, false, false },
        { FileType::au, "au", "AU", { "au", "snd" }, SF_FORMAT_AU, false, true },
        { FileType::flac, "flac", "FLAC", { "flac" }, SF_FORMAT_FLAC, false, true },
        { FileType::ogg, "ogg", "Ogg Vorbis", { "ogg", "oga" }, SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, true },
        { FileType::opus, "opus", "Opus", { "opus" }, SF_FORMAT_OGG | SF_FORMAT_OPUS, true, true },
        { FileType::mp3, "mp3", "MP3", { "mp3" }, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true, false },
    };

    return types;
}

const FileTypeInfo* fileTypeNamed (const juce::String& name)
{
    const auto wanted = name.toLowerCase();

    for (const auto& type : fileTypes())
        for (const auto* extension : type.extensions)
            if (wanted == extension)
                return &type;

    return nullptr;
}

const FileTypeInfo* fileTypeFor (const juce::File& file)
{
    const auto extension = file.getFileExtension();
    return extension.isEmpty() ? nullptr : fileTypeNamed (extension.substring (1));
}

bool typeWritesBits (FileType type, int bits)
{
    switch (type)
    {
        case FileType::wav:
        case FileType::au:
            return bits == 16 || bits == 24 || bits == 32;
        case FileType::aiff:
        case FileType::flac:
            return bits == 16 || bits == 24;
        case FileType::ogg:
        case FileType::opus:
        case FileType::mp3:
            return false;
    }

    return false;
}

juce::String checkRate (FileType type, double rate, int bits)
{
    const auto among = [rate] (std::initializer_list<int> rates)
    {
        return std::find (rates.begin(), rates.end(), (int) rate) != rates.end() && rate == std::floor (rate);
    };

    if (type == FileType::opus && ! among ({ 8000, 12000, 16000, 24000, 48000 }))
        return "Opus takes only 8000, 12000, 16000, 24000 or 48000 Hz, not " + juce::String (rate) + " Hz (tarvio-render does not resample)";

    if (type == FileType::mp3 && ! among ({ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 }))
        return "MP3 takes only 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100 or 48000 Hz, not " + juce::String (rate) + " Hz (tarvio-render does not resample)";

    // Anything else libsndfile itself refuses.
    const auto info = std::find_if (fileTypes().begin(), fileTypes().end(), [type] (const auto& t)
                                    { return t.type == type; });
    SF_INFO format {};
    format.samplerate = (int) rate;
    format.channels = 2;
    format.format = info->format | subtypeFor (*info, bits);

    const auto refused = juce::String (info->title) + " cannot hold " + juce::String (rate) + " Hz " + (info->lossy ? juce::String() : juce::String (bits) + "-bit ") + "audio";

    if (! sf_format_check (&format))
        return refused;

    // An encoder may refuse a rate only when it starts: one frame, encoded into nothing.
    if (info->lossy)
    {
        struct Nowhere
        {
            sf_count_t position = 0;
        } nowhere;

        static SF_VIRTUAL_IO calls {
            [] (void*) -> sf_count_t
            { return 0; },
            [] (sf_count_t offset, int whence, void* user) -> sf_count_t
            {
                auto& n = *static_cast<Nowhere*> (user);
                n.position = whence == SEEK_SET ? offset : n.position + offset;
                return n.position;
            },
            [] (void*, sf_count_t, void*) -> sf_count_t
            { return 0; },
            [] (const void*, sf_count_t count, void* user) -> sf_count_t
            {
                static_cast<Nowhere*> (user)->position += count;
                return count;
            },
            [] (void* user) -> sf_count_t
            { return static_cast<Nowhere*> (user)->position; },
        };

        auto* trial = sf_open_virtual (&calls, SFM_WRITE, &format, &nowhere);
        const float frame[2] {};
        const auto written = trial != nullptr ? sf_writef_float (trial, frame, 1) : 0;

        if (trial != nullptr)
            sf_close (trial);

        if (written != 1)
            return refused;
    }

    return {};
}

juce::int64 largestFrames (FileType type, int bits)
{
    // Their chunks count bytes in 32 bits; a few hundred bytes go to the header.
    if (type == FileType::aiff || type == FileType::au)
        return (fourGiB - 1024) / (2 * (bits / 8));

    return 0;
}

juce::String writeFailureReason (int error)
{
    switch (error)
    {
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "the disk quota is used up";
        case EFBIG:
            return "the file grew larger than the system allows (File too large)";
        default:
            return juce::String (juce::CharPointer_UTF8 (std::strerror (error)));
    }
}

//==============================================================================
std::unique_ptr<AudioReader> AudioReader::open (const juce::String& name, const juce::File& file, juce::String& error, juce::String& warning)
{
    const auto fromPipe = file == juce::File();
    SF_INFO info {};
    auto* handle = fromPipe ? sf_open_fd (STDIN_FILENO, SFM_READ, &info, SF_FALSE)
                            : sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
    {
        error = fromPipe ? "cannot read audio from standard input: " + libraryError (nullptr)
                               + " (from a pipe, tarvio-render reads WAV, AIFF, AU, W64, Ogg Vorbis and Opus)"
                         : name + " is not a readable audio file (damaged, or not audio): " + libraryError (nullptr);
        return nullptr;
    }

    std::unique_ptr<AudioReader> reader (new AudioReader());
    reader->handle = handle;
    reader->name = name;
    reader->channels = info.channels;
    reader->sampleRate = (double) info.samplerate;
    reader->bits = bitsOf (info.format);

    if (info.channels < 1 || info.channels > 2)
    {
        error = name + " has " + juce::String (info.channels) + " channels; tarvio-render takes mono or stereo";
        return nullptr;
    }

    if (! fromPipe && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG)
    {
        if (const auto problem = checkOggPages (file); problem.isNotEmpty())
        {
            error = name + " is damaged: " + problem;
            return nullptr;
        }
    }

    auto streamed = false;

    if (const auto promised = promisedButMissing (handle, info, streamed))
    {
        error = name + " is damaged: it ends before the " + juce::String (*promised) + " frames its header promises";
        return nullptr;
    }

    if (streamed)
        warning = name + " is a streamed WAV that does not say its length; it is read to the file's end";
    else if (info.seekable && info.frames >= 0 && info.frames < SF_COUNT_MAX / 2) // a FLAC stream may not say
        reader->length = (juce::int64) info.frames;

    // Without seeking, the MP3 decoder cannot find the encoder's delay and padding.
    if (fromPipe && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    {
        error = "cannot read MP3 from standard input: its exact length needs a file (from a pipe, tarvio-render reads WAV, AIFF, AU, W64, Ogg Vorbis and Opus)";
        return nullptr;
    }

    return reader;
}

AudioReader::~AudioReader()
{
    if (handle != nullptr)
        sf_close (handle);
}

int AudioReader::read (float* interleaved, int numFrames, juce::String& error)
{
    // Whole blocks until the end, so that the blocks fall where they would in a host.
    auto done = 0;

    while (done < numFrames)
    {
        const auto got = (int) sf_readf_float (handle, interleaved + (size_t) done * (size_t) channels, numFrames - done);

        if (got <= 0 || sf_error (handle) != SF_ERR_NO_ERROR)
            break;

        done += got;
    }

    // Decoders report damage (a lost sync, a wrong checksum) here, not by a short read.
    if (sf_error (handle) != SF_ERR_NO_ERROR)
    {
        error = name + " is damaged: " + libraryError (handle) + " (near frame " + juce::String (framesRead + done) + ")";
        return -1;
    }

    framesRead += done;

    if (done < numFrames && length.has_value() && framesRead != *length)
    {
        error = name + " is damaged: it ends before the " + juce::String (*length) + " frames its header promises (after "
                + juce::String (framesRead) + ")";
        return -1;
    }

    return done;
}

//==============================================================================
std::unique_ptr<AudioWriter> AudioWriter::open (int fd, bool ownsFd, const FileTypeInfo& type, double sampleRate, int bits, bool dither, juce::String& error)
{
    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = 2;
    info.format = type.format | subtypeFor (type, bits);

    // Only FLAC needs the writes after its seek dropped; the others write a pipe as one.
    auto pipe = ownsFd || type.type != FileType::flac ? nullptr : std::make_unique<PipeOutput> (PipeOutput { fd });
    static SF_VIRTUAL_IO pipeCalls { PipeOutput::length, PipeOutput::seek, PipeOutput::read, PipeOutput::write, PipeOutput::tell };
    auto* handle = pipe != nullptr ? sf_open_virtual (&pipeCalls, SFM_WRITE, &info, pipe.get())
                                   : sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);

    if (handle == nullptr)
    {
        error = "cannot write " + juce::String (sampleRate) + " Hz " + (type.lossy ? juce::String() : juce::String (bits) + "-bit ") + "audio as "
                + type.title + ": " + libraryError (nullptr);

        if (ownsFd)
            ::close (fd);

        return nullptr;
    }

    // A WAV stays a plain RIFF file unless it passes 4 GiB.
    if (type.type == FileType::wav)
        sf_command (handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    std::unique_ptr<AudioWriter> writer (new AudioWriter());
    writer->handle = handle;
    writer->fd = ownsFd ? fd : -1;
    writer->pipe = std::move (pipe);
    writer->type = &type;
    writer->bits = type.lossy ? 32 : bits;
    writer->dither = dither && bits <= 16 && ! type.lossy;
    writer->limit = largestFrames (type.type, bits);
    return writer;
}

AudioWriter::~AudioWriter()
{
    if (handle != nullptr)
        sf_close (handle);

    if (fd >= 0)
        ::close (fd);
}

bool AudioWriter::write (const float* left, const float* right, int numFrames, juce::String& error)
{
    if (limit > 0 && framesWritten + numFrames > limit)
    {
        error = juce::String ("the file would be larger than the ") + type->title + " format allows (4 GiB)";
        return false;
    }

    const float* channels[] = { left, right };
    sf_count_t written = 0;

    if (bits == 32)
    {
        floats.resize ((size_t) numFrames * 2);

        for (int i = 0; i < numFrames; ++i)
            for (int c = 0; c < 2; ++c)
                floats[(size_t) (2 * i + c)] = channels[c][i];

        errno = 0;
        written = sf_writef_float (handle, floats.data(), numFrames);
    }
    else
    {
        // Rounded here rather than by libsndfile, so that a sample reads back as exactly
        // n / 2^(bits - 1), and so that the dither is ours: the difference of two uniform
        // values, one step wide each, so triangular over two steps.
        const auto scale = (float) (1 << (bits - 1));
        const auto highest = (1 << (bits - 1)) - 1;
        const auto lowest = -(1 << (bits - 1));
        const auto shift = 32 - bits;
        constexpr auto unit = 1.0f / (float) (1 << 24);
        ints.resize ((size_t) numFrames * 2);

        for (int i = 0; i < numFrames; ++i)
        {
            for (int c = 0; c < 2; ++c)
            {
                const auto sample = channels[c][i];

                if (std::abs (sample) > 1.0f)
                    ++clipped;

                auto value = sample * scale;

                if (dither)
                    value += (float) ((int) (nextRandom() >> 8) - (int) (nextRandom() >> 8)) * unit;

                const auto rounded = (int) juce::jlimit ((long) lowest, (long) highest, std::lrintf (value));
                ints[(size_t) (2 * i + c)] = (int) ((unsigned int) rounded << shift);
            }
        }

        errno = 0;
        written = sf_writef_int (handle, ints.data(), numFrames);
    }

    if (written != numFrames)
    {
        const auto systemError = errno;
        error = systemError != 0 ? writeFailureReason (systemError) : libraryError (handle);
        return false;
    }

    framesWritten += numFrames;
    return true;
}

bool AudioWriter::close (juce::String& error)
{
    errno = 0;
    const auto result = sf_close (handle);
    auto systemError = errno;
    handle = nullptr;

    // A file system may report a failed write only when the file is closed.
    if (fd >= 0 && ::close (std::exchange (fd, -1)) != 0 && result == 0)
    {
        error = writeFailureReason (errno);
        return false;
    }

    if (result != 0)
    {
        error = systemError != 0 ? writeFailureReason (systemError) : juce::String (juce::CharPointer_UTF8 (sf_error_number (result)));
        return false;
    }

    return true;
}

bool readBackLength (const juce::File& file, juce::int64& frames, int& channels)
{
    SF_INFO info {};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
        return false;

    frames = (juce::int64) info.frames;
    channels = info.channels;
    sf_close (handle);
    return true;
}
} // namespace TarvioRender
