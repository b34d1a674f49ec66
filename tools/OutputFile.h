// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace TarvioRender
{
/** True when the two names lead to one file: the same inode when both exist (hard and
    symbolic links included), otherwise the same path once every link in it is resolved.
*/
bool refersToSameFile (const juce::File& a, const juce::File& b);

/** True when a directory entry of that name exists, even a link that leads nowhere. */
bool entryExists (const juce::File& file);

/** The text of the system's last error (errno), such as "Permission denied". */
juce::String systemError();

/** An output file in the making: an empty hidden file beside the target, named with the
    process id, that becomes the target only through `commit`. Until then the target is not
    touched, and the destructor removes the file.
*/
class PendingFile
{
public:
    /** Creates the hidden file beside `target`, its name cut to fit the file system's limit
        however long the target's is; on failure returns nullptr and sets `error`. */
    static std::unique_ptr<PendingFile> create (const juce::File& target, juce::String& error);

    ~PendingFile();

    /** The hidden file to write into. */
    const juce::File& getFile() const noexcept
    {
        return file;
    }

    /** Renames the hidden file to the target in one step. Without `replace`, an existing target
        is left alone and this fails. A replaced target's permissions carry over.
    */
    juce::Result commit (bool replace);

private:
    PendingFile (const juce::File& target, const juce::File& file);

    juce::File target;
    juce::File file;
    bool committed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PendingFile)
};

/** An unnamed file for keeping samples a while: in `folder` where it can be made there, else in
    the system's temporary folder. It vanishes when closed, whatever ends the program. */
class ScratchFile
{
public:
    /** On failure returns nullptr and sets `error`. */
    static std::unique_ptr<ScratchFile> create (const juce::File& folder, juce::String& error);

    ~ScratchFile();

    bool write (const float* samples, size_t count, juce::String& error);
    bool rewind (juce::String& error);
    bool read (float* samples, size_t count, juce::String& error);

private:
    explicit ScratchFile (int fd);

    int fd;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScratchFile)
};
} // namespace TarvioRender
