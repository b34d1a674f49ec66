// SPDX-License-Identifier: GPL-3.0-or-later
#include "OutputFile.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TarvioRender
{
namespace
{
// The path with every link resolved; for a file that does not exist yet, its folder's
// resolved path and its own name.
juce::String resolvedPath (const juce::File& file)
{
    // Given no buffer, realpath allocates the result, which has to be freed here. It fails when
    // the file does not exist.
    if (char* resolved = ::realpath (file.getFullPathName().toRawUTF8(), nullptr))
    {
        const auto path = juce::String::fromUTF8 (resolved);
        std::free (resolved);
        return path;
    }

    if (char* folder = ::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), nullptr))
    {
        const auto path = juce::String::fromUTF8 (folder);
        std::free (folder);
        // The root folder already ends in a slash; trimming it first gives "/name" and not
        // "//name".
        return path.trimCharactersAtEnd ("/") + "/" + file.getFileName();
    }

    return file.getFullPathName();
}

// At most `bytes` bytes of the name, not cutting a character in two.
juce::String firstBytesOf (const juce::String& name, size_t bytes)
{
    auto text = name.toStdString();

    if (text.size() <= bytes)
        return name;

    auto end = bytes;

    // text[end] is the first byte to be dropped. While it continues a character, the cut moves
    // back to that character's start: "aé" is 3 bytes, and a limit of 2 leaves "a".
    while (end > 0 && (((unsigned char) text[end]) & 0xc0) == 0x80)
        --end;

    return juce::String::fromUTF8 (text.data(), (int) end);
}

bool statFile (const juce::File& file, struct stat& info)
{
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0;
}
} // namespace

bool refersToSameFile (const juce::File& a, const juce::File& b)
{
    struct stat infoA
    {
    };
    struct stat infoB
    {
    };

    // An inode number is unique only within its device, so both are compared. If either file
    // cannot be examined, the paths decide.
    if (statFile (a, infoA) && statFile (b, infoB))
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;

    return resolvedPath (a) == resolvedPath (b);
}

bool entryExists (const juce::File& file)
{
    struct stat info
    {
    };

    // lstat looks at the link itself, where stat would fail on one whose target is missing.
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// Call it straight after the failure, before another call can change errno.
juce::String systemError()
{
    return juce::String (juce::CharPointer_UTF8 (std::strerror (errno)));
}

PendingFile::PendingFile (const juce::File& targetToUse, const juce::File& fileToUse) :
    target (targetToUse),
    file (fileToUse)
{
}

std::unique_ptr<PendingFile> PendingFile::create (const juce::File& target, juce::String& error)
{
    const auto folder = target.getParentDirectory();
    // pathconf gives -1 when it fails or knows no limit; 255 is taken then.
    const auto nameLimit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    const auto limit = (size_t) (nameLimit > 0 ? nameLimit : 255);
    const auto tag = ".tarvio-render-" + juce::String ((int) ::getpid());
    // Shared by all threads of the process, so two outputs made at once get different numbers.
    static std::atomic<int> serial { 0 };

    // A name left behind by an earlier process with the same id is skipped, never reused; the
    // threads of one process count up.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto ending = tag + "-" + juce::String (serial++) + ".tmp";
        // Counted in bytes, less one for the leading dot. With a limit of 255, process id 1234 and
        // serial 0, the ending takes 25 bytes and 229 are left for the target's name.
        const auto room = limit - 1 - (size_t) ending.getNumBytesAsUTF8();
        const auto candidate = folder.getChildFile ("." + firstBytesOf (target.getFileName(), room) + ending);
        // O_EXCL makes the test for the name and its creation one step, so a file or link already
        // there is never opened.
        const auto fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            ::close (fd);
            return std::unique_ptr<PendingFile> (new PendingFile (target, candidate));
        }

        // A taken name is worth another try with the next number; any other error would just come
        // back.
        if (errno != EEXIST)
        {
            error = "cannot write in folder '" + folder.getFullPathName() + "': " + systemError();
            return nullptr;
        }
    }

    error = "cannot find a free temporary name in folder '" + folder.getFullPathName() + "'";
    return nullptr;
}

PendingFile::~PendingFile()
{
    // After a commit the hidden name is gone, so there is nothing to remove.
    if (! committed)
        ::unlink (file.getFullPathName().toRawUTF8());
}

