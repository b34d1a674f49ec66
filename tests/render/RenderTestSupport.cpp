#include "RenderTestSupport.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace render_testing
{
namespace
{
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
    if (::geteuid() != 0)
        return true;

    for (const auto capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
        if (::prctl (PR_CAPBSET_DROP, capability, 0, 0, 0) != 0)
            return false;

    __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct data[2] {};

    if (::syscall (SYS_capget, &header, data) != 0)
        return false;

    for (const auto capability : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH })
    {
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
    juce::uint64 hash = 14695981039346656037ull;

    for (size_t i = 0; i < bytes.getSize(); ++i)
        hash = (hash ^ (juce::uint8) bytes[i]) * 1099511628211ull;

    return hash;
}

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
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tarvio-render-test-XXXXXX").getFullPathName().toStdString();

    if (::mkdtemp (pattern.data()) != nullptr)
        folder = juce::File (pattern);

    jassert (folder.isDirectory());
}

TemporaryFolder::~TemporaryFolder()
{
    if (folder.isDirectory())
    {
        makeOwnerWritable (folder);
        folder.deleteRecursively();
    }
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate, int bits)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto* format = formats.findFormatForFileExtension (file.getFileExtension());
    jassert (format != nullptr);

    file.deleteFile();
    auto stream = file.createOutputStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    jassert (writer != nullptr);
    stream.release();
    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

AudioFile readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));

    AudioFile result;

    if (reader == nullptr)
        return result;

    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.floatingPoint = reader->usesFloatingPointData;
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

        if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
            continue;

        auto description = juce::String (S_ISDIR (info.st_mode) ? "folder" : (S_ISLNK (info.st_mode) ? "link" : "file"))
                           + " " + juce::String ((juce::int64) info.st_size) + " bytes, mode "
                           + juce::String::toHexString ((int) (info.st_mode & 07777)) + ", changed "
                           + juce::String ((juce::int64) info.st_mtim.tv_sec) + "." + juce::String ((juce::int64) info.st_mtim.tv_nsec);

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

juce::String renderProgram()
{
    return TARVIO_RENDER_PATH;
}

RenderProcess::RenderProcess (const Launch& launch)
{
    std::vector<std::string> arguments { renderProgram().toStdString() };

    for (const auto& argument : launch.arguments)
        arguments.push_back (argument.toStdString());

    std::vector<char*> argv;

    for (auto& argument : arguments)
        argv.push_back (argument.data());

    argv.push_back (nullptr);

    const auto directory = launch.workingDirectory.getFullPathName().toStdString();
    int outPipe[2] = { -1, -1 };
    int errPipe[2] = { -1, -1 };

    if (launch.onTerminal)
    {
        int terminal = -1;
        pid = ::forkpty (&terminal, nullptr, nullptr, nullptr);
        errFd = terminal;
    }
    else
    {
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

        if (! directory.empty() && ::chdir (directory.c_str()) != 0)
            ::_exit (127);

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

    for (const auto fd : { outFd, errFd })
        if (fd >= 0)
            ::fcntl (fd, F_SETFL, ::fcntl (fd, F_GETFL) | O_NONBLOCK);
}

RenderProcess::~RenderProcess()
{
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
    if (finished || pid <= 0)
        return result;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;

    for (;;)
    {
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
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    finished = true;
    return result;
}

Finished runRender (const Launch& launch)
{
    RenderProcess process (launch);
    return process.wait();
}
} // namespace render_testing
