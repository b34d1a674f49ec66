// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "PresetFiles.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"

using namespace testing_helpers;

namespace
{
// The presets as the build generated them, the files that are installed.
const juce::File generated (TARVIO_PRESETS_DIR);

// A failed read is only recorded, and the block is returned as it stands, because gtest's ASSERT
// macros cannot be used in a function that returns a value. Callers go on, so a size check has to
// come before any raw indexing.
juce::MemoryBlock readFile (const juce::File& file)
{
    juce::MemoryBlock block;
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

// Reads eight bytes, low byte first, whatever the machine's own order. The stream refers to the
// block's memory without copying it, which is fine as it ends with the call. Fewer than eight
// bytes left gives 0, not an error.
juce::int64 readInt64 (const juce::MemoryBlock& block, size_t offset)
{
    juce::MemoryInputStream in (block, false);
    in.setPosition ((juce::int64) offset);
    return in.readInt64();
}
} // namespace

// The pointer comparison at the end of the loop also proves the slugs distinct: if two presets
// shared one, the lookup could return only one entry and the other's check would fail.
TEST (FactoryPresets, TableHasDistinctNamesAndValuesInRange)
{
    const auto& presets = FactoryPresets::all();
    EXPECT_EQ (presets.size(), 8u);
    juce::StringArray names;

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        // Case is ignored, since the names also serve as file names and two differing only in case
        // would collide on some file systems.
        EXPECT_FALSE (names.contains (preset.name, true));
        names.add (preset.name);

        for (const auto value : { preset.roomSize, preset.damping, preset.width })
            EXPECT_TRUE (value >= 0.0f && value <= 1.0f) << value;

        EXPECT_TRUE (preset.predelayMs >= 0.0f && preset.predelayMs <= 250.0f);
        EXPECT_EQ (preset.predelayMs, std::round (preset.predelayMs)) << "the pre-delay is in whole ms";

        // The LV2 file name finds the preset too.
        EXPECT_EQ (FactoryPresets::find (PresetFiles::slug (preset)), &preset);
    }
}

TEST (FactoryPresets, StateFileSetsTheFourValuesAndKeepsTheMix)
{
    for (const auto& preset : FactoryPresets::all())
    {
        for (const auto mix : { 0.0f, 25.0f, 77.0f, 100.0f })
        {
            SCOPED_TRACE (juce::String (preset.name) + ", mix " + juce::String (mix));
            TarvioAudioProcessor processor;
            // Start values near the ends of the ranges: one that the state file left alone would
            // stay, say, at 0.01 and miss the preset's value.
            setParameter (processor, ParamIDs::roomSize, 0.01f);
            setParameter (processor, ParamIDs::damping, 0.99f);
            setParameter (processor, ParamIDs::width, 0.02f);
            setParameter (processor, ParamIDs::predelay, 249.0f);
            setParameter (processor, ParamIDs::mix, mix);

            const auto state = readFile (generated.getChildFile ("state").getChildFile (juce::String (preset.name) + ".tarvio"));
            processor.setStateInformation (state.getData(), (int) state.getSize());

            EXPECT_NEAR (parameterValue (processor, ParamIDs::roomSize), preset.roomSize, 1.0e-6f);
            EXPECT_NEAR (parameterValue (processor, ParamIDs::damping), preset.damping, 1.0e-6f);
            EXPECT_NEAR (parameterValue (processor, ParamIDs::width), preset.width, 1.0e-6f);
            // Compared exactly, unlike the three above: the pre-delay is a whole number of ms, and
            // the mix must not have been touched at all.
            EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), preset.predelayMs);
            EXPECT_EQ (parameterValue (processor, ParamIDs::mix), mix);

            // Saved again, the state holds the mix the user had.
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);
            // A fresh processor, so the mix can come only from the saved bytes or the default. At
            // most one of the four mixes can equal the default, so the others show that it was
            // really saved.
            TarvioAudioProcessor other;
            other.setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_EQ (parameterValue (other, ParamIDs::mix), mix);
        }
    }
}