// Each way that succeeds sets `committed`; after a failure it stays false, and the destructor
// removes the hidden file.
juce::Result PendingFile::commit (bool replace)
{
    const auto from = file.getFullPathName();
    const auto to = target.getFullPathName();

    if (replace)
    {
        struct stat existing
        {
        };

        // Done before the rename, so the new file already has these permissions when it appears
        // under the target's name. The mask drops the file type: 0100640 becomes 0640.
        if (statFile (target, existing))
            ::chmod (from.toRawUTF8(), existing.st_mode & 07777);

        if (::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
            return juce::Result::fail ("cannot rename the finished output to '" + to + "': " + systemError());

        committed = true;
        return juce::Result::ok();
    }

    // Refuses to replace a file that appeared while rendering.
    if (::renameat2 (AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE) == 0)
    {
        committed = true;
        return juce::Result::ok();
    }

    if (errno == EEXIST)
        return juce::Result::fail ("output '" + to + "' appeared while rendering; it was left alone (use --overwrite to replace it)");

    // File systems without that rename: a hard link cannot replace a file either.
    if (errno == EINVAL || errno == ENOSYS)
    {
        // The file has both names for a moment; the hidden one is then removed.
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            ::unlink (from.toRawUTF8());
            committed = true;
            return juce::Result::ok();
        }

        // errno now comes from link, not from the rename tried before it.
        if (errno == EEXIST)
            return juce::Result::fail ("output '" + to + "' appeared while rendering; it was left alone (use --overwrite to replace it)");

        // Nor hard links: a last look before an ordinary rename.
        struct stat existing
        {
        };

        if (::lstat (to.toRawUTF8(), &existing) == 0)
            return juce::Result::fail ("output '" + to + "' appeared while rendering; it was left alone (use --overwrite to replace it)");

        if (::rename (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            committed = true;
            return juce::Result::ok();
        }
    }

    // Reached with errno from the rename that failed last.
    return juce::Result::fail ("cannot rename the finished output to '" + to + "': " + systemError());
}
ScratchFile::ScratchFile (int fdToUse) :
    fd (fdToUse)
{
}

std::unique_ptr<ScratchFile> ScratchFile::create (const juce::File& folder, juce::String& error)
{
    // O_TMPFILE takes a folder's path and makes a file without a name in it. An empty `folder`
    // skips this, and a file system that refuses leads to the temporary folder below.
    auto fd = folder == juce::File() ? -1 : ::open (folder.getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    if (fd < 0)
        fd = ::open (juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName().toRawUTF8(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);

    if (fd < 0)
    {
        error = "cannot make a temporary file: " + systemError();
        return nullptr;
    }

    return std::unique_ptr<ScratchFile> (new ScratchFile (fd));
}

ScratchFile::~ScratchFile()
{
    ::close (fd);
}

// `count` is in single floats, not frames. A failure can leave part of them written.
bool ScratchFile::write (const float* samples, size_t count, juce::String& error)
{
    const auto* bytes = reinterpret_cast<const char*> (samples);
    auto left = count * sizeof (float);

    // One write may take less than asked: of 1000 floats, or 4000 bytes, it may accept 1500, and
    // the next pass sends the other 2500.
    while (left > 0)
    {
        const auto n = ::write (fd, bytes, left);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
        {
            // A result of 0 sets no errno, so it gets a text of its own; going on after it could
            // loop for ever.
            error = n < 0 ? (errno == ENOSPC ? juce::String ("the disk is full") : systemError()) : juce::String ("nothing written");
            return false;
        }

        bytes += n;
        left -= (size_t) n;
    }

    return true;
}

// Writing and reading share the descriptor's one position, so this has to come between them.
bool ScratchFile::rewind (juce::String& error)
{
    if (::lseek (fd, 0, SEEK_SET) == 0)
        return true;

    error = systemError();
    return false;
}

bool ScratchFile::read (float* samples, size_t count, juce::String& error)
{
    auto* bytes = reinterpret_cast<char*> (samples);
    auto left = count * sizeof (float);

    while (left > 0)
    {
        const auto n = ::read (fd, bytes, left);

        if (n < 0 && errno == EINTR)
            continue;

        // Zero is the end of the file. Fewer samples than asked for is a failure here, not a short
        // count, so the caller must know how many were written.
        if (n <= 0)
        {
            error = n < 0 ? systemError() : juce::String ("the file ended early");
            return false;
        }

        bytes += n;
        left -= (size_t) n;
    }

    return true;
}
} // namespace TarvioRender
