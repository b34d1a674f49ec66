#include "OutputFile.h"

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
        return path.trimCharactersAtEnd ("/") + "/" + file.getFileName();
    }

    return file.getFullPathName();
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

    if (statFile (a, infoA) && statFile (b, infoB))
        return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;

    return resolvedPath (a) == resolvedPath (b);
}

bool entryExists (const juce::File& file)
{
    struct stat info
    {
    };

    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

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
    const auto stem = "." + target.getFileName() + ".tarvio-render-" + juce::String ((int) ::getpid());

    // A name left behind by an earlier process with the same id is skipped, never reused.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto candidate = folder.getChildFile (stem + (attempt == 0 ? juce::String() : "-" + juce::String (attempt)) + ".tmp");
        const auto fd = ::open (candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);

        if (fd >= 0)
        {
            ::close (fd);
            return std::unique_ptr<PendingFile> (new PendingFile (target, candidate));
        }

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
    if (! committed)
        ::unlink (file.getFullPathName().toRawUTF8());
}

juce::Result PendingFile::commit (bool replace)
{
    const auto from = file.getFullPathName();
    const auto to = target.getFullPathName();

    if (replace)
    {
        struct stat existing
        {
        };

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
        if (::link (from.toRawUTF8(), to.toRawUTF8()) == 0)
        {
            ::unlink (from.toRawUTF8());
            committed = true;
            return juce::Result::ok();
        }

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

    return juce::Result::fail ("cannot rename the finished output to '" + to + "': " + systemError());
}
} // namespace TarvioRender
