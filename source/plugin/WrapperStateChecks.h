// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

namespace juce
{
class AudioProcessor;
}

/** Checks that the plug-in formats' wrappers make on the bytes a host hands them, before the
    framework's own decoders see those bytes. The wrappers are compiled from patched copies of the
    framework's (patches/), which call these.
*/
namespace WrapperStateChecks
{
/** The largest section of its own the VST3 wrapper reads after the plug-in's part of a state.
    The framework writes one property there, the bypass, in 29 bytes; the limit leaves room for
    several more properties of that kind, and none of a tree of any depth.
*/
inline constexpr std::size_t maxVst3PrivateSectionBytes = 256;

/** Whether `text` is a state string as the LV2 wrapper stores it: the framework's base-64 form of
    a block (MemoryBlock::toBase64Encoding: the block's length in decimal, a dot, then exactly the
    characters that length needs, from the framework's alphabet), optionally ended by one zero.

    The length must be at most the largest state the plug-in reads. The framework's decoder
    believes the length it is given (a negative one asks it for all memory), so anything else is
    refused before it runs.
*/
bool isLv2StateText (const char* text, std::size_t size) noexcept;

/** Whether `data` is a private section as the VST3 wrapper writes it: a tree of the framework's
    binary form (ValueTree::writeToStream) named "JUCEPrivateData", of at most
    maxVst3PrivateSectionBytes, with a few properties of plain values (booleans, numbers, short
    text), no children, and nothing after it.

    The framework's reader believes every count it reads and recurses once per child, so a few
    bytes can keep it busy for ever or exhaust the stack.
*/
bool isVst3PrivateSection (const void* data, std::size_t size) noexcept;

/** Whether the plug-in took the state it was last given (another processor always counts as
    having taken it). What the wrapper keeps beside a plug-in's state is applied only then.
*/
bool pluginAcceptedLastState (juce::AudioProcessor& processor) noexcept;
} // namespace WrapperStateChecks
