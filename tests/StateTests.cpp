// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostileStates.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"
#include "state/StateRestore.h"

using namespace testing_helpers;

namespace
{
// The order is shared with Values: index i here and values[i] must mean the same parameter, and
// the counted loops below run over exactly five. A new parameter needs an entry in both, and a new
// bound in setAll and expectValues.
const char* const ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

struct Values
{
    float roomSize, damping, width, mix, predelay;

    // Follows the order of ids, not of any other list; the index must be 0 to 4.
    float operator[] (int index) const
    {
        const float all[] { roomSize, damping, width, mix, predelay };
        return all[index];
    }
};

// What every processor in these tests holds before a block is restored: not the defaults, so
// that "keeps its value" and "reset to default" cannot be mistaken for each other.
constexpr Values before { 0.11f, 0.22f, 0.33f, 44.0f, 55.0f };
// Has to match the defaults of the parameters themselves. The mix of 30 is what an entry without a
// value attribute must give; the tests that start from a new processor write the same numbers out.
constexpr Values defaults { 0.5f, 0.4f, 0.8f, 30.0f, 20.0f };

void setAll (TarvioAudioProcessor& processor, const Values& values)
{
    for (int i = 0; i < 5; ++i)
        setParameter (processor, ids[i], values[i]);
}

// Goes through the parser and back, so the block holds the framework's own spelling of the
// document and not the text passed in. Only well-formed text works; where exact bytes or broken
// markup matter, use blockFromXmlText.
juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock block;
    const auto xml = juce::parseXML (xmlText);
    // A value is returned, so a fatal assertion cannot be used here: a text that fails to parse is
    // reported and gives an empty block.
    EXPECT_NE (xml, nullptr) << xmlText;

    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    return block;
}

/** Wraps text as copyXmlToBinary does, without parsing it first. */
juce::MemoryBlock blockFromXmlText (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    // The length counts UTF-8 bytes and leaves out the closing zero. With 4 bytes of magic and 4
    // of length, a text of n bytes makes a block of n + 9.
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Rewrites the text length in the header after the text was changed. */
juce::MemoryBlock withLength (juce::MemoryBlock block)
{
    // Everything after the 8 bytes of header counts as text, the last byte included. That suits a
    // block whose closing zero was overwritten: with 53 bytes of text the block has 62, and the
    // length becomes 54. A block that still ends in its zero would have it counted as text.
    const auto length = (juce::uint32) block.getSize() - 8;
    block.copyFrom (&length, 4, 4);
    return block;
}

// Joins the strings without escaping, so references and markup in a value reach the document as
// they are written in the case.
juce::String entry (const char* id, const char* value)
{
    return juce::String ("<PARAM id=\"") + id + "\" value=\"" + value + "\"/>";
}

juce::String stateXml (const juce::String& entries, const char* root = "PARAMETERS")
{
    return juce::String ("<") + root + ">" + entries + "</" + root + ">";
}

// The bytes come from the processor's own save, with the damping mode a new processor starts with.
juce::MemoryBlock savedBlock (const Values& values)
{
    TarvioAudioProcessor source;
    setAll (source, values);
    juce::MemoryBlock block;
    source.getStateInformation (block);
    return block;
}

/** After any restore: every value finite and in range, and noise through the chain stays finite. */
void expectHealthy (TarvioAudioProcessor& processor, const std::string& label)
{
    for (auto* id : ids)
    {
        // A NaN fails both range checks as well, since ordered comparisons with it are false.
        const auto value = parameterValue (processor, id);
        const auto& range = processor.apvts.getParameterRange (id);
        EXPECT_TRUE (std::isfinite (value)) << label << ": " << id;
        EXPECT_GE (value, range.start) << label << ": " << id;
        EXPECT_LE (value, range.end) << label << ": " << id;
    }

    // Preparing comes after the restore, so the noise, eight blocks of 512 samples, runs with the
    // restored values. Callers compare the values first, as this step leaves the processor
    // prepared and played through.
    processor.setRateAndBufferSizeDetails (44100.0, 512);
    processor.prepareToPlay (44100.0, 512);
    auto noise = makeNoise (2, 4096, 1);
    processInBlocks (processor, noise, { 512 });
    EXPECT_TRUE (allFiniteAndNormal (noise)) << label;
}

// The tolerance is absolute. From 128 up, neighbouring floats are about 1.5e-5 apart, so a
// predelay of 137 or 250 has to match exactly, while small values may differ in the last digits.
void expectValues (TarvioAudioProcessor& processor, const Values& expected, const std::string& label)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR (parameterValue (processor, ids[i]), expected[i], 1.0e-5f) << label << ": " << ids[i];
}

