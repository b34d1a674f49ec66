// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

using juce::AudioChannelSet;
using testing_helpers::parameterValue;
using testing_helpers::setParameter;

namespace
{
// One row of the bus table: a layout for the single input and output bus and the answer expected
// for it. The name is only printed when a check fails.
struct LayoutCase
{
    const char* name;
    AudioChannelSet input;
    AudioChannelSet output;
    bool accepted;
};

// Three is the smallest count over the limit, and a discrete set has no speaker names, so a
// refusal can only come from the count.
AudioChannelSet threeChannels()
{
    return AudioChannelSet::discreteChannels (3);
}
} // namespace

TEST (BusRule, AcceptsAtMostTwoChannelsOnEachSide)
{
    // The rule counts channels and ignores speaker arrangement: two discrete channels pass just as
    // stereo does, a disabled bus counts as zero and passes, and 5.1 has six and fails. Each side
    // is put over the limit in turn, so a check of one side alone would not get through.
    const LayoutCase cases[] {
        { "stereo -> stereo", AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { "mono -> stereo", AudioChannelSet::mono(), AudioChannelSet::stereo(), true },
        { "stereo -> mono", AudioChannelSet::stereo(), AudioChannelSet::mono(), true },
        { "mono -> mono", AudioChannelSet::mono(), AudioChannelSet::mono(), true },
        { "disabled -> stereo", AudioChannelSet::disabled(), AudioChannelSet::stereo(), true },
        { "stereo -> disabled", AudioChannelSet::stereo(), AudioChannelSet::disabled(), true },
        { "disabled -> disabled", AudioChannelSet::disabled(), AudioChannelSet::disabled(), true },
        { "2 discrete -> 2 discrete", AudioChannelSet::discreteChannels (2), AudioChannelSet::discreteChannels (2), true },
        { "3 channels -> stereo", threeChannels(), AudioChannelSet::stereo(), false },
        { "stereo -> 3 channels", AudioChannelSet::stereo(), threeChannels(), false },
        { "5.1 -> stereo", AudioChannelSet::create5point1(), AudioChannelSet::stereo(), false },
        { "stereo -> 5.1", AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false },
        { "mono -> 5.1", AudioChannelSet::mono(), AudioChannelSet::create5point1(), false },
        { "disabled -> 3 channels", AudioChannelSet::disabled(), threeChannels(), false },
    };

    // One processor can serve all rows because both calls below only ask about a layout and never
    // apply it.
    TarvioAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);

        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.name;
        EXPECT_EQ (processor.canApplyBusesLayout (layout), c.accepted) << c.name;
    }

    // No buses at all differs from "disabled -> disabled" above: there each side has a bus with
    // zero channels, here both bus arrays are empty.
    juce::AudioProcessor::BusesLayout noBuses;
    EXPECT_TRUE (processor.isBusesLayoutSupported (noBuses));
    EXPECT_TRUE (processor.canApplyBusesLayout (noBuses));
}

TEST (BusRule, AppliedLayoutsReachTheProcessor)
{
    TarvioAudioProcessor processor;
    // The first argument picks the side, true for input. The input total drops from the default 2
    // to 1, which shows that the layout was applied and not merely accepted.
    EXPECT_TRUE (processor.setChannelLayoutOfBus (true, 0, AudioChannelSet::mono()));
    EXPECT_EQ (processor.getTotalNumInputChannels(), 1);
    // A refused layout must leave the bus as it was, so the output still has its two channels.
    EXPECT_FALSE (processor.setChannelLayoutOfBus (false, 0, AudioChannelSet::create5point1()));
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
}

