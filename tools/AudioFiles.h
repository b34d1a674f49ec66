// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

struct sf_private_tag;

/** Audio files through libsndfile: the formats tarvio-render writes, and one reader and one writer. */
namespace TarvioRender
{
/** The formats tarvio-render writes. */
enum class FileType
{
    wav, // RF64 once the file passes 4 GiB
    aiff,
    au,
    flac,
    ogg, // Vorbis
    opus,
    mp3
};

/** What tarvio-render knows of one output format. */
struct FileTypeInfo
{
    FileType type;
    const char* name; // the --type value, and the extension a batch gives its files
    const char* title; // for messages
    std::vector<const char*> extensions; // lower case, without the dot
    int format; // libsndfile's major format, with the subtype of the compressed ones
    bool lossy; // written from floating point; --bits does not apply
    bool writesToPipe; // libsndfile can write it without seeking back
};

/** Every format tarvio-render writes, in the order --help lists them. */
const std::vector<FileTypeInfo>& fileTypes();

/** The format named by a --type value or an extension (either case, without the dot); null for none. */
const FileTypeInfo* fileTypeNamed (const juce::String& name);

/** The format a file name's extension asks for; null for none. */
const FileTypeInfo* fileTypeFor (const juce::File& file);

/** The sample sizes a format writes: 16 and 24 bits for the uncompressed ones and FLAC, 32-bit
    floating point for WAV and AU too; none for the lossy ones, which take the floating-point result.
*/
bool typeWritesBits (FileType type, int bits);

/** The sample rates a format takes, or an explanation why `rate` is not one of them (empty when it is). */
juce::String checkRate (FileType type, double rate, int bits);

/** The largest number of frames a stereo file of this format and sample size holds; 0 for no limit. */
juce::int64 largestFrames (FileType type, int bits);

/** The reason a write failed, from errno: "the disk is full" and so on. */
juce::String writeFailureReason (int error);

/** An audio file open for reading: a path, or standard input for "-". */
class AudioReader
{
public:
    /** Opens and checks the file; on failure returns null and sets `error`. A warning worth
        telling the user (such as a streamed WAV's unknown length) is set in `warning`. */
    static std::unique_ptr<AudioReader> open (const juce::String& name, const juce::File& file, juce::String& error, juce::String& warning);

    ~AudioReader();

    int getChannels() const noexcept
    {
        return channels;
    }
    double getSampleRate() const noexcept
    {
        return sampleRate;
    }

    /** The frames the file promises; unknown from a pipe or a streamed WAV. */
    std::optional<juce::int64> getLength() const noexcept
    {
        return length;
    }

    /** The sample size a copy of this file is written with by default: 16, 24, or 32 for
        floating point and 32-bit files; 24 for compressed ones without one. */
    int getBits() const noexcept
    {
        return bits;
    }

    /** Reads up to `numFrames` interleaved frames; returns the number read (0 at the end), or -1
        with `error` set when the decoder reports damage. At the end, checks that every promised
        frame was there. */
    int read (float* interleaved, int numFrames, juce::String& error);

private:
    AudioReader() = default;

    sf_private_tag* handle = nullptr;
    juce::String name;
    int channels = 0;
    double sampleRate = 0.0;
    std::optional<juce::int64> length;
    int bits = 24;
    juce::int64 framesRead = 0;

    JUCE_DECLARE_NON_COPYABLE (AudioReader)
};

struct PipeOutput;

/** A stereo audio file being written on an open file descriptor. Integer samples are rounded
    here, with TPDF dither at 16 bits when asked, and clipped at full scale. */
class AudioWriter
{
public:
    /** Starts writing on `fd`: a file, which the writer closes, when it `ownsFd`, otherwise a
        pipe. On failure returns null and sets `error`. */
    static std::unique_ptr<AudioWriter> open (int fd, bool ownsFd, const FileTypeInfo& type, double sampleRate, int bits, bool dither, juce::String& error);

    ~AudioWriter();

    /** Writes the two channels' first `numFrames` samples; false with `error` set on failure. */
    bool write (const float* left, const float* right, int numFrames, juce::String& error);

    /** Finishes the file (its header, the encoder's last pages); false with `error` set on failure. */
    bool close (juce::String& error);

    /** Samples beyond full scale in an integer output. */
    juce::int64 getClippedSamples() const noexcept
    {
        return clipped;
    }

private:
    AudioWriter() = default;

    sf_private_tag* handle = nullptr;
    int fd = -1; // closed by the writer when not -1
    std::unique_ptr<PipeOutput> pipe; // standard output
    const FileTypeInfo* type = nullptr;
    int bits = 0;
    bool dither = false;
    juce::int64 limit = 0;
    juce::int64 framesWritten = 0;
    juce::int64 clipped = 0;
    juce::uint32 randomState = 0x7a5e1234; // the same dither on every run

    juce::uint32 nextRandom() noexcept
    {
        randomState ^= randomState << 13;
        randomState ^= randomState >> 17;
        randomState ^= randomState << 5;
        return randomState;
    }

    std::vector<float> floats;
    std::vector<int> ints;

    JUCE_DECLARE_NON_COPYABLE (AudioWriter)
};

/** Reads a whole file's frames count and channel count back; false when it cannot be opened. */
bool readBackLength (const juce::File& file, juce::int64& frames, int& channels);
} // namespace TarvioRender
