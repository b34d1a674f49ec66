// SPDX-License-Identifier: GPL-3.0-or-later
#include "RenderTestSupport.h"

#include <sndfile.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

namespace render_testing
{
namespace
{
// Builds and reads back the files, folders and child processes that render tests work with. Audio
// goes out and comes in through libsndfile, while folder listings and the list of a process's open
// files are plain values that a test can compare. A RenderProcess forks the program in its
// constructor, with its streams, limits and rights set up in the child just before execv. After
// that, wait alternates between draining the output descriptors and checking for the end, and it
// stores one result that later calls return again. The destructor ends a process that nobody
// waited for.
void makeOwnerWritable (const juce::File& folder)
{
    ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findDirectories))
        ::chmod (entry.getFile().getFullPathName().toRawUTF8(), 0700);
}

// As root, a process may read and write whatever it likes; without these two capabilities it
// meets file permissions like anyone else. Dropped from the bounding and inheritable sets too,
// so that the program started next does not get them back.
bool dropFileAccessOverride()
{
    // Without root as effective user nothing is changed and the call still counts as a success.
    if (::geteuid() != 0)
        return true;

    // When root executes a program, the kernel refills its permitted set from the bounding set, so
    // clearing only the sets further down would not last past execv.
    for (const auto capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
        if (::prctl (PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            return false;

    // Version 3 of this interface spreads the capabilities over two 32-bit words, hence the two
    // data elements. The pid of 0 means the calling thread.
    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};

    if (::syscall (SYS_capget, &header, data) != 0)
        return false;

    for (const auto capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
    {
        // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both fall in word 0, as masks 2
        // and 4.
        const auto bit = 1u << (capability % 32);
        auto& word = data[capability / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }

    return ::syscall (SYS_capset, &header, data) == 0;
}

// FNV-1a over the bytes: enough to tell a changed file.
juce::uint64 contentHash (const juce::MemoryBlock& bytes)
{
    // An empty block returns this starting value unchanged. The multiplication below wraps modulo
    // 2^64, which is well defined for unsigned integers.
    juce::uint64 hash = 14695981039346656037ull;

    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (juce::uint8) bytes[i]) * 1099511628211ull;

    return hash;
}

// Reads until read gives no more bytes, treating end of stream, an error and "nothing yet" alike.
// The descriptor must be non-blocking, or the last read would hang while the writer is still
// alive.
void appendAvailable (int fd, std::string& text)
{
    char chunk[4096];

    for (;;)
    {
        const auto n = ::read (fd, chunk, sizeof (chunk));

        if (n > 0)
        {
            text.append (chunk, (size_t) n);
            continue;
        }

        return;
    }
}
} // namespace

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp replaces the six X's in place, so this has to be a modifiable string. If it fails,
    // folder stays unset and the destructor leaves the disk alone.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvio-render-test-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (pattern);

    jassert (folder.isDirectory());
}

TemporaryFolder::~TemporaryFolder()
{
    if (folder.isDirectory())
    {
        // A test may have taken write permission away from a folder, and entries cannot be deleted
        // from such a folder without the right to override permissions.
        makeOwnerWritable (folder);
        folder.deleteRecursively();
    }
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    const auto extension = file.getFileExtension().toLowerCase();
    const std::map<juce::String, int> formats {
        { ".wav", SF_FORMAT_WAV },
        { ".aif", SF_FORMAT_AIFF },
        { ".aiff", SF_FORMAT_AIFF },
        { ".au", SF_FORMAT_AU },
        { ".flac", SF_FORMAT_FLAC },
        { ".w64", SF_FORMAT_W64 },
        { ".rf64", SF_FORMAT_RF64 },
        { ".ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS },
        { ".opus", SF_FORMAT_OGG | SF_FORMAT_OPUS },
        { ".mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III },
    };

    // An extension missing from the table makes at() throw std::out_of_range.
    const auto format = formats.at (extension);
    // The table gives a subtype only to .ogg, .opus and .mp3, so a non-zero subtype marks the
    // formats for which bits is ignored.
    const auto lossy = (format & SF_FORMAT_SUBMASK) != 0;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = buffer.getNumChannels();
    // A bit depth other than 16 or 32 becomes 24-bit PCM; a .wav with bits 24 gives SF_FORMAT_WAV
    // | SF_FORMAT_PCM_24.
    info.format = format | (lossy ? 0 : (bits == 32 ? SF_FORMAT_FLOAT : (bits == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24)));

    file.deleteFile();
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    jassert (handle != nullptr);

    if (handle == nullptr)
        return;

    // libsndfile takes the samples frame by frame: in stereo, frame 3 of channel 1 lands at index
    // 3 * 2 + 1 = 7.
    std::vector<float> interleaved ((size_t) (buffer.getNumSamples() * buffer.getNumChannels()));

    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            interleaved[(size_t) (i * buffer.getNumChannels() + channel)] = buffer.getSample (channel, i);

    sf_writef_float (handle, interleaved.data(), buffer.getNumSamples());
    sf_close (handle);
}

AudioFile readAudio (const juce::File& file)
{
    AudioFile result;
    SF_INFO info {};
    auto* handle = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);

    if (handle == nullptr)
        return result;

    // In blocks: a file written to a pipe may not say its length.
    std::vector<float> interleaved;
    std::vector<float> block ((size_t) (4096 * info.channels));
    int frames = 0;

    for (sf_count_t got; (got = sf_readf_float (handle, block.data(), 4096)) > 0;)
    {
        // got counts frames, not samples: 100 stereo frames append 200 floats.
        interleaved.insert (interleaved.end(), block.begin(), block.begin() + got * info.channels);
        frames += (int) got;
    }

    // Has to be asked before sf_close, which frees the handle. Frames decoded before the error are
    // still returned.
    result.damaged = sf_error (handle) != SF_ERR_NO_ERROR;
    sf_close (handle);

    result.samples.setSize (info.channels, frames);

    for (int i = 0; i < frames; ++i)
        for (int channel = 0; channel < info.channels; ++channel)
            result.samples.setSample (channel, i, interleaved[(size_t) (i * info.channels + channel)]);

    const auto subtype = info.format & SF_FORMAT_SUBMASK;
    result.sampleRate = info.samplerate;
    result.floatingPoint = subtype == SF_FORMAT_FLOAT;
    // 0 stands for any other encoding, such as Vorbis or 8-bit PCM.
    result.bits = subtype == SF_FORMAT_PCM_16 ? 16 : (subtype == SF_FORMAT_PCM_24 ? 24 : (subtype == SF_FORMAT_FLOAT ? 32 : 0));
    return result;
}

std::map<juce::String, juce::String> listFolder (const juce::File& folder)
{
    std::map<juce::String, juce::String> listing;

    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFilesAndDirectories))
    {
        const auto file = entry.getFile();
        struct stat info
        {
        };

        // lstat describes a link itself rather than its target. An entry that has vanished since
        // it was found is left out.
        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            continue;

        // The mode is printed in hexadecimal, so octal 0644 shows as 1a4. Nanoseconds are not
        // padded: 5 ns after second 10 reads 10.5, which is fine for comparing but is not a
        // decimal fraction.
        auto description = juce::String (S_ISDIR (info.st_mode) ? "folder" : (S_ISLNK (info.st_mode) ? "link" : "file"))
                           + " " + juce::String ((juce::int64) info.st_size) + " bytes, mode "
                           + juce::String::toHexString ((int) (info.st_mode & 07777)) + ", changed "
                           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec);

        // Only regular files are hashed, since opening a named pipe could block and reading a link
        // would hash its target.
        if (S_ISREG (info.st_mode))
        {
            juce::MemoryBlock contents;

            if (file.loadFileAsData (contents))
                description << ", contents " << juce::String::toHexString ((juce::int64) contentHash (contents));
        }

        listing[file.getRelativePathFrom (folder)] = description;
    }

    return listing;
}