// The seed fixes the bytes, so a failing case can be run again with the same block.
juce::MemoryBlock randomBytes (int size, juce::int64 seed)
{
    juce::MemoryBlock block ((size_t) size);
    juce::Random random (seed);
    random.fillBitsRandomly (block.getData(), block.getSize());
    return block;
}
} // namespace

TEST (State, SavedBlockIsTheWrappedParameterTreeAndNothingElse)
{
    TarvioAudioProcessor processor;
    juce::MemoryBlock block;
    processor.getStateInformation (block);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PARAMETERS");
    EXPECT_EQ (xml->getNumAttributes(), 1);
    EXPECT_EQ (xml->getStringAttribute ("dampingMode"), "classic");
    EXPECT_EQ (xml->getNumChildElements(), 5);

    for (auto* id : ids)
    {
        auto* param = xml->getChildByAttribute ("id", id);
        ASSERT_NE (param, nullptr) << id;
        EXPECT_EQ (param->getTagName(), "PARAM");
        EXPECT_FLOAT_EQ ((float) param->getDoubleAttribute ("value"), parameterValue (processor, id));
    }

    // The framework's wrapping, end to end: magic, length, UTF-8 text, terminating zero.
    juce::MemoryBlock rewrapped;
    // Comparing whole blocks also covers what reading the XML passes over, such as bytes after the
    // text.
    juce::AudioProcessor::copyXmlToBinary (*xml, rewrapped);
    EXPECT_EQ (block, rewrapped);
}