TEST (Descriptor, AnswersEveryQuestion)
{
    // Goes through the factory function that JUCE's plugin wrappers call. It returns a raw pointer
    // that the caller owns, hence the unique_ptr; the answers are then read through the base
    // class, as a host would.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    ASSERT_NE (dynamic_cast<TarvioAudioProcessor*> (processor.get()), nullptr);

    EXPECT_EQ (processor->getName(), "Tarvio");
    EXPECT_EQ (processor->getTailLengthSeconds(), 8.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_FALSE (processor->supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    // Index 7 is past the only program, so the call has to cope with an index out of range.
    EXPECT_EQ (processor->getProgramName (7), "");

    // Both calls must have no effect: program 3 does not exist, and the single program cannot be
    // renamed.
    processor->setCurrentProgram (3);
    processor->changeProgramName (0, "Sala");
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");

    // These two stop the test on a mismatch, because the lines below dereference bus 0 of each
    // side.
    ASSERT_EQ (processor->getBusCount (true), 1);
    ASSERT_EQ (processor->getBusCount (false), 1);
    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getBus (true, 0)->getDefaultLayout(), AudioChannelSet::stereo());
    EXPECT_EQ (processor->getBus (false, 0)->getDefaultLayout(), AudioChannelSet::stereo());
    EXPECT_TRUE (processor->getBus (true, 0)->isEnabledByDefault());
    EXPECT_FALSE (processor->canAddBus (true));
    EXPECT_FALSE (processor->canRemoveBus (false));
}

namespace
{
// Expected properties of one parameter. Values are in the parameter's own units, not normalised;
// the range start and skew are the same for all rows and so are checked as constants in the loop.
struct ParameterRow
{
    const char* id;
    const char* name;
    float end;
    float interval;
    float defaultValue;
    const char* label;
    const char* textAtDefault;
};

// Row order is part of the check: row i is compared with the processor's parameter i. The first
// three are stored as 0..1 and shown times 100, while mix is stored as 0..100 already. An interval
// of 0 means continuous; predelay moves in steps of 1.
const ParameterRow parameterTable[] {
    { "roomSize", "Tamano", 1.0f, 0.0f, 0.5f, "%", "50" },
    { "damping", "Amortiguacion", 1.0f, 0.0f, 0.4f, "%", "40" },
    { "width", "Ancho", 1.0f, 0.0f, 0.8f, "%", "80" },
    { "mix", "Mix", 100.0f, 0.0f, 30.0f, "%", "30" },
    { "predelay", "Pre-delay", 250.0f, 1.0f, 20.0f, "ms", "20" },
};

// Uses EXPECT because gtest's ASSERT macros need a function returning void. Callers must pass an
// id that exists, since the pointer is dereferenced either way.
juce::RangedAudioParameter& parameter (TarvioAudioProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}
} // namespace

TEST (Parameters, HostSeesTheTableInOrder)
{
    TarvioAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    // The loop and the table are both fixed at five rows, so a different count ends the test here.
    ASSERT_EQ (parameters.size(), 5);

    for (int index = 0; index < 5; ++index)
    {
        const auto& row = parameterTable[index];
        auto* p = dynamic_cast<juce::AudioParameterFloat*> (parameters[index]);
        ASSERT_NE (p, nullptr) << row.id;

        EXPECT_EQ (p->getParameterID(), row.id);
        EXPECT_EQ (p->getParameterIndex(), index);
        EXPECT_EQ (p->getVersionHint(), 0);
        EXPECT_EQ (p->getName (100), row.name);
        EXPECT_EQ (p->getLabel(), row.label);
        EXPECT_EQ (p->range.start, 0.0f) << row.id;
        EXPECT_EQ (p->range.end, row.end) << row.id;
        EXPECT_EQ (p->range.interval, row.interval) << row.id;
        EXPECT_EQ (p->range.skew, 1.0f) << row.id;
        EXPECT_FALSE (p->range.symmetricSkew);
        EXPECT_FLOAT_EQ (p->get(), row.defaultValue) << row.id;
        // getDefaultValue() is normalised, so it is converted back before comparing: mix gives 0.3
        // -> 30, predelay 0.08 -> 20. The cast is needed because AudioParameterFloat declares its
        // override private.
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (static_cast<juce::AudioProcessorParameter*> (p)->getDefaultValue()), row.defaultValue) << row.id;
        EXPECT_EQ (p->getCurrentValueAsText(), row.textAtDefault) << row.id;
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_FLOAT_EQ (parameterValue (processor, row.id), row.defaultValue);
    }
}

