// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reading a saved state block back into the parameter state. */
namespace StateRestore
{
/** The largest block that is read. Tarvio writes about 250 bytes (a factory preset less); the
    limit leaves room for sixteen times as much. The framework's parser costs more than the text's
    length in several places: it grows an attribute's value by copying it once per reference,
    allocates every element and looks up every name in a global string pool, inserting each name
    it has not seen into a sorted array. At 16 KiB the slowest well-formed states (runs of
    "a&lt;" in one value, 4 000 empty elements) took half a millisecond, over one while other
    work ran; at this limit every cost that grows with the square of the size is a sixteenth,
    and the slowest state Tarvio accepts (a thousand empty elements) takes about a tenth of a
    millisecond (bench/StateRestoreBench.cpp). One limit on the size bounds all of these; limits
    on counts (references in a value, elements, names) would each bound only the cost it was
    made for. */
inline constexpr int maxStateBytes = 4 * 1024;

/** The deepest nesting of elements that is read. Tarvio's states are two levels deep (the root
    and its entries); the framework's parser recurses once per level, so a few levels of room
    cost a host's thread only a few hundred bytes of stack. */
inline constexpr int maxStateDepth = 8;

/** The most attributes an element may have. Tarvio's entries have two (id and value) and its
    root one (dampingMode). XML forbids an attribute named twice in one element, and the
    framework's parser keeps both; with this bound the check compares each name with the few
    before it and stays linear in the text's length. */
inline constexpr int maxAttributesPerElement = 16;

/** The names a state is written with, beside the root (parameterStateType): its entries, their
    two attributes, and the attributes the root may carry. */
inline constexpr auto entryTag = "PARAM";
inline constexpr auto idAttribute = "id";
inline constexpr auto valueAttribute = "value";
inline constexpr auto dampingModeAttribute = "dampingMode";
inline constexpr const char* rootAttributes[] { dampingModeAttribute };

/** Restores a saved block into the parameter state, and says whether it took.

    The block is read with readState and merged with mergeStoredState into the current state,
    which it then replaces. Nothing changes, and the answer is false, when the block is larger
    than maxStateBytes or holds no element, the root is not named like the parameter state, or no entry names one of the
    parameters (another plug-in's state can bear the same root name).
*/
bool restore (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

/** restore() on an element already read with readXml. The root's attributes are not read here:
    they are the processor's (its damping filter), and versions that know none ignore them.
*/
bool restore (juce::AudioProcessorValueTreeState& parameters, const juce::XmlElement& xml);

/** Reads the XML element from a block in the framework's binary wrapping (as written by
    AudioProcessor::copyXmlToBinary), or returns null when the block holds none.

    The framework's XML parser is not safe on every text: it can read past the end, loop for ever
    or run out of stack, and where it reads a text otherwise than XML does it builds another tree
    than the text describes. A block larger than maxStateBytes, and text outside the plain,
    well-formed subset of XML that states are written in (strict UTF-8, references to characters
    XML allows and within the framework's digit limits, no attribute named twice or with a tab or
    line end in its value, at most maxAttributesPerElement attributes to an element, no text
    between tags with characters beyond ASCII but no printable ASCII one, which the framework
    may take for white space and drop) or nested deeper than maxStateDepth, are refused before
    the parser sees them, by checks linear in the block's size. On every text that passes, the parser builds the tree an XML parser reads from
    it, and every block the framework itself writes of a tree within those limits passes.
*/
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** Reads a block as readXml does, but hands the framework's parser only the names of a state.

    The parser keeps every element and attribute name it meets in a global pool, where lookups
    slow down as names pile up, so a host restoring many states with made-up names would slow
    down every restore after them. On a block readXml would read, the parser is given the same
    document with nothing but the root (renamed `rootName` when it is that name in other letter
    case), the root's known attributes (rootAttributes), and the root's `entryTag` children
    (matched without letter case) with their id and value; values stand as they were written.
    Everything else (other elements and attributes, text, comments) is left out, so a state that
    a later version writes with more in it still gives the values it holds. Null when readXml
    would give null or the root is not named `rootName`.
*/
std::unique_ptr<juce::XmlElement> readState (const void* data, int sizeInBytes, const char* rootName);

/** Builds the tree to hand to `replaceState` from a stored element and the current state.

    Returns an invalid tree when `stored` is not an element named like `current` (letter case
    ignored, as it is for the entries' tags). Otherwise the result is a copy of `current` with
    every parameter whose stored entry holds a usable value set to it: an entry without a value stands for the default, text that is
    not a number reads as 0 (the range clamps both when the tree is applied), and a NaN or an
    infinity is skipped, so that parameter keeps its value. Unknown ids are ignored; of duplicated
    entries the last one wins. Parameters without an entry keep their current values.
*/
juce::ValueTree mergeStoredState (const juce::XmlElement& stored,
                                  const juce::ValueTree& current,
                                  const juce::AudioProcessorValueTreeState& parameters);
} // namespace StateRestore
