#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Reading a saved state block back into the parameter state. */
namespace StateRestore
{
/** Reads the XML element from a block in the framework's binary wrapping (as written by
    AudioProcessor::copyXmlToBinary), or returns null when the block holds none.

    Two kinds of text that the framework's parser cannot cope with are refused before it sees
    them: text that is not valid UTF-8 (a multi-byte sequence cut short by the end or by a zero
    makes it read past the end), and a processing instruction anywhere after the XML declaration
    (one followed by text inside an element makes it loop for ever). The framework itself writes
    neither.
*/
std::unique_ptr<juce::XmlElement> readXml (const void* data, int sizeInBytes);

/** Builds the tree to hand to `replaceState` from a stored element and the current state.

    Returns an invalid tree when `stored` is not an element named like `current` (letter case
    ignored). Otherwise the result is a copy of `current` with every parameter whose stored entry
    holds a usable value set to it: an entry without a value stands for the default, text that is
    not a number reads as 0 (the range clamps both when the tree is applied), and a NaN or an
    infinity is skipped, so that parameter keeps its value. Unknown ids are ignored; of duplicated
    entries the last one wins. Parameters without an entry keep their current values.
*/
juce::ValueTree mergeStoredState (const juce::XmlElement& stored,
                                  const juce::ValueTree& current,
                                  const juce::AudioProcessorValueTreeState& parameters);
} // namespace StateRestore
