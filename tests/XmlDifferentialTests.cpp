// SPDX-License-Identifier: GPL-3.0-or-later
// Every state text that StateRestore lets through to the framework's XML parser must come out as
// the tree an XML parser reads from it: expat, an independent and well-kept one, is the judge.

#include <gtest/gtest.h>

#include <clocale>

#include "HostileStates.h"
#include "PresetFiles.h"
#include "TestSignals.h"
#include "TrickyXmlTexts.h"
#include "XmlDifferential.h"
#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"
#include "state/Parameters.h"
#include "state/StateRestore.h"

namespace
{
/** Restores nothing: reads a block as StateRestore does and, when it is accepted, expects expat
    to read its text into the same tree. Returns whether it was accepted. */
bool expectReadAlike (const std::string& block, const std::string& label)
{
    const auto xml = StateRestore::readXml (block.data(), (int) block.size());

    if (xml == nullptr)
        return false;

    const auto text = xml_differential::textOfBlock (block);
    const auto expat = xml_differential::readWithExpat (text);
    const auto juce = xml_differential::fromJuce (*xml);

    if (! expat.has_value())
        ADD_FAILURE() << label << ": accepted, and the framework reads " << xml_differential::describe (juce)
                      << ", but expat finds the text not well-formed";
    else
        EXPECT_EQ (xml_differential::describe (*expat), xml_differential::describe (juce)) << label << ": expat against the framework";

    return true;
}

std::string toString (const juce::MemoryBlock& block)
{
    return { static_cast<const char*> (block.getData()), block.getSize() };
}

void expectTrickyTextsAcceptedAsListedAndReadAlike()
{
    for (const auto& text : tricky_xml::texts())
        EXPECT_EQ (expectReadAlike (hostile_states::wrap (text.text), text.name), text.accepted) << text.name;
}
} // namespace

TEST (XmlDifferential, TrickyTextsAreAcceptedAsListedAndReadAlike)
{
    expectTrickyTextsAcceptedAsListedAndReadAlike();
}

TEST (XmlDifferential, TrickyTextsReadAlikeInAUtf8Locale)
{
    // Hosts set the user's locale; the framework's parser asks the C library what is white space.
    const std::string previous = std::setlocale (LC_CTYPE, nullptr);
    ASSERT_NE (std::setlocale (LC_CTYPE, "C.UTF-8"), nullptr);
    expectTrickyTextsAcceptedAsListedAndReadAlike();
    std::setlocale (LC_CTYPE, previous.c_str());
}

TEST (XmlDifferential, SavedStatesPresetsHostileShapesAndTheFuzzCorpusReadAlike)
{
    // What Tarvio writes: at the defaults, at other values, and the factory presets.
    {
        TarvioAudioProcessor processor;
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        EXPECT_TRUE (expectReadAlike (toString (block), "saved at the defaults"));

        testing_helpers::setParameter (processor, ParamIDs::mix, 72.5f);
        testing_helpers::setParameter (processor, ParamIDs::predelay, 137.0f);
        processor.getStateInformation (block);
        EXPECT_TRUE (expectReadAlike (toString (block), "saved at other values"));
    }

    for (const auto& preset : FactoryPresets::all())
        EXPECT_TRUE (expectReadAlike (toString (PresetFiles::stateBlock (preset)), preset.name));

    // The hostile shapes, at the largest size that is read and smaller.
    for (const auto size : { (std::size_t) StateRestore::maxStateBytes, (std::size_t) 1024, (std::size_t) 200 })
        for (const auto& shape : hostile_states::shapes())
            expectReadAlike (shape.make (size), std::string (shape.name) + " at " + std::to_string (size) + " bytes");

    // The fuzzer's seeds.
    int seeds = 0;

    for (const auto& file : juce::File (TARVIO_FUZZ_CORPUS_DIR).findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock block;
        ASSERT_TRUE (file.loadFileAsData (block));
        expectReadAlike (toString (block), file.getFileName().toStdString());
        ++seeds;
    }

    EXPECT_GT (seeds, 10);
}