std::vector<OpenFile> filesOpenIn (pid_t pid, const juce::File& folder)
{
    std::vector<OpenFile> files;
    std::set<ino_t> seen; // a file open twice counts once
    const auto descriptors = "/proc/" + std::to_string (pid) + "/fd";
    const auto prefix = folder.getFullPathName().toStdString() + "/";
    std::error_code gone; // the process may end meanwhile

    for (const auto& entry : std::filesystem::directory_iterator (descriptors, gone))
    {
        const auto name = std::filesystem::read_symlink (entry.path(), gone).string();
        struct stat info = {};

        // For folder /tmp/a, /tmp/a/x.wav passes, while /tmp/ab/x.wav fails the prefix test and
        // /tmp/a/b/x.wav the test for a further slash. stat goes through the /proc entry, not the
        // name, so it still reaches a file that has been removed. The inode is recorded last, only
        // once the other tests have passed.
        if (name.rfind (prefix, 0) == 0 && name.find ('/', prefix.size()) == std::string::npos && ::stat (entry.path().c_str(), &info) == 0 && S_ISREG (info.st_mode) && seen.insert (info.st_ino).second)
            files.push_back ({ name, (std::int64_t) info.st_size });
    }

    return files;
}

juce::String renderProgram()
{
    return TARVIO_RENDER_PATH;
}

