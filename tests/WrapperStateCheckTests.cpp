// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostileStates.h"
#include "plugin/PluginProcessor.h"
#include "plugin/WrapperStateChecks.h"
#include "state/StateRestore.h"

namespace
{
juce::MemoryBlock randomBlock (std::size_t size, juce::Random& random)
{
    juce::MemoryBlock block (size);

    for (std::size_t i = 0; i < size; ++i)
        block[i] = (char) random.nextInt (256);

    return block;
}

bool isLv2StateText (const std::string& text)
{
    return WrapperStateChecks::isLv2StateText (text.data(), text.size());
}

bool isVst3PrivateSection (const std::string& section)
{
    return WrapperStateChecks::isVst3PrivateSection (section.data(), section.size());
}

/** The section as the framework's VST3 wrapper writes it (writeJucePrivateStateInformation). */
std::string writtenByTheFramework (const juce::var& bypass)
{
    juce::ValueTree privateData ("JUCEPrivateData");
    privateData.setProperty ("Bypass", bypass, nullptr);
    juce::MemoryOutputStream out;
    privateData.writeToStream (out);
    return { (const char*) out.getData(), out.getDataSize() };
}
} // namespace

TEST (Lv2StateText, WhatTheFrameworkWritesIsTakenUpToTheLargestState)
{
    juce::Random random (7);

    for (const auto size : { 0, 1, 2, 3, 4, 5, 6, 250, 1000, StateRestore::maxStateBytes - 1, StateRestore::maxStateBytes })
    {
        SCOPED_TRACE (size);
        const auto text = randomBlock ((std::size_t) size, random).toBase64Encoding().toStdString();

        EXPECT_TRUE (isLv2StateText (text));
        // As the host hands it back: with the zero that ended it when it was stored.
        EXPECT_TRUE (WrapperStateChecks::isLv2StateText (text.c_str(), text.size() + 1));
    }

    const auto tooLarge = randomBlock ((std::size_t) StateRestore::maxStateBytes + 1, random).toBase64Encoding().toStdString();
    EXPECT_FALSE (isLv2StateText (tooLarge));
}

TEST (Lv2StateText, LyingLengthsAndForeignTextAreRefused)
{
    for (const auto& hostile : hostile_states::lv2StateTexts ((std::size_t) StateRestore::maxStateBytes))
    {
        SCOPED_TRACE (hostile.name);
        EXPECT_FALSE (isLv2StateText (hostile.text));
    }

    // A zero inside the text ends what the decoder reads; only one at the very end is the
    // string's own.
    EXPECT_FALSE (WrapperStateChecks::isLv2StateText ("3.AAA\0A", 7));
    EXPECT_FALSE (WrapperStateChecks::isLv2StateText ("3.AAAA\0\0", 8));
    EXPECT_FALSE (WrapperStateChecks::isLv2StateText (nullptr, 0));
}

TEST (Vst3PrivateSection, WhatTheFrameworkWritesIsTaken)
{
    for (const auto bypassed : { false, true })
    {
        const auto written = writtenByTheFramework (bypassed);
        EXPECT_EQ (written, hostile_states::vst3BypassSection (bypassed)) << "the table's section is the framework's";
        EXPECT_TRUE (isVst3PrivateSection (written));

        // Every shorter cut and one byte more are not sections of that form.
        for (std::size_t size = 0; size < written.size(); ++size)
            EXPECT_FALSE (isVst3PrivateSection (written.substr (0, size))) << size << " bytes";

        EXPECT_FALSE (isVst3PrivateSection (written + '\0'));
    }

    // Plain numbers are values the framework writes too; text and binary data are not taken.
    EXPECT_TRUE (isVst3PrivateSection (writtenByTheFramework (1)));
    EXPECT_TRUE (isVst3PrivateSection (writtenByTheFramework (0.5)));
    EXPECT_TRUE (isVst3PrivateSection (writtenByTheFramework ((juce::int64) 1 << 40)));
    EXPECT_FALSE (isVst3PrivateSection (writtenByTheFramework ("1")));
}

TEST (Vst3PrivateSection, LyingCountsAndDeepTreesAreRefused)
{
    for (const auto& hostile : hostile_states::vst3PrivateSections())
    {
        SCOPED_TRACE (hostile.name);
        EXPECT_FALSE (isVst3PrivateSection (hostile.section));
    }

    // Another name, and more properties than a section of ours has room for.
    EXPECT_FALSE (isVst3PrivateSection (std::string ("JUCEPrivateDatb\0\0\0", 18)));
    juce::ValueTree many ("JUCEPrivateData");

    for (int i = 0; i < 9; ++i)
        many.setProperty ("p" + juce::String (i), true, nullptr);

    juce::MemoryOutputStream out;
    many.writeToStream (out);
    EXPECT_FALSE (WrapperStateChecks::isVst3PrivateSection (out.getData(), out.getDataSize()));
}

TEST (Vst3PrivateSection, IsAppliedOnlyAfterThePluginTookItsPart)
{
    TarvioAudioProcessor processor;
    EXPECT_FALSE (WrapperStateChecks::pluginAcceptedLastState (processor)) << "before any state";

    juce::MemoryBlock good;
    processor.getStateInformation (good);
    processor.setStateInformation (good.getData(), (int) good.getSize());
    EXPECT_TRUE (WrapperStateChecks::pluginAcceptedLastState (processor));

    const auto refused = hostile_states::wrap (R"(<PARAMETERS><PARAM id="gain" value="1"/></PARAMETERS>)");
    processor.setStateInformation (refused.data(), (int) refused.size());
    EXPECT_FALSE (WrapperStateChecks::pluginAcceptedLastState (processor));
}
