// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

/** Files, folders and processes for the tarvio-render tests. */
namespace render_testing
{
/** A fresh folder under the system's temporary folder; removed with everything in it. */
class TemporaryFolder
{
public:
    TemporaryFolder();
    ~TemporaryFolder();

    const juce::File& get() const noexcept
    {
        return folder;
    }

    juce::File operator/ (const juce::String& name) const
    {
        return folder.getChildFile (name);
    }

private:
    juce::File folder;

    JUCE_DECLARE_NON_COPYABLE (TemporaryFolder)
};

/** Writes a buffer as an audio file with libsndfile, in the format its extension names (.wav,
    .aiff, .au, .flac, .ogg, .opus, .mp3, .w64, .rf64): 16- or 24-bit, or 32-bit floating point. */
void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits);

/** A decoded audio file. */
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool floatingPoint = false;
    bool damaged = false; // the decoder reported an error
};

/** Reads a whole audio file with libsndfile; a mono file is read as one channel. An
    unreadable file gives no channels. */
AudioFile readAudio (const juce::File& file);

/** Everything under a folder, by relative path: kind, size, time of change and, for readable
    files, a hash of the contents. Two equal listings mean nothing was added, removed or changed.
*/
std::map<juce::String, juce::String> listFolder (const juce::File& folder);

/** The path of the built tarvio-render. */
juce::String renderProgram();

/** How a finished process ended, and what it printed. */
struct Finished
{
    int exitCode = -1; // the exit status, or 128 + signal
    bool timedOut = false;
    std::string out;
    std::string err;
};

/** A standard stream opened on a file, as a shell's redirection opens it. */
struct Redirection
{
    int fd; // 0, 1 or 2
    juce::File file;
    int flags; // open(2)'s: O_RDONLY for `<`, O_WRONLY | O_APPEND for `>>`, O_RDWR for `1<>`
};

/** What a process is started with. */
struct Launch
{
    juce::StringArray arguments;
    juce::File workingDirectory;
    bool onTerminal = false; // standard output and error on a pseudo-terminal (read into `err`)
    bool withoutFileAccessOverride = false; // as root: give up the right to ignore file permissions
    juce::File standardInput {}; // when set, fed to the program's standard input through a pipe
    bool standardInputNeverDelivers = false; // a pipe that stays open and empty
    long fileSizeLimit = 0; // bytes (RLIMIT_FSIZE); 0 for none
    std::vector<std::string> rawArguments {}; // after `arguments`, byte for byte
    bool standardInputEndless = false; // after `standardInput`'s bytes, zeros without end
    std::vector<Redirection> redirections {}; // applied last, as a shell's `<`, `>`, `>>` and `1<>`
};

/** A file a process holds open: its name as /proc shows it (an unnamed or removed file's ends in
    " (deleted)"), and its size. */
struct OpenFile
{
    std::string name;
    std::int64_t size = 0;
};

/** The regular files process `pid` holds open in `folder` (not below it), each once. */
std::vector<OpenFile> filesOpenIn (pid_t pid, const juce::File& folder);

/** A running tarvio-render: its output is collected until it ends. */
class RenderProcess
{
public:
    explicit RenderProcess (const Launch& launch);
    ~RenderProcess();

    pid_t getPid() const noexcept
    {
        return pid;
    }

    /** Waits for the end, killing the process after `timeout`. */
    Finished wait (std::chrono::milliseconds timeout = std::chrono::seconds (60));

private:
    void collect (int timeoutMs);

    pid_t pid = -1;
    int outFd = -1;
    int errFd = -1;
    Finished result;
    bool finished = false;
};

/** Starts tarvio-render and waits for it. */
Finished runRender (const Launch& launch);

/** The exit code a process started `withoutFileAccessOverride` reports when the system did not
    let it give that right up; such a run says nothing about permissions.
*/
inline constexpr int cannotDropOverride = 125;
} // namespace render_testing