RenderProcess::RenderProcess (const Launch& launch)
{
    std::vector<std::string> arguments { renderProgram().toStdString() };

    for (const auto& argument : launch.arguments)
        arguments.push_back (argument.toStdString());

    for (const auto& argument : launch.rawArguments)
        arguments.push_back (argument);

    // These pointers lead into the strings of arguments, which must not grow or change from here
    // until execv.
    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const auto directory = launch.workingDirectory.getFullPathName().toStdString();
    const auto inputPath = launch.standardInput == juce::File() ? std::optional<std::string>() : launch.standardInput.getFullPathName().toStdString();
    std::vector<std::string> redirectedPaths; // made before fork, which leaves no allocating

    for (const auto& redirection : launch.redirections)
        redirectedPaths.push_back (redirection.file.getFullPathName().toStdString());

    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };

    if (launch.onTerminal)
    {
        int terminal = -1;
        // The child gets the terminal as its input, output and error. The parent holds a single
        // descriptor, kept in errFd, so outFd stays -1 and result.out stays empty.
        pid = ::forkpty (&terminal, nullptr, nullptr, nullptr);
        errFd = terminal;
    }
    else
    {
        // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2
        // makes on 1 and 2 do not carry the flag.
        if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
            return;

        pid = ::fork();
    }

    if (pid == 0)
    {
        if (! launch.onTerminal)
        {
            ::dup2 (outPipe[1], STDOUT_FILENO);
            ::dup2 (errPipe[1], STDERR_FILENO);
        }

        ::signal (SIGINT, SIG_DFL);
        ::signal (SIGTERM, SIG_DFL);

        if (launch.fileSizeLimit > 0)
        {
            // Setting the hard limit along with the soft one keeps an unprivileged program from
            // raising it again.
            const rlimit limit { (rlim_t) launch.fileSizeLimit, (rlim_t) launch.fileSizeLimit };
            ::setrlimit (RLIMIT_FSIZE, &limit);
        }

        // A pipe, fed by a process of its own, so that the program cannot seek in it.
        if (inputPath.has_value())
        {
            int feed[2];

            if (::pipe (feed) != 0)
                ::_exit (127);

            // The feeder is the grandchild, so pid remains that of the process that becomes the
            // program. Its exit closes its write end, which is how the program sees the end of its
            // input.
            if (::fork() == 0)
            {
                ::close (feed[0]);
                // If the file cannot be opened, the copying loop is skipped and the input holds no
                // file bytes.
                const auto in = ::open (inputPath->c_str(), O_RDONLY);
                char chunk[65536];
                ssize_t n = 0;

                while (in >= 0 && (n = ::read (in, chunk, sizeof (chunk))) > 0)
                    if (::write (feed[1], chunk, (size_t) n) != n)
                        ::_exit (0);

                std::fill (std::begin (chunk), std::end (chunk), 0);

                // Runs until the write fails or SIGPIPE ends the feeder, once the program no
                // longer holds the read end.
                while (launch.standardInputEndless && ::write (feed[1], chunk, sizeof (chunk)) > 0)
                {
                }

                ::_exit (0);
            }

            ::dup2 (feed[0], STDIN_FILENO);
            ::close (feed[0]);
            ::close (feed[1]);
        }

        // A pipe whose only writer is the program itself: it never delivers, nor ends.
        if (int feed[2]; launch.standardInputNeverDelivers && ::pipe (feed) == 0)
        {
            ::dup2 (feed[0], STDIN_FILENO);
            ::close (feed[0]);
        }

        // Applied in order, so a later entry for the same descriptor wins, and one for descriptor
        // 0 replaces the pipes set up above. A failure exits with 127, the same code as a failed
        // execv.
        for (size_t i = 0; i < redirectedPaths.size(); ++i)
            if (const auto fd = ::open (redirectedPaths[i].c_str(), launch.redirections[i].flags, 0666); fd < 0 || ::dup2 (fd, launch.redirections[i].fd) < 0)
                ::_exit (127);

        if (! directory.empty() && ::chdir (directory.c_str()) != 0)
            ::_exit (127);

        // Comes after the redirections and chdir, which therefore still run with the override;
        // only the program itself meets the permissions.
        if (launch.withoutFileAccessOverride && ! dropFileAccessOverride())
            ::_exit (cannotDropOverride);

        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    if (! launch.onTerminal)
    {
        ::close (outPipe[1]);
        ::close (errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }

    // appendAvailable relies on these being non-blocking.
    for (const auto fd : { outFd, errFd })
        if (fd >= 0)
            ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
}

RenderProcess::~RenderProcess()
{
    // A zero timeout still allows one short round of collecting before the kill, and wait also
    // reaps the child so that no zombie stays behind.
    if (! finished && pid > 0)
        wait (std::chrono::milliseconds (0));

    for (const auto fd : { outFd, errFd })
        if (fd >= 0)
            ::close (fd);
}

void RenderProcess::collect (int timeoutMs)
{
    pollfd fds[2] {};
    nfds_t count = 0;

    for (const auto fd : { outFd, errFd })
        if (fd >= 0)
            fds[count++] = { fd, POLLIN, 0 };

    // With nothing to poll, sleeping keeps the loop in wait from spinning.
    if (count == 0)
    {
        ::usleep ((useconds_t) timeoutMs * 1000);
        return;
    }

    ::poll (fds, count, timeoutMs);

    if (outFd >= 0)
        appendAvailable (outFd, result.out);

    if (errFd >= 0)
        appendAvailable (errFd, result.err);
}

Finished RenderProcess::wait (std::chrono::milliseconds timeout)
{
    // A second call returns the stored result. If the process could not be started, that is the
    // default one, with exit code -1.
    if (finished || pid <= 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;

    for (;;)
    {
        // Output is drained on each pass because a program blocked on a full pipe would never
        // reach its end.
        collect (10);
        const auto done = ::waitpid (pid, &status, WNOHANG);

        if (done == pid)
            break;

        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
            result.timedOut = true;
            break;
        }
    }

    // What is still in the pipes once the process has gone.
    collect (0);
    // An exit status of 3 stays 3, while a process killed at the deadline by SIGKILL, signal 9,
    // gives 137.
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    finished = true;
    return result;
}

Finished runRender (const Launch& launch)
{
    // Uses wait's default limit of 60 seconds, so a hanging program comes back with timedOut set.
    RenderProcess process (launch);
    return process.wait();
}
} // namespace render_testing