TEST (Parameters, ValueTexts)
{
    struct TextCase
    {
        const char* id;
        float value;
        int maximumLength;
        const char* text;
    };

    // 0.125 and 0.375 are exact in binary, so times 100 they are true ties: 12.5 goes to 12 and
    // 37.5 to 38. The mix rows do the same without scaling, 42.5 to 42 and 43.5 to 44.
    const TextCase cases[] {
        { "roomSize", 1.0f, 100, "100" },
        { "roomSize", 0.0f, 100, "0" },
        { "roomSize", 0.125f, 100, "12" }, // halves go to the even neighbour
        { "roomSize", 0.375f, 100, "38" },
        { "damping", 0.333f, 100, "33" },
        { "width", 1.0f, 1, "100" }, // the maximum length is not applied
        { "mix", 42.5f, 100, "42" },
        { "mix", 43.5f, 100, "44" },
        { "mix", 100.0f, 2, "100" },
        { "predelay", 250.0f, 1, "250" },
        { "predelay", 0.0f, 100, "0" },
    };

    TarvioAudioProcessor processor;

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // getText() takes a normalised value, so the plain one is converted first: mix 42.5 goes
        // in as 0.425.
        EXPECT_EQ (p.getText (p.convertTo0to1 (c.value), c.maximumLength), c.text) << c.id << " at " << c.value;
    }
}

TEST (Parameters, PredelayIsAlwaysWhole)
{
    TarvioAudioProcessor processor;
    auto& p = parameter (processor, ParamIDs::predelay);

    // Most of these fall between steps: 0.0777 x 250 = 19.425 has to land on 19, and 0.50123 x 250
    // = 125.3 on 125.
    for (auto normalised : { 0.0f, 0.0013f, 0.0777f, 0.5f, 0.50123f, 0.999f, 1.0f })
    {
        p.setValueNotifyingHost (normalised);
        const auto value = parameterValue (processor, ParamIDs::predelay);
        EXPECT_EQ (value, std::round (value)) << normalised;
    }

    // 12.4 and 12.6 lie either side of a half, which tells rounding to the nearest step from
    // cutting off the fraction.
    setParameter (processor, ParamIDs::predelay, 12.4f);
    EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), 12.0f);
    setParameter (processor, ParamIDs::predelay, 12.6f);
    EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), 13.0f);
}

TEST (Parameters, TypedTextRoundTripsWithTheTextShown)
{
    struct TypedCase
    {
        const char* id;
        const char* typed;
        float plainValue;
    };

    // The first three parameters divide the typed number by 100, ignoring spaces and a percent
    // sign; text without a number reads as 0. Clamping applies to plain values too: 400 ms becomes
    // 250.
    const TypedCase cases[] {
        { "roomSize", "50", 0.5f },
        { "roomSize", " 25 % ", 0.25f },
        { "damping", "100%", 1.0f },
        { "width", "0", 0.0f },
        { "width", "150", 1.0f }, // clamped into the range
        { "width", "-20", 0.0f },
        { "roomSize", "abc", 0.0f },
        { "mix", "50", 50.0f }, // mix and predelay read the plain value
        { "predelay", "120", 120.0f },
        { "predelay", "400", 250.0f },
    };

    TarvioAudioProcessor processor;

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // Both calls work in normalised values: "120" for predelay becomes 0.48, and the value
        // read back is 120 again.
        p.setValueNotifyingHost (p.getValueForText (c.typed));
        EXPECT_FLOAT_EQ (parameterValue (processor, c.id), c.plainValue) << c.id << " typed '" << c.typed << "'";
    }

    // Every text shown for a percentage reads back to the value it shows.
    auto& roomSize = parameter (processor, ParamIDs::roomSize);

    for (int percent = 0; percent <= 100; ++percent)
    {
        // Dividing by 100 and scaling back may miss the whole number by a float error; rounding in
        // the text must absorb it for all 101 values.
        const auto shown = roomSize.getText (roomSize.convertTo0to1 ((float) percent / 100.0f), 8);
        EXPECT_EQ (shown, juce::String (percent));
        // Compares texts instead of floats, so that typing back what is shown leaves the display
        // unchanged.
        EXPECT_EQ (roomSize.getText (roomSize.getValueForText (shown), 8), shown);
    }
}
