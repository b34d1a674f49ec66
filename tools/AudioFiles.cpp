// SPDX-License-Identifier: GPL-3.0-or-later
#include "Render.h"

#include <juce_core/juce_core.h>
#include <ogg/ogg.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace TarvioRender
{
// For libsndfile's virtual I/O: a file read as if `length` were its length; or a pipe, on which a
// seek back drops every write after it (the FLAC encoder goes back to fill in its header at the
// end, and those bytes must not land after the audio, where decoders would take them for damage).
struct VirtualFile
{
    int fd;
    sf_count_t length; // -1 for a pipe
    sf_count_t position = 0;
    bool wentBack = false;

    static inline SF_VIRTUAL_IO calls {
        [] (void* user)
        { return static_cast<VirtualFile*> (user)->length; },
        [] (sf_count_t offset, int whence, void* user)
        {
            auto& f = *static_cast<VirtualFile*> (user);
            const auto target = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? f.position + offset : f.length + offset);
            f.wentBack = f.wentBack || (f.length < 0 && target != f.position);
            return f.length < 0 && target != f.position ? -1 : (f.position = target);
        },
        [] (void* data, sf_count_t count, void* user) -> sf_count_t
        {
            auto& f = *static_cast<VirtualFile*> (user);
            const auto n = std::max<sf_count_t> (0, ::pread (f.fd, data, (size_t) count, f.position));
            f.position += n;
            return n;
        },
        [] (const void* data, sf_count_t count, void* user) -> sf_count_t
        {
            auto& f = *static_cast<VirtualFile*> (user);

            for (sf_count_t done = 0, n = 0; ! f.wentBack && done < count; done += std::max<sf_count_t> (n, 0))
                if ((n = ::write (f.fd, static_cast<const char*> (data) + done, (size_t) (count - done))) <= 0 && errno != EINTR)
                    return done;

            f.position += count;
            return count;
        },
        [] (void* user)
        { return static_cast<VirtualFile*> (user)->position; },
    };
};

namespace
{
// libsndfile takes an uncompressed file's length from its header, but no more than the file
// holds. Opened as if it were much longer, the file shows what its header promises; when that
// changes with the pretended length, the header does not say. libsndfile keeps two headers from
// us: a RIFF size of 0xFFFFFFFF (a streamed WAV) and a W64's file size. Returns why the file is
// cut short, if it is.
std::string checkLength (int fd, sf_count_t frames, bool& stated)
{
    sf_count_t promised[2] {};
    struct stat info = {};
    ::fstat (fd, &info);

    for (auto i : { 0, 1 })
    {
        VirtualFile file { fd, info.st_size + ((sf_count_t) 1 << (40 + i)) };
        SF_INFO format {};
        auto* handle = sf_open_virtual (&VirtualFile::calls, SFM_READ, &format, &file);
        promised[i] = handle != nullptr ? format.frames : -1;

        if (handle != nullptr)
            sf_close (handle);
    }

    unsigned char head[24] {};
    const auto read = ::pread (fd, head, sizeof (head), 0) == (ssize_t) sizeof (head);
    const auto w64Size = juce::ByteOrder::littleEndianInt64 (head + 16);
    stated = promised[0] == promised[1] && std::memcmp (head, "RIFF\xff\xff\xff\xff", 8) != 0;

    if (read && std::memcmp (head, "riff", 4) == 0)
        return w64Size > (std::uint64_t) info.st_size ? "it ends before the " + std::to_string (w64Size) + " bytes its header promises" : "";

    return stated && promised[0] > frames ? "it ends before the " + std::to_string (promised[0]) + " frames its header promises" : "";
}

// libsndfile passes over an Ogg page that fails its checksum and takes the stream's length from
// the last page it finds, so damage and cuts would render without a word. libogg checks every
// page here: its checksum, and that the last is whole and ends the stream. (A page lost from the
// middle shows as fewer frames than the last page promises.)
std::string checkOggPages (int fd)
{
    ogg_sync_state sync;
    ogg_sync_init (&sync);
    ogg_page page;
    auto ended = false;
    std::string problem;

    for (off_t offset = 0; problem.empty();)
    {
        const auto result = ogg_sync_pageout (&sync, &page);
        ended = result > 0 ? ogg_page_eos (&page) != 0 : ended;
        problem = result < 0 ? "an Ogg page fails its checksum or is cut" : "";
        const auto got = result == 0 ? ::pread (fd, ogg_sync_buffer (&sync, 65536), 65536, offset) : 1;

        if (got <= 0)
            break;

        offset += result == 0 ? got : 0;
        ogg_sync_wrote (&sync, result == 0 ? (long) got : 0);
    }

    if (problem.empty() && (sync.fill > sync.returned || ! ended))
        problem = "it is cut short (its last Ogg page is not whole, or does not end the stream)";

    ogg_sync_clear (&sync);
    return problem;
}

int bitsOf (int format)
{
    const auto subtype = format & SF_FORMAT_SUBMASK;
    const auto wide = subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE;
    const auto narrow = subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8 || subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
    return wide ? 32 : (narrow ? 16 : 24);
}
} // namespace