TEST (State, RestoresEveryBlockIntoFiniteInRangeValues)
{
    struct Case
    {
        std::string name;
        juce::MemoryBlock block;
        Values expected;
    };

    // None of these equals its counterpart in before or in defaults, so a restored value cannot be
    // taken for a kept or a reset one.
    const Values saved { 0.9f, 0.1f, 0.35f, 72.0f, 137.0f };
    const auto valid = savedBlock (saved);

    // Three rules explain most numbers. A finite value is rounded to the interval and clamped to
    // the range: predelay 12.7 gives 13, 1000 gives 250, and mix -5 gives 0. A value that is not
    // finite skips its entry only: 1e400 overflows to infinity, so predelay stays at 55 while the
    // other entries take effect. Reading stops at the first character that cannot continue the
    // number: 7.5E-1xyz gives 0.75 and 0x40 gives 0. A block refused as a whole leaves all five at
    // before.
    std::vector<Case> cases {
        { "saved block", valid, saved },
        { "empty", {}, before },
        { "one byte", juce::MemoryBlock (1, true), before },
        { "random bytes", randomBytes (300, 1), before },
        { "random bytes after the magic", [&]
          { auto b = randomBytes (64, 2); b.copyFrom (valid.getData(), 0, 4); return b; }(),
          before },
        { "wrong root", blockFromXml (stateXml (entry ("mix", "10"), "PRESET")), before },
        { "root in small letters", blockFromXml (stateXml (entry ("mix", "10"), "parameters")), { before.roomSize, before.damping, before.width, 10.0f, before.predelay } },
        { "predelay missing", blockFromXml (stateXml (entry ("roomSize", "0.6") + entry ("damping", "0.7") + entry ("width", "0.1") + entry ("mix", "90"))), { 0.6f, 0.7f, 0.1f, 90.0f, before.predelay } },
        { "out of range", blockFromXml (stateXml (entry ("predelay", "1000") + entry ("mix", "-5") + entry ("width", "3"))), { before.roomSize, before.damping, 1.0f, 0.0f, 250.0f } },
        { "off the interval", blockFromXml (stateXml (entry ("predelay", "12.7"))), { before.roomSize, before.damping, before.width, before.mix, 13.0f } },
        { "nan", blockFromXml (stateXml (entry ("mix", "nan") + entry ("damping", "0.9"))), { before.roomSize, 0.9f, before.width, before.mix, before.predelay } },
        { "infinities", blockFromXml (stateXml (entry ("mix", "inf") + entry ("predelay", "-inf") + entry ("width", "0.5"))), { before.roomSize, before.damping, 0.5f, before.mix, before.predelay } },
        { "numbers written every way", blockFromXml (stateXml (entry ("roomSize", " +0.25") + entry ("damping", ".5e0") + entry ("width", "7.5E-1xyz") + entry ("mix", "0x40") + entry ("predelay", "1e400"))), { 0.25f, 0.5f, 0.75f, 0.0f, before.predelay } },
        { "a long exponent", blockFromXml (stateXml (entry ("mix", "1e874808883000000") + entry ("width", "1e-874808883000000"))), { before.roomSize, before.damping, 0.0f, before.mix, before.predelay } },
        { "huge", blockFromXml (stateXml (entry ("mix", "1e30") + entry ("predelay", "-1e30"))), { before.roomSize, before.damping, before.width, 100.0f, 0.0f } },
        // Text that is not a number reads as 0, as the framework reads it; the range clamps it.
        { "empty value", blockFromXml (stateXml (entry ("mix", ""))), { before.roomSize, before.damping, before.width, 0.0f, before.predelay } },
        { "garbage value", blockFromXml (stateXml (entry ("roomSize", "loud") + entry ("predelay", "abc"))), { 0.0f, before.damping, before.width, before.mix, 0.0f } },
        { "no value attribute: the default", blockFromXml (stateXml ("<PARAM id=\"mix\"/>")), { before.roomSize, before.damping, before.width, defaults.mix, before.predelay } },
        { "unknown ids", blockFromXml (stateXml (entry ("gain", "0.5") + entry ("mix", "12") + "<OTHER id=\"width\" value=\"0.9\"/>")), { before.roomSize, before.damping, before.width, 12.0f, before.predelay } },
        { "duplicated entries: the last wins", blockFromXml (stateXml (entry ("mix", "12") + entry ("mix", "64"))), { before.roomSize, before.damping, before.width, 64.0f, before.predelay } },
        { "no entries", blockFromXml (stateXml ("")), before },
        // Text that is not valid UTF-8 (here a multi-byte sequence cut by the end): refused whole.
        { "cut UTF-8 sequence", [&]
          { auto b = blockFromXml (stateXml (entry ("mix", "12"))); b[b.getSize() - 1] = '\xE3'; return withLength (b); }(),
          before },
        // A processing instruction followed by text inside an element hangs the framework's parser.
        { "processing instruction in the tree", blockFromXmlText (stateXml ("<?x?>y" + entry ("mix", "12"))), before },
        // A character reference with no digits before the end makes the parser step over it.
        { "character reference cut short", blockFromXmlText (stateXml (entry ("mix", "12")) + "&#x"), before },
        // Comments are skipped by the parser wherever they stand; their text is checked as any other.
        { "comments", blockFromXmlText ("<?xml version=\"1.0\"?><!-- saved by hand -->" + stateXml ("<!-- mix - was 30 -->" + entry ("mix", "12") + "<!---->")), { before.roomSize, before.damping, before.width, 12.0f, before.predelay } },
        // XML allows "--" in a comment only as the start of its end.
        { "a comment holding '--'", blockFromXmlText (stateXml ("<!-- mix -- was 30 -->" + entry ("mix", "12"))), before },
        { "a comment never closed", blockFromXmlText (stateXml (entry ("mix", "12") + "<!-- ")), before },
        { "a comment holding a processing instruction", blockFromXmlText (stateXml ("<!-- <?x?>y -->" + entry ("mix", "12"))), before },
        // Inside an attribute "<!--" opens no comment: what follows is read as markup.
        { "a comment's opening in an attribute", blockFromXmlText (stateXml (entry ("mix", "<!--") + "<?x?>y" + entry ("width", "-->"))), before },
        { "a document type", blockFromXmlText ("<!DOCTYPE PARAMETERS []>" + stateXml (entry ("mix", "12"))), before },
        { "CDATA", blockFromXmlText (stateXml (entry ("mix", "12") + "<![CDATA[x]]>")), before },
        { "entries in small letters", blockFromXml (stateXml ("<param id=\"mix\" value=\"12\"/>")), { before.roomSize, before.damping, before.width, 12.0f, before.predelay } },
        { "character references, no comment", blockFromXml (stateXml (entry ("mix", "&#49;&#x32;") + entry ("width", "0&#46;5"))), { before.roomSize, before.damping, 0.5f, 12.0f, before.predelay } },
        { "UTF-8 sequence cut by a zero", [&]
          { auto b = blockFromXml (stateXml (entry ("mix", "12"))); b[20] = '\xF0'; b[21] = 0; return b; }(),
          before },
    };

    // A block cut anywhere in its text, even in the root's end tag, is refused whole: never a
    // mixture of old and new values, nor all of them from a document with no end. Only the
    // closing zero may be missing: the text is whole, and read as the framework reads it.
    for (size_t length = 0; length < valid.getSize(); ++length)
        cases.push_back ({ "valid block cut at " + std::to_string (length) + " of " + std::to_string (valid.getSize()),
                           juce::MemoryBlock (valid.getData(), length),
                           length + 1 == valid.getSize() ? saved : before });

    for (const auto& c : cases)
    {
        TarvioAudioProcessor processor;
        setAll (processor, before);
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        expectValues (processor, c.expected, c.name);
        expectHealthy (processor, c.name);
    }
}

