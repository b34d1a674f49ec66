// SPDX-License-Identifier: GPL-3.0-or-later
// The framework's parser is handed a state's own names and nothing else, whatever names a block
// holds; a state that a later version writes with more in it still gives its values; and a state
// saves what is played.

#include <gtest/gtest.h>

#include "HostileStates.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"
#include "state/StateRestore.h"

using namespace testing_helpers;

namespace
{
/** Every element and attribute name in a tree, as "TAG" and "TAG@attribute". */
void collectNames (const juce::XmlElement& element, juce::StringArray& names)
{
    names.addIfNotAlreadyThere (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.addIfNotAlreadyThere (element.getTagName() + "@" + element.getAttributeName (i));

    for (const auto* child : element.getChildIterator())
        collectNames (*child, names);
}
} // namespace

TEST (StateNames, OnlyTheStatesOwnNamesReachTheParser)
{
    struct Case
    {
        const char* name;
        const char* text;
        const char* expected; // the document the parser is given, written out again; "" for none
    };

    const Case cases[] {
        { "a saved state", R"(<PARAMETERS><PARAM id="mix" value="12"/><PARAM id="width" value="0.5"/></PARAMETERS>)",
          R"(<PARAMETERS><PARAM id="mix" value="12"/><PARAM id="width" value="0.5"/></PARAMETERS>)" },
        { "the root in small letters, entries in mixed case", R"(<parameters><Param id="mix" value="12"/></parameters>)",
          R"(<PARAMETERS><PARAM id="mix" value="12"/></PARAMETERS>)" },
        { "a later version's extras", R"(<?xml version="1.0"?><PARAMETERS version="3" dampingMode="classic"><!-- x --><PARAM id="mix" value="12" unit="%"><curve k="2"/></PARAM>text<EXTRA a="1"><PARAM id="width" value="0.1"/></EXTRA></PARAMETERS>)",
          R"(<PARAMETERS dampingMode="classic"><PARAM id="mix" value="12"/></PARAMETERS>)" },
        { "values with references and the other quote", R"(<PARAMETERS><PARAM id='mix' value='&#49;2&amp;'/></PARAMETERS>)",
          R"(<PARAMETERS><PARAM id="mix" value="12&amp;"/></PARAMETERS>)" },
        { "names differing only in case are other names", R"(<PARAMETERS DAMPINGMODE="x"><PARAM ID="mix" Value="12"/></PARAMETERS>)",
          R"(<PARAMETERS><PARAM/></PARAMETERS>)" },
        { "another root", R"(<PRESET><PARAM id="mix" value="12"/></PRESET>)", "" },
        { "what the checks refuse", R"(<PARAMETERS><PARAM id="mix" value="12"/><!-- -- --></PARAMETERS>)", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = hostile_states::wrap (c.text);
        const auto xml = StateRestore::readState (block.data(), (int) block.size(), parameterStateType);

        if (*c.expected == 0)
        {
            EXPECT_EQ (xml, nullptr);
            continue;
        }

        ASSERT_NE (xml, nullptr);
        const auto expected = juce::parseXML (juce::String (c.expected));
        ASSERT_NE (expected, nullptr);
        EXPECT_TRUE (xml->isEquivalentTo (expected.get(), false)) << xml->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

        juce::StringArray names;
        collectNames (*xml, names);

        for (const auto& name : names)
            EXPECT_TRUE (name == "PARAMETERS" || name == "PARAMETERS@dampingMode" || name == "PARAM" || name == "PARAM@id" || name == "PARAM@value") << name;
    }
}

TEST (StateNames, ALaterVersionsStateRestoresTheValuesItHolds)
{
    // Written by a version with more to say: new attributes on the root and the entries, new
    // elements beside and inside them. The five values come back; the extras change nothing.
    const auto block = hostile_states::wrap (R"(<PARAMETERS version="3" dampingMode="rateIndependent" theme="dark">)"
                                R"(<PARAM id="roomSize" value="0.9" automation="on"/><PARAM id="damping" value="0.1"/>)"
                                R"(<PARAM id="width" value="0.35"><history><PARAM id="width" value="0.7"/></history></PARAM>)"
                                R"(<PARAM id="mix" value="72"/><PARAM id="predelay" value="137"/><PARAM id="shimmer" value="0.4"/>)"
                                R"(<MACROS><PARAM id="mix" value="5"/></MACROS></PARAMETERS>)");

    TarvioAudioProcessor processor;
    processor.setStateInformation (block.data(), (int) block.size());
    ASSERT_TRUE (processor.lastStateWasAccepted());

    const std::pair<const char*, float> expected[] { { ParamIDs::roomSize, 0.9f }, { ParamIDs::damping, 0.1f }, { ParamIDs::width, 0.35f }, { ParamIDs::mix, 72.0f }, { ParamIDs::predelay, 137.0f } };

    for (const auto& [id, value] : expected)
        EXPECT_NEAR (parameterValue (processor, id), value, 1.0e-5f) << id;
}

TEST (StateNames, ANaNFromAHostIsSavedAsTheValueInUse)
{
    // The chain plays a NaN as 0; the state must say 0, so that the session sounds the same after
    // it is saved and opened again (a stored NaN would be skipped and leave the default).
    for (const auto* id : { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay })
    {
        SCOPED_TRACE (id);
        TarvioAudioProcessor source;
        source.apvts.getParameter (id)->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE (std::isnan (parameterValue (source, id)));

        juce::MemoryBlock block;
        source.getStateInformation (block);

        TarvioAudioProcessor restored;
        restored.setStateInformation (block.getData(), (int) block.getSize());
        ASSERT_TRUE (restored.lastStateWasAccepted());
        EXPECT_EQ (parameterValue (restored, id), 0.0f);

        // And both play the same.
        for (auto* processor : { &source, &restored })
        {
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);
        }

        auto a = makeNoise (2, 4096, 1);
        auto b = a;
        processInBlocks (source, a, { 512 });
        processInBlocks (restored, b, { 512 });

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < a.getNumSamples(); ++i)
                ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i)) << "channel " << channel << ", sample " << i;
    }
}