const std::vector<FileTypeInfo>& fileTypes()
{
    static const std::vector<FileTypeInfo> types {
        { "wav", "WAV", { "wav" }, SF_FORMAT_WAV, false, false, true, {} },
        { "aiff", "AIFF", { "aiff", "aif" }, SF_FORMAT_AIFF, false, false, false, {} },
        { "au", "AU", { "au", "snd" }, SF_FORMAT_AU, false, true, true, {} },
        { "flac", "FLAC", { "flac" }, SF_FORMAT_FLAC, false, true, false, {} },
        { "ogg", "Ogg Vorbis", { "ogg", "oga" }, SF_FORMAT_OGG | SF_FORMAT_VORBIS, true, true, false, {} },
        { "opus", "Opus", { "opus" }, SF_FORMAT_OGG | SF_FORMAT_OPUS, true, true, false, { 8000, 12000, 16000, 24000, 48000 } },
        { "mp3", "MP3", { "mp3" }, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true, false, false, { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 } },
    };

    return types;
}

const FileTypeInfo* fileTypeNamed (const std::string& name)
{
    const auto wanted = juce::String (name).toLowerCase().toStdString();

    for (const auto& type : fileTypes())
        if (std::find (type.extensions.begin(), type.extensions.end(), wanted) != type.extensions.end())
            return &type;

    return nullptr;
}

std::string checkRate (const FileTypeInfo& type, int rate)
{
    std::string rates;

    for (const auto r : type.rates)
        rates += (rates.empty() ? "" : (r == type.rates.back() ? " or " : ", ")) + std::to_string (r);

    if (rates.empty() || std::find (type.rates.begin(), type.rates.end(), rate) != type.rates.end())
        return {};

    return std::string (type.title) + " takes only " + rates + " Hz, not " + std::to_string (rate) + " Hz (tarvio-render does not resample)";
}

// Where a format whose chunks count bytes in 32 bits ends; a few hundred bytes go to the header.
static std::int64_t framesUnder4GiB (int bits, int channels)
{
    return ((std::int64_t { 1 } << 32) - 1024) / (channels * (bits / 8));
}

std::int64_t largestFrames (const FileTypeInfo& type, int bits, int channels)
{
    return type.format == SF_FORMAT_AIFF || type.format == SF_FORMAT_AU ? framesUnder4GiB (bits, channels) : 0;
}

int wavFormat (std::optional<std::int64_t> frames, int bits, int channels)
{
    return frames.has_value() && *frames <= framesUnder4GiB (bits, channels) ? SF_FORMAT_WAV : SF_FORMAT_RF64;
}