TEST (State, RestoreSaysWhetherTheBlockTook)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool took;
    };

    const Values saved { 0.9f, 0.1f, 0.35f, 72.0f, 137.0f };
    // Takes the block by value and returns a shorter copy; the length in the header still states
    // the full text. The count must not exceed the block's size.
    const auto cutBy = [] (juce::MemoryBlock block, size_t bytes)
    { return juce::MemoryBlock (block.getData(), block.getSize() - bytes); };

    // A readable document is not enough: the block takes only if a PARAM entry names one of the
    // ids, spelled exactly, so Mix and gain under the right root give false, and so does an OTHER
    // element with the id mix. Each accepted block sets mix to 72, the value checked below.
    const Case cases[] {
        { "saved block", savedBlock (saved), true },
        { "saved block without its closing zero", cutBy (savedBlock (saved), 1), true },
        { "saved block cut in its root's end tag", cutBy (savedBlock (saved), 4), false },
        { "one entry, root in small letters", blockFromXml (stateXml (entry ("mix", "72"), "parameters")), true },
        { "another plug-in's state under the same root", blockFromXml (stateXml (entry ("gain", "0.5") + entry ("Mix", "12"))), false },
        { "no entries", blockFromXml (stateXml ("")), false },
        { "our ids under other tags", blockFromXml (stateXml ("<OTHER id=\"mix\" value=\"12\"/>")), false },
        { "wrong root", blockFromXml (stateXml (entry ("mix", "12"), "PRESET")), false },
        { "random bytes", randomBytes (300, 3), false },
        { "empty", {}, false },
    };

    for (const auto& c : cases)
    {
        TarvioAudioProcessor processor;
        setAll (processor, before);

        // restore is called on the parameter tree directly, without the processor's
        // setStateInformation, to get its return value.
        EXPECT_EQ (StateRestore::restore (processor.apvts, c.block.getData(), (int) c.block.getSize()), c.took) << c.name;

        // A block with a single entry leaves the other four alone, so only mix is common to the
        // accepted cases; a refused block must leave all five alone.
        if (c.took)
            EXPECT_NEAR (parameterValue (processor, ParamIDs::mix), saved.mix, 1.0e-5f) << c.name;
        else
            expectValues (processor, before, c.name);
    }
}