TEST (FactoryPresets, VstPresetHoldsTheStateAsTheProcessorComponentsChunk)
{
    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE (preset.name);
        const auto state = readFile (generated.getChildFile ("state").getChildFile (juce::String (preset.name) + ".tarvio"));
        const auto file = readFile (generated.getChildFile ("vst3").getChildFile (juce::String (preset.name) + ".vstpreset"));
        // The smallest possible file: a header of 4 + 4 + 32 + 8 = 48 bytes, the state, then a
        // list of 4 + 4 bytes with one entry of 20 (identifier 4, offset 8, size 8). A state of
        // 100 bytes needs at least 176. The raw reads below rely on this, so it must stop the
        // test.
        ASSERT_GE (file.getSize(), 48u + state.getSize() + 4 + 4 + 20);
        const auto* bytes = static_cast<const char*> (file.getData());

        // 'VST3', version 1, the class ID as 32 hex digits, the offset of the chunk list.
        EXPECT_EQ (std::string (bytes, 4), "VST3");
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), 1u);
        EXPECT_EQ (std::string (bytes + 8, 32), "ABCDEF019182FAEB4D6176725472766F");
        const auto listOffset = (size_t) readInt64 (file, 40);
        // The list has to end exactly where the file does, which leaves room for one entry and
        // nothing after it. In a file of 176 bytes it starts at 148.
        ASSERT_EQ (listOffset + 4 + 4 + 20, file.getSize());

        // One entry: the component state, which is the application's saved state.
        EXPECT_EQ (std::string (bytes + listOffset, 4), "List");
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + listOffset + 4), 1u);
        EXPECT_EQ (std::string (bytes + listOffset + 8, 4), "Comp");
        // Counted from the list's start, the entry's identifier is at 8, its offset at 12 and its
        // size at 20, ending at 28.
        const auto offset = (size_t) readInt64 (file, listOffset + 12);
        const auto size = (size_t) readInt64 (file, listOffset + 20);
        ASSERT_EQ (size, state.getSize());
        ASSERT_LE (offset + size, listOffset);
        EXPECT_EQ (juce::MemoryBlock (bytes + offset, size), state);
    }
}

TEST (FactoryPresets, Lv2PresetHoldsTheStateUnderTheWrappersKey)
{
    const auto bundle = generated.getChildFile ("lv2/Tarvio-presets.lv2");
    // A missing file loads as an empty string, so it shows up as failed searches below.
    const auto manifest = bundle.getChildFile ("manifest.ttl").loadFileAsString();

    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE (preset.name);
        const auto uri = "<urn:mavri:tarvio:factory:" + PresetFiles::slug (preset) + ">";
        EXPECT_TRUE (manifest.contains (uri));
        EXPECT_TRUE (manifest.contains ("rdfs:label \"" + juce::String (preset.name) + "\""));

        const auto ttl = bundle.getChildFile (PresetFiles::slug (preset) + ".ttl").loadFileAsString();
        EXPECT_TRUE (ttl.contains (uri));

        const auto key = juce::String ("<urn:mavri:tarvio:StateString> \"");
        // Must stop here: without the key the extraction below would yield an empty string and
        // hide the real cause.
        ASSERT_TRUE (ttl.contains (key));
        // Takes what lies between the key's opening quote and the next quote, both left out. The
        // encoded text has no quote of its own to end it early.
        const auto text = ttl.fromFirstOccurrenceOf (key, false, false).upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock decoded;
        // This is the framework's own base-64 form with the length in front, so a standard decoder
        // would not do.
        ASSERT_TRUE (decoded.fromBase64Encoding (text));
        EXPECT_EQ (decoded, readFile (generated.getChildFile ("state").getChildFile (juce::String (preset.name) + ".tarvio")));
    }
}