int openRegularFile (const fs::path& file, const std::string& what, std::string& error)
{
    // Without blocking: a named pipe would wait for a writer.
    const auto fd = ::open (file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info = {};

    if (fd < 0)
        error = errno == ENOENT ? "cannot find " + what + " " + quoted (file) : "cannot read " + what + " " + quoted (file) + ": " + std::strerror (errno);
    else if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        error = what + " " + quoted (file) + (S_ISDIR (info.st_mode) ? " is a folder, not a file" : " is not a regular file");
    else
        return fd;

    if (fd >= 0)
        ::close (fd);

    return -1;
}

//==============================================================================
std::unique_ptr<AudioReader> AudioReader::open (const std::string& name, const fs::path& file, std::string& error, std::vector<std::string>& warnings)
{
    const auto fromPipe = file.empty();
    const auto fd = fromPipe ? STDIN_FILENO : openRegularFile (file, "input", error);

    if (fd < 0)
        return nullptr;

    std::unique_ptr<AudioReader> reader (new AudioReader());
    reader->name = name;
    SF_INFO info {};
    reader->handle.reset (sf_open_fd (fd, SFM_READ, &info, ! fromPipe));

    if (reader->handle == nullptr)
    {
        error = fromPipe ? std::string ("cannot read audio from standard input: ") + sf_strerror (nullptr) + " (from a pipe, tarvio-render reads WAV, AIFF, AU, W64, Ogg Vorbis and Opus)"
                         : name + " is not a readable audio file (damaged, or not audio): " + sf_strerror (nullptr);
        return nullptr;
    }

    const auto major = info.format & SF_FORMAT_TYPEMASK;
    reader->channels = info.channels;
    reader->sampleRate = info.samplerate;
    reader->bits = bitsOf (info.format);
    auto stated = true;
    const auto damage = fromPipe || major == SF_FORMAT_FLAC || major == SF_FORMAT_MPEG ? "" : (major == SF_FORMAT_OGG ? checkOggPages (fd) : checkLength (fd, info.frames, stated));

    if (info.channels < 1 || info.channels > 2)
        error = name + " has " + std::to_string (info.channels) + " channels; tarvio-render takes mono or stereo";
    else if (info.samplerate < SignalChain::lowestRate || info.samplerate > SignalChain::highestRate)
        error = name + " has a sample rate of " + std::to_string (info.samplerate) + " Hz, outside " + std::to_string (SignalChain::lowestRate) + ".." + std::to_string (SignalChain::highestRate) + " Hz";
    else if (fromPipe && major == SF_FORMAT_MPEG) // without seeking, the decoder cannot find the encoder's delay
        error = "cannot read MP3 from standard input: its exact length needs a file (from a pipe, tarvio-render reads WAV, AIFF, AU, W64, Ogg Vorbis and Opus)";
    else if (! damage.empty())
        error = name + " is damaged: " + damage;

    if (! error.empty())
        return nullptr;

    if (! stated)
        warnings.push_back (name + " does not say its length (a streamed file); it is read to the file's end");
    else if (info.seekable && info.frames >= 0 && info.frames < SF_COUNT_MAX / 2) // a FLAC stream may not say
        reader->length = info.frames;

    // Uncompressed, a frame takes at least a byte for each channel.
    if (struct stat bytes = {}; ! reader->length.has_value() && ! fromPipe && major != SF_FORMAT_FLAC && major != SF_FORMAT_OGG && major != SF_FORMAT_MPEG && ::fstat (fd, &bytes) == 0)
        reader->mostFrames = bytes.st_size / info.channels;

    reader->mostFrames = reader->length.has_value() ? reader->length : reader->mostFrames;

    return reader;
}

int AudioReader::read (float* interleaved, int numFrames, std::string& error)
{
    // Whole blocks until the end, as a host gives them.
    auto done = 0;

    for (sf_count_t got = 1; done < numFrames && got > 0 && sf_error (handle.get()) == SF_ERR_NO_ERROR; done += (int) got)
        got = std::max<sf_count_t> (0, sf_readf_float (handle.get(), interleaved + (size_t) done * (size_t) channels, numFrames - done));

    // Decoders report damage (a lost sync, a wrong checksum) here, not by a short read.
    if (sf_error (handle.get()) != SF_ERR_NO_ERROR)
    {
        error = name + " is damaged: " + sf_error_number (sf_error (handle.get())) + " (near frame " + std::to_string (framesRead + done) + ")";
        return -1;
    }

    const auto end = interleaved + (size_t) done * (size_t) channels;
    const auto notNumber = [] (float sample)
    { return ! std::isfinite (sample); };
    notNumbers += std::count_if (interleaved, end, notNumber);
    std::replace_if (interleaved, end, notNumber, 0.0f);

    framesRead += done;

    if (done < numFrames && length.has_value() && framesRead != *length)
    {
        error = name + " is damaged: it ends before the " + std::to_string (*length) + " frames its header promises (after " + std::to_string (framesRead) + ")";
        return -1;
    }

    return done;
}

//==============================================================================
std::unique_ptr<AudioWriter> AudioWriter::open (int fd, bool ownsFd, const FileTypeInfo& type, int sampleRate, int bits, int channels, std::optional<std::int64_t> frames, const Options& options, std::string& error)
{
    const auto major = type.format == SF_FORMAT_WAV ? wavFormat (frames, bits, channels) : type.format;
    SF_INFO info { 0, sampleRate, channels, major | (type.lossy ? 0 : (bits == 32 ? SF_FORMAT_FLOAT : (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24))), 0, 0 };
    std::unique_ptr<AudioWriter> writer (new AudioWriter());
    writer->fd = ownsFd ? fd : -1;
    writer->type = &type;
    writer->bits = type.lossy ? 32 : bits;
    writer->channels = channels;
    writer->dither = options.dither && bits <= 16 && ! type.lossy;
    writer->limit = largestFrames (type, bits, channels);

    if (! ownsFd && type.format == SF_FORMAT_FLAC)
        writer->pipe = std::make_unique<VirtualFile> (VirtualFile { fd, -1 });

    writer->handle = writer->pipe != nullptr ? sf_open_virtual (&VirtualFile::calls, SFM_WRITE, &info, writer->pipe.get())
                                             : sf_open_fd (fd, SFM_WRITE, &info, SF_FALSE);
    const auto format = std::to_string (sampleRate) + " Hz " + (type.lossy ? "" : std::to_string (bits) + "-bit ") + "audio as " + type.title;

    if (writer->handle == nullptr)
    {
        writer->fd = -1; // closed by the failed open
        error = "cannot write " + format + ": " + sf_strerror (nullptr);
        return nullptr;
    }

    // libsndfile adds a PEAK chunk to floating-point WAV and AIFF, stamped with the time of writing:
    // the same rendering would differ from one second to the next.
    sf_command (writer->handle, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

    // Of unknown length (from a pipe): a RIFF WAV, WAVE_FORMAT_EXTENSIBLE, if it stays under 4 GiB.
    if (major == SF_FORMAT_RF64)
        sf_command (writer->handle, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    // LAME refuses a level of exactly 1, and a bitrate mode before a level.
    auto level = std::min (0.999, 1.0 - options.quality.value_or (50.0) / 100.0);
    auto mode = options.bitrateMode.value_or (0);

    if ((options.quality.has_value() || options.bitrateMode.has_value()) && sf_command (writer->handle, SFC_SET_COMPRESSION_LEVEL, &level, sizeof (level)) != SF_TRUE)
        error = "cannot set the quality of " + format;

    if (options.bitrateMode.has_value() && sf_command (writer->handle, SFC_SET_BITRATE_MODE, &mode, sizeof (mode)) != SF_TRUE)
        error = "cannot set the bitrate mode of " + format;

    return error.empty() ? std::move (writer) : nullptr;
}

AudioWriter::~AudioWriter()
{
    if (handle != nullptr)
        sf_close (handle);

    if (fd >= 0)
        ::close (fd);
}

bool AudioWriter::write (const float* interleaved, int numFrames, std::string& error)
{
    const auto count = (size_t) numFrames * (size_t) channels;
    errno = 0;

    if (limit > 0 && framesWritten + numFrames > limit)
        error = std::string ("the file would be larger than the ") + type->title + " format allows (4 GiB)";

    // TPDF dither: the difference of two uniform values one step wide.
    const auto scale = (float) (1 << (bits - 1));
    const auto highest = (1L << (bits - 1)) - 1;
    ints.resize (bits == 32 ? 0 : count);

    for (size_t i = 0; i < ints.size(); ++i)
    {
        clipped += std::abs (interleaved[i]) > 1.0f ? 1 : 0;
        const auto first = dither ? (int) (nextRandom() >> 8) : 0;
        const auto value = interleaved[i] * scale + (float) (first - (dither ? (int) (nextRandom() >> 8) : 0)) / (float) (1 << 24);
        ints[i] = (int) ((unsigned int) std::clamp (std::lrintf (value), -highest - 1, highest) << (32 - bits));
    }

    if (error.empty() && (bits == 32 ? sf_writef_float (handle, interleaved, numFrames) : sf_writef_int (handle, ints.data(), numFrames)) != numFrames)
        error = errno != 0 ? std::strerror (errno) : sf_strerror (handle);

    framesWritten += numFrames;
    return error.empty();
}

bool AudioWriter::close (std::string& error)
{
    errno = 0;
    const auto result = sf_close (std::exchange (handle, nullptr));
    const auto systemError = errno;

    // A file system may report a failed write only when the file is closed.
    if (fd >= 0 && ::close (std::exchange (fd, -1)) != 0 && result == 0)
        error = std::strerror (errno);
    else if (result != 0)
        error = systemError != 0 ? std::strerror (systemError) : sf_error_number (result);

    return error.empty();
}
} // namespace TarvioRender