TEST (State, DampingModeIsRestoredWithTheStateAndClassicWhereTheStateDoesNotSayRateIndependent)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool modeBefore, modeAfter;
        bool took;
    };

    const Values saved { 0.9f, 0.1f, 0.35f, 72.0f, 137.0f };
    // A real save with the mode set before it, so both texts of the attribute come from the
    // processor and not from the test.
    const auto savedWithMode = [&] (bool rateIndependent)
    {
        TarvioAudioProcessor source;
        setAll (source, saved);
        source.setRateIndependentDamping (rateIndependent);
        juce::MemoryBlock block;
        source.getStateInformation (block);
        return block;
    };

    const auto withRoot = [] (const char* rootAttributes)
    {
        return blockFromXmlText (juce::String ("<PARAMETERS ") + rootAttributes + ">" + entry ("mix", "72") + "</PARAMETERS>");
    };

    // In the accepted cases the mode starts opposite to its expected end, so a restore that
    // ignored it would fail. Anything but the exact text rateIndependent gives classic, as does a
    // missing attribute. In the last two cases the attribute contradicts the current mode, which
    // must stay because the block is refused.
    const Case cases[] {
        { "saved on", savedWithMode (true), false, true, true },
        { "saved off", savedWithMode (false), true, false, true },
        { "no attribute (saved before the option)", blockFromXml (stateXml (entry ("mix", "72"))), true, false, true },
        { "an unknown future value", withRoot ("dampingMode=\"airAbsorption\""), true, false, true },
        { "the value in other letter case", withRoot ("dampingMode=\"RATEINDEPENDENT\""), true, false, true },
        { "beside an unknown attribute", withRoot ("future=\"1\" dampingMode=\"rateIndependent\""), false, true, true },
        { "another plug-in's state says on", blockFromXmlText ("<PARAMETERS dampingMode=\"rateIndependent\">" + entry ("gain", "1") + "</PARAMETERS>"), false, false, false },
        { "another plug-in's state says classic", blockFromXmlText ("<PARAMETERS dampingMode=\"classic\">" + entry ("gain", "1") + "</PARAMETERS>"), true, true, false },
    };

    for (const auto& c : cases)
    {
        TarvioAudioProcessor processor;
        setAll (processor, before);
        processor.setRateIndependentDamping (c.modeBefore);
        processor.setStateInformation (c.block.getData(), (int) c.block.getSize());

        EXPECT_EQ (processor.lastStateWasAccepted(), c.took) << c.name;
        EXPECT_EQ (processor.rateIndependentDamping(), c.modeAfter) << c.name;
        EXPECT_NEAR (parameterValue (processor, ParamIDs::mix), c.took ? saved.mix : before.mix, 1.0e-5f) << c.name;

        // Read by the rules of versions without the option (parameters only), every state that
        // took gives the same values.
        TarvioAudioProcessor older;
        // Starts from the same values as the other processor, so in a refused case both still hold
        // before, and the exact comparison below applies there too.
        setAll (older, before);
        EXPECT_EQ (StateRestore::restore (older.apvts, c.block.getData(), (int) c.block.getSize()), c.took) << c.name;

        for (auto* id : ids)
            EXPECT_EQ (parameterValue (older, id), parameterValue (processor, id)) << c.name << ": " << id;
    }

    // The saved text: the attribute on the root, the entries as before.
    const auto savedOn = savedWithMode (true);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (savedOn.getData(), (int) savedOn.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("dampingMode"), "rateIndependent");
    EXPECT_EQ (xml->getNumChildElements(), 5);
}

TEST (State, DampingModeReachesTheReverbAtItsNextBlockAndChangesNothingAt44100Hz)
{
    // An impulse through the whole chain, fully wet, with the mode on and off: the tails differ
    // at 96 kHz and are the same at 44.1 kHz.
    for (const auto& [rate, expectSame] : { std::pair { 96000.0, false }, std::pair { 44100.0, true } })
    {
        juce::AudioBuffer<float> outputs[2];

        for (int mode = 0; mode < 2; ++mode)
        {
            TarvioAudioProcessor processor;
            setParameter (processor, ParamIDs::mix, 100.0f);
            setParameter (processor, ParamIDs::predelay, 0.0f);
            processor.setRateAndBufferSizeDetails (rate, 512);
            processor.prepareToPlay (rate, 512);
            // Set after prepareToPlay, so the mode has to be picked up by the next processed
            // block, without another preparation.
            processor.setRateIndependentDamping (mode == 1);

            auto& buffer = outputs[mode];
            // Half a second at either rate: 48000 samples at 96 kHz, 22050 at 44.1 kHz.
            buffer.setSize (2, (int) rate / 2);
            buffer.clear();
            buffer.setSample (0, 0, 1.0f);
            processInBlocks (processor, buffer, { 512 });
        }

        // One sample that differs makes this false for good. Equality is exact, with no tolerance,
        // so at 44.1 kHz the mode may not even change the rounding.
        bool same = true;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                same = same && std::equal_to<float>() (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i));

        EXPECT_EQ (same, expectSame) << rate;
    }
}

TEST (State, RestoredValuesReachTheTreeAndSurviveTheNextSave)
{
    TarvioAudioProcessor processor;
    // Both values lie outside their ranges, so they are clamped to 250 and 0; the save and the
    // second restore have to give those again.
    const auto block = blockFromXml (stateXml (entry ("predelay", "1000") + entry ("mix", "-5")));
    processor.setStateInformation (block.getData(), (int) block.getSize());

    TarvioAudioProcessor copy;
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    copy.setStateInformation (saved.getData(), (int) saved.getSize());

    expectValues (copy, { 0.5f, 0.4f, 0.8f, 0.0f, 250.0f }, "saved again");
}

TEST (State, ValueSetJustBeforeSavingIsSaved)
{
    // No message loop runs here, so the framework's timer never copies values into the tree:
    // only a save that flushes them itself sees the new setting.
    TarvioAudioProcessor processor;
    // At this first save the tree holds the values from before the change. If the second save did
    // not flush, it would give them again and the comparison at the end would fail.
    juce::MemoryBlock first;
    processor.getStateInformation (first);

    setParameter (processor, ParamIDs::mix, 83.0f);
    setParameter (processor, ParamIDs::predelay, 201.0f);

    juce::MemoryBlock second;
    processor.getStateInformation (second);

    TarvioAudioProcessor restored;
    restored.setStateInformation (second.getData(), (int) second.getSize());
    expectValues (restored, { 0.5f, 0.4f, 0.8f, 83.0f, 201.0f }, "right after the change");
}

TEST (State, HostileStatesChangeNothingAtAnySize)
{
    // At the largest size that is read, shapes that take the checks to their worst; well above
    // it (a 280 KB block nests 40 000 deep, enough to run the parser out of stack); and at 1 MiB.
    for (const auto size : { (size_t) StateRestore::maxStateBytes, (size_t) 280 * 1024, (size_t) 1024 * 1024 })
    {
        for (const auto& shape : hostile_states::shapes())
        {
            const auto label = std::string (shape.name) + " at " + std::to_string (size) + " bytes";
            const auto block = shape.make (size);
            // Each shape must be at most size bytes long and fewer than 64 short of it, or the
            // label would claim a size that the block does not reach.
            ASSERT_LE (block.size(), size) << label;
            ASSERT_GT (block.size(), size - 64) << label;

            TarvioAudioProcessor processor;
            setAll (processor, before);
            processor.setStateInformation (block.data(), (int) block.size());
            // At the largest size allowed, the length alone is no reason to refuse, so there the
            // values stay because of what the block contains.
            expectValues (processor, before, label);
            expectHealthy (processor, label);
        }
    }
}

TEST (State, LimitsOfSizeAndDepthAreExact)
{
    const auto mix12 = entry ("mix", "12");

    // Nesting `levels` deep in all: the root, the entry, then plain elements inside the entry.
    const auto nested = [&] (int levels)
    {
        // Built from the inside out, counting down to 3, because the root and the entry are levels
        // 1 and 2. nested (4) starts with n4, wraps it in n3 and puts both into the entry; with
        // levels at 2 the entry stays without children.
        juce::String inner;

        for (int level = levels; level > 2; --level)
            inner = "<n" + juce::String (level) + ">" + inner + "</n" + juce::String (level) + ">";

        return stateXml ("<PARAM id=\"mix\" value=\"12\">" + inner + "</PARAM>");
    };

    // A valid state padded with white space after its root to exactly `size` bytes.
    const auto padded = [&] (int size)
    {
        // The unpadded block is measured with its header and closing zero, and each missing byte
        // becomes one space: this text has 53 bytes and its block 62, so a size of 100 takes 38
        // spaces. Wrapping the padded text anew keeps the length in the header right.
        const auto text = stateXml (mix12);
        const auto wrapped = blockFromXmlText (text);
        return blockFromXmlText (text + juce::String::repeatedString (" ", size - (int) wrapped.getSize()));
    };

    struct Case
    {
        std::string name;
        juce::MemoryBlock block;
        bool took;
    };

    // The limits are inclusive: a block at either constant takes, one step beyond does not. The
    // rows with elements a to f spell the depth out: root, entry and six elements make 8, and g is
    // the ninth, so they have to change together with maxStateDepth. The run of comments has 7
    // bytes per repeat and maxStateBytes / 8 repeats, about seven eighths of the limit, so its
    // size is no reason to refuse it. Broken markup refuses the whole block, even where a complete
    // entry for mix stands before it.
    const Case cases[] {
        { "exactly the largest size", padded (StateRestore::maxStateBytes), true },
        { "a byte larger", padded (StateRestore::maxStateBytes + 1), false },
        { "nested to the deepest level", blockFromXmlText (nested (StateRestore::maxStateDepth)), true },
        { "a level deeper", blockFromXmlText (nested (StateRestore::maxStateDepth + 1)), false },
        { "deepest level as an empty element", blockFromXmlText (stateXml ("<PARAM id=\"mix\" value=\"12\"><a><b><c><d><e><f/></e></d></c></b></a></PARAM>")), true },
        { "an empty element a level deeper", blockFromXmlText (stateXml ("<PARAM id=\"mix\" value=\"12\"><a><b><c><d><e><f><g/></f></e></d></c></b></a></PARAM>")), false },
        { "text and comments inside entries", blockFromXmlText (stateXml ("<PARAM id=\"mix\" value=\"12\">a &amp; b<!-- c --><x/>d</PARAM>")), true },
        { "a run of comments", blockFromXmlText (stateXml (mix12 + juce::String::repeatedString ("<!---->", StateRestore::maxStateBytes / 8))), true },
        // Each opening holds "--", which XML allows in a comment only as the start of its end.
        { "a closed run of comment openings", blockFromXmlText (stateXml (mix12 + juce::String::repeatedString ("<!--", StateRestore::maxStateBytes / 8) + "-->")), false },
        { "single quotes and spaces in tags", blockFromXmlText ("<PARAMETERS ><PARAM id = 'mix'\n value='12' /></PARAMETERS >"), true },
        { "an end tag that names another element", blockFromXmlText ("<PARAMETERS>" + mix12 + "</PARAMS>"), false },
        { "an end tag missing", blockFromXmlText ("<PARAMETERS>" + mix12), false },
        { "two roots", blockFromXmlText (stateXml (mix12) + stateXml (mix12)), false },
        { "text after the root", blockFromXmlText (stateXml (mix12) + "x"), false },
        { "'<' in an attribute value", blockFromXmlText (stateXml ("<PARAM id=\"mix\" value=\"12\" note=\"a<b\"/>")), false },
        { "an unquoted attribute value", blockFromXmlText (stateXml ("<PARAM id=\"mix\" value=12/>")), false },
        { "a tag's name after a gap", blockFromXmlText ("<PARAMETERS>< PARAM id=\"mix\" value=\"12\"/></PARAMETERS>"), false },
    };

    for (const auto& c : cases)
    {
        TarvioAudioProcessor processor;
        setAll (processor, before);

        EXPECT_EQ (StateRestore::restore (processor.apvts, c.block.getData(), (int) c.block.getSize()), c.took) << c.name;
        // Each block gives mix as 12 if it is read, so one value tells the outcome; a refused
        // block leaves it at 44.
        EXPECT_NEAR (parameterValue (processor, ParamIDs::mix), c.took ? 12.0f : before.mix, 1.0e-5f) << c.name;
    }
}
