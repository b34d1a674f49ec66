// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting and drives them the way
// hosts do: the description, the parameters, an impulse, parameters moving at every rate and block
// size, the saved state, the editor, and the habits hosts are known for.

#include <gtest/gtest.h>

#include "../ParameterGestureLog.h"
#include "../TestPlatform.h"
#include "HostedTarvio.h"
#include "../HostileStates.h"
#include "../../source/VersionCompat.h"
#include "../../source/state/StateRestore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#if ! JUCE_WINDOWS
    #include <dlfcn.h>
#endif
#include <thread>

namespace
{
// JUCE and the plug-ins read the window-manager atoms when they open the display: intern them
// first (see TestPlatform.h).
const bool windowManagerAtoms = internWindowManagerAtoms();

using namespace hosted_tarvio;

struct ParameterRow
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    const char* label;
    bool showsPercent;
};

// The five parameters in the order the plug-in gives them to hosts.
constexpr ParameterRow parameterRows[] {
    { "roomSize", "Tamano", 0.0f, 1.0f, 0.5f, "%", true },
    { "damping", "Amortiguacion", 0.0f, 1.0f, 0.4f, "%", true },
    { "width", "Ancho", 0.0f, 1.0f, 0.8f, "%", true },
    { "mix", "Mix", 0.0f, 100.0f, 30.0f, "%", false },
    { "predelay", "Pre-delay", 0.0f, 250.0f, 20.0f, "ms", false },
};

float normalised (const ParameterRow& row, float plain)
{
    return (plain - row.minimum) / (row.maximum - row.minimum);
}

/** The plug-in's parameter for a row: by position for VST3, by its property URI for LV2, whose
    parameters have no order of their own (JUCE's host sorts them by URI).
*/
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, Format format, size_t row)
{
    const auto& parameters = instance.getParameters();

    if (format == Format::vst3)
        return (int) row < parameters.size() ? parameters[(int) row] : nullptr;

    // JUCE's LV2 host prefixes the property URI ("des:urn:mavri:tarvio:mix").
    const auto uri = juce::String (pluginUri) + ":" + parameterRows[row].id;

    for (auto* parameter : parameters)
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID().endsWith (uri))
                return parameter;

    return nullptr;
}

/** The five parameters in row order; an entry is null where the plug-in lacks the parameter. */
std::vector<juce::AudioProcessorParameter*> findParameters (juce::AudioPluginInstance& instance, Format format)
{
    std::vector<juce::AudioProcessorParameter*> found;

    for (size_t row = 0; row < std::size (parameterRows); ++row)
        found.push_back (findParameter (instance, format, row));

    return found;
}

bool allFound (const std::vector<juce::AudioProcessorParameter*>& parameters)
{
    return std::find (parameters.begin(), parameters.end(), nullptr) == parameters.end();
}

void processInBlocks (juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer, int blockSize)
{
    juce::MidiBuffer midi;

    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length);
        processor.processBlock (block, midi);
    }
}

juce::AudioBuffer<float> makeNoise (int numSamples, juce::Random& random)
{
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, random.nextFloat() - 0.5f);

    return buffer;
}

/** The first sample that is NaN, infinite or subnormal, or -1. */
int firstBadSample (const juce::AudioBuffer<float>& buffer)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (const auto x = buffer.getSample (channel, i); ! std::isfinite (x) || std::fpclassify (x) == FP_SUBNORMAL)
                return i;

    return -1;
}

void runMessageLoopFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** What the default settings make of an impulse: 0.7 of it dry, plus 0.3 of a bare reverb (fully
    wet, the default room) fed the impulse delayed by hand by round(20 ms x rate).
*/
juce::AudioBuffer<float> expectedImpulseResponse (double rate, int numSamples, int impulseAt)
{
    const auto delay = juce::roundToInt (0.020 * rate);

    juce::dsp::Reverb reverb;
    reverb.prepare ({ rate, (juce::uint32) numSamples, 2 });
    reverb.reset();

    juce::Reverb::Parameters parameters;
    parameters.roomSize = 0.5f;
    parameters.damping = 0.4f;
    parameters.width = 0.8f;
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);

    juce::AudioBuffer<float> wet (2, numSamples);
    wet.clear();

    if (impulseAt + delay < numSamples)
        for (int channel = 0; channel < 2; ++channel)
            wet.setSample (channel, impulseAt + delay, 1.0f);

    juce::dsp::AudioBlock<float> block (wet);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

    juce::AudioBuffer<float> expected (2, numSamples);
    expected.clear();

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < numSamples; ++i)
            expected.setSample (channel, i, 0.3f * wet.getSample (channel, i));

        expected.addSample (channel, impulseAt, 0.7f);
    }

    return expected;
}

/** Sends an impulse through a prepared instance at its defaults and checks where everything lands:
    silence before the impulse, 0.7 on it, exact silence through the pre-delay, then the reverb.
    With `monoInput` the impulse enters on the one input channel alone, and the second channel
    holds only what a host may leave in an output: a centred mono source must sound the same.
*/
void checkImpulseResponse (juce::AudioPluginInstance& instance, double rate, int blockSize, const juce::String& context, bool monoInput = false)
{
    constexpr int impulseAt = 100;
    const auto delay = juce::roundToInt (0.020 * rate);
    const auto numSamples = impulseAt + delay + juce::roundToInt (0.25 * rate);

    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();

    for (int channel = 0; channel < (monoInput ? 1 : 2); ++channel)
        buffer.setSample (channel, impulseAt, 1.0f);

    if (monoInput)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (1, i, 0.25f * (float) (i % 7) - 0.75f);

    processInBlocks (instance, buffer, blockSize);
    const auto expected = expectedImpulseResponse (rate, numSamples, impulseAt);

    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ((context + ", channel " + juce::String (channel)).toStdString());
        const auto* out = buffer.getReadPointer (channel);

        for (int i = 0; i < impulseAt; ++i)
            ASSERT_EQ (out[i], 0.0f) << "before the impulse, sample " << i;

        EXPECT_NEAR (out[impulseAt], 0.7f, 1.0e-6f);

        for (int i = impulseAt + 1; i <= impulseAt + delay; ++i)
            ASSERT_EQ (out[i], 0.0f) << "inside the pre-delay, sample " << i;

        int firstWet = -1;

        for (int i = impulseAt + delay + 1; i < numSamples && firstWet < 0; ++i)
            if (out[i] != 0.0f)
                firstWet = i;

        EXPECT_GT (firstWet, impulseAt + delay) << "no reverb after the pre-delay";

        for (int i = 0; i < numSamples; ++i)
            ASSERT_NEAR (out[i], expected.getSample (channel, i), 1.0e-5f) << "sample " << i;
    }
}

class HostCheck : public ::testing::TestWithParam<Format>
{
protected:
    Host host { GetParam() };
};

TEST_P (HostCheck, DescribesTarvio)
{
    ASSERT_TRUE (host.problem.isEmpty()) << host.problem;
    const auto& d = host.description;

    EXPECT_EQ (d.name, "Tarvio");
    EXPECT_EQ (d.manufacturerName, "Mavri");
    const auto describedChannels = GetParam() == Format::vst3 && ! compat::vst3DescriptionHasChannelCounts ? 0 : 2;
    EXPECT_EQ (d.numInputChannels, describedChannels);
    EXPECT_EQ (d.numOutputChannels, describedChannels);
    EXPECT_FALSE (d.isInstrument);

    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (d.category, "Fx|Reverb");
        EXPECT_EQ (d.version, "1.0.0");
    }
    else
    {
        // The label of lv2:ReverbPlugin, which the patched wrapper names in its description.
        EXPECT_EQ (d.category, "Reverb Plugin");
        EXPECT_EQ (d.fileOrIdentifier, pluginUri);
    }

    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_TRUE (instance->hasEditor());

    // JUCE's LV2 host has no way to ask for the tail.
    if (GetParam() == Format::vst3)
        EXPECT_DOUBLE_EQ (instance->getTailLengthSeconds(), 8.0);
}

TEST_P (HostCheck, ShowsTheFiveParameters)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto instance = host.createPrepared (rate, 512);
        ASSERT_NE (instance, nullptr) << host.problem;

        // Besides the five, hosts get a bypass: the one JUCE's VST3 wrapper adds, last, or the LV2
        // 'enabled' port, which JUCE's LV2 host puts first.
        const auto& parameters = instance->getParameters();
        EXPECT_EQ (parameters.size(), 6);
        ASSERT_NE (instance->getBypassParameter(), nullptr);
        EXPECT_EQ (instance->getBypassParameter(), GetParam() == Format::vst3 ? parameters.getLast() : parameters.getFirst());

        for (size_t row = 0; row < std::size (parameterRows); ++row)
        {
            const auto& expected = parameterRows[row];
            SCOPED_TRACE (expected.id);
            auto* parameter = findParameter (*instance, GetParam(), row);
            ASSERT_NE (parameter, nullptr);

            EXPECT_EQ (parameter->getName (100), expected.name);
            EXPECT_NEAR (parameter->getDefaultValue(), normalised (expected, expected.defaultValue), 1.0e-6f);
            EXPECT_NEAR (parameter->getValue(), normalised (expected, expected.defaultValue), 1.0e-6f);
            EXPECT_TRUE (parameter->isAutomatable());

            if (GetParam() == Format::vst3)
            {
                // The plug-in's own texts: whole percentages for fractions, whole numbers otherwise.
                const auto text = [&] (float plain)
                {
                    return juce::String (juce::roundToInt (expected.showsPercent ? plain * 100.0f : plain));
                };

                EXPECT_EQ (parameter->getLabel(), expected.label);
                EXPECT_EQ (parameter->getText (0.0f, 100), text (expected.minimum));
                EXPECT_EQ (parameter->getText (1.0f, 100), text (expected.maximum));
                EXPECT_EQ (parameter->getCurrentValueAsText(), text (expected.defaultValue));
            }
            else
            {
                // LV2 has no value texts: JUCE's host shows the plain value from the ranges in the ttl.
                EXPECT_FLOAT_EQ (parameter->getText (0.0f, 100).getFloatValue(), expected.minimum);
                EXPECT_FLOAT_EQ (parameter->getText (1.0f, 100).getFloatValue(), expected.maximum);
                EXPECT_FLOAT_EQ (parameter->getCurrentValueAsText().getFloatValue(), expected.defaultValue);
            }
        }
    }
}

TEST_P (HostCheck, ImpulseLandsWhereTheDefaultsPutIt)
{
    struct Case
    {
        double rate;
        int blockSize;
    };

    const Case cases[] { { 44100.0, 512 }, { 48000.0, 480 }, { 44100.0, 64 } };

    for (const auto& c : cases)
    {
        auto instance = host.createPrepared (c.rate, c.blockSize);
        ASSERT_NE (instance, nullptr) << host.problem;
        checkImpulseResponse (*instance, c.rate, c.blockSize, juce::String (c.rate) + " Hz, blocks of " + juce::String (c.blockSize));
    }
}

TEST_P (HostCheck, NaNParameterValuesGiveFiniteOutput)
{
    auto instance = host.createPrepared (48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    const auto parameters = findParameters (*instance, GetParam());
    ASSERT_TRUE (allFound (parameters));
    juce::Random random (11);
    juce::MidiBuffer midi;

    for (const auto value : { std::numeric_limits<float>::quiet_NaN(), 0.5f })
    {
        for (auto* parameter : parameters)
            parameter->setValueNotifyingHost (value);

        for (int block = 0; block < 50; ++block)
        {
            auto noise = makeNoise (512, random);
            instance->processBlock (noise, midi);
            ASSERT_EQ (firstBadSample (noise), -1) << "block " << block << " with every value " << value;
        }
    }
}

TEST_P (HostCheck, MonoInputSetByTheHostIsCentred)
{
    // JUCE's LV2 wrapper offers its stereo ports alone; hosts give a mono track to it on both.
    if (GetParam() != Format::vst3)
        GTEST_SKIP() << "the LV2 has fixed stereo ports";

    auto instance = host.create (48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (instance->setBusesLayout (layout));
    ASSERT_EQ (instance->getTotalNumInputChannels(), 1);
    ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);

    instance->prepareToPlay (48000.0, 512);
    checkImpulseResponse (*instance, 48000.0, 512, "mono in, stereo out", true);
}

TEST_P (HostCheck, MovingEveryParameterAtEveryRateAndBlockSizeGivesFiniteOutput)
{
    constexpr int maximumBlockSize = 4096;
    const int blockSizes[] { 1, 2, 3, 16, 64, 100, 441, 512, 1000, 2048, 4096 };
    juce::Random random (42);

    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = host.createPrepared (rate, maximumBlockSize);
        ASSERT_NE (instance, nullptr) << host.problem;
        const auto parameters = findParameters (*instance, GetParam());
        ASSERT_TRUE (allFound (parameters));
        juce::MidiBuffer midi;
        int blockCount = 0;

        for (const auto blockSize : blockSizes)
        {
            for (int done = 0; done < maximumBlockSize; done += blockSize)
            {
                // Random values, with the ends of every range in between.
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost (blockCount % 7 == 0   ? 0.0f
                                                      : blockCount % 7 == 1 ? 1.0f
                                                                            : random.nextFloat());

                auto block = makeNoise (blockSize, random);
                instance->processBlock (block, midi);
                ++blockCount;

                ASSERT_EQ (firstBadSample (block), -1) << rate << " Hz, blocks of " << blockSize;
            }
        }
    }
}

TEST_P (HostCheck, StateBringsBackEveryValue)
{
    const float storedValues[] { 0.25f, 0.75f, 0.1f, 55.0f, 123.0f };

    for (const auto rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        auto instance = host.createPrepared (rate, 512);
        ASSERT_NE (instance, nullptr) << host.problem;
        const auto parameters = findParameters (*instance, GetParam());
        ASSERT_TRUE (allFound (parameters));

        juce::AudioBuffer<float> block (2, 512);
        juce::MidiBuffer midi;

        // Values reach an LV2 plug-in with the next block, as they do in a running host.
        const auto setAll = [&] (const std::vector<float>& values)
        {
            for (size_t row = 0; row < parameters.size(); ++row)
                parameters[row]->setValueNotifyingHost (values[row]);

            block.clear();
            instance->processBlock (block, midi);
        };

        std::vector<float> stored;
        std::vector<float> elsewhere;
        juce::Random random (7);

        for (size_t row = 0; row < parameters.size(); ++row)
        {
            const auto value = normalised (parameterRows[row], storedValues[row]);
            stored.push_back (value);
            elsewhere.push_back (value < 0.5f ? 0.6f + 0.4f * random.nextFloat() : 0.4f * random.nextFloat());
        }

        setAll (stored);
        juce::MemoryBlock state;
        instance->getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u);

        setAll (elsewhere);
        instance->setStateInformation (state.getData(), (int) state.getSize());
        block.clear();
        instance->processBlock (block, midi);
        runMessageLoopFor (50);

        for (size_t row = 0; row < parameters.size(); ++row)
            EXPECT_NEAR (parameters[row]->getValue(), stored[row], 1.0e-4f) << parameterRows[row].id;
    }
}

juce::MemoryBlock hostStateWithLv2Text (const juce::MemoryBlock& hostState, const juce::String& stateText);

/** The host's own state of an instance, with the plug-in's part replaced by `pluginState`: for
    VST3 the component's stream in JUCE's host wrapping, for LV2 the state string JUCE's wrapper
    keeps in the state that lilv restores. Empty when the host's state has no such part.
*/
juce::MemoryBlock hostStateWith (juce::AudioPluginInstance& instance, Format format, const juce::MemoryBlock& pluginState)
{
    juce::MemoryBlock hostState;
    instance.getStateInformation (hostState);

    if (format == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = xml != nullptr ? xml->getChildByName ("IComponent") : nullptr;

        if (component == nullptr)
            return {};

        component->deleteAllTextElements();
        component->addTextElement (pluginState.toBase64Encoding());
        juce::MemoryBlock wrapped;
        juce::AudioProcessor::copyXmlToBinary (*xml, wrapped);
        return wrapped;
    }

    return hostStateWithLv2Text (hostState, pluginState.toBase64Encoding());
}

/** The LV2 host's own state with the state string that JUCE's wrapper stores replaced by `text`
    as it stands. Empty when the host's state has no such string.
*/
juce::MemoryBlock hostStateWithLv2Text (const juce::MemoryBlock& hostState, const juce::String& stateText)
{
    const auto text = hostState.toString();
    const auto key = text.indexOf ("StateString>");
    const auto open = key < 0 ? -1 : text.indexOfChar (key, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');

    if (close < 0)
        return {};

    const auto edited = text.substring (0, open + 1) + stateText + text.substring (close);
    return { edited.toRawUTF8(), edited.getNumBytesAsUTF8() };
}

juce::MemoryBlock blockOf (const std::string& bytes)
{
    return { bytes.data(), bytes.size() };
}

TEST_P (HostCheck, HostileStatesLeaveTheSettingsAndThePluginAlive)
{
    auto instance = host.createPrepared (48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    const auto parameters = findParameters (*instance, GetParam());
    ASSERT_TRUE (allFound (parameters));
    auto* bypass = instance->getBypassParameter();

    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    const float settings[] { 0.25f, 0.75f, 0.1f, 0.55f, 0.4f };

    const auto restoreAndRun = [&] (const juce::MemoryBlock& hostState)
    {
        instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
        block.clear();
        instance->processBlock (block, midi);
        runMessageLoopFor (20);
    };

    // The substitution reaches the plug-in: a plain state that sets the mix to 12 does.
    const auto mixTo12State = hostile_states::wrap (R"(<PARAMETERS><PARAM id="mix" value="12"/></PARAMETERS>)");
    const auto mixTo12 = hostStateWith (*instance, GetParam(), blockOf (mixTo12State));
    ASSERT_GT (mixTo12.getSize(), 0u) << "the host's state has no part of the plug-in's";
    restoreAndRun (mixTo12);
    EXPECT_NEAR (parameters[3]->getValue(), 0.12f, 1.0e-4f);

    struct Case
    {
        std::string name;
        juce::MemoryBlock hostState;
    };

    std::vector<Case> cases;

    // At the largest size a state may have, above it, and at 1 MiB.
    for (const auto size : { (size_t) 4 * 1024, (size_t) 280 * 1024, (size_t) 1024 * 1024 })
        for (const auto& shape : hostile_states::shapes())
            cases.push_back ({ std::string (shape.name) + " at " + std::to_string (size) + " bytes",
                               hostStateWith (*instance, GetParam(), blockOf (shape.make (size))) });

    // A state the plug-in refuses: its root is ours, but it names no parameter of ours.
    const auto refused = hostile_states::wrap (R"(<PARAMETERS><PARAM id="gain" value="12"/></PARAMETERS>)");

    if (GetParam() == Format::lv2)
    {
        // JUCE's LV2 wrapper decodes its state string believing the length written before the dot.
        juce::MemoryBlock hostState;
        instance->getStateInformation (hostState);

        for (const auto& text : hostile_states::lv2StateTexts ((std::size_t) StateRestore::maxStateBytes))
            cases.push_back ({ std::string ("the state string: ") + text.name, hostStateWithLv2Text (hostState, text.text) });
    }
    else
    {
        // JUCE's VST3 wrapper looks for a section of its own at the end of a state: a size, then
        // "JUCEPrivateData". One that claims more bytes than the state holds must not be believed.
        for (const auto claimed : { 0x7fffffffull, 0xffffffff00001000ull, ~0ull })
        {
            auto state = refused;

            for (int byte = 0; byte < 8; ++byte)
                state.push_back ((char) ((claimed >> (8 * byte)) & 0xff));

            cases.push_back ({ "a private-data trailer claiming " + std::to_string (claimed) + " bytes",
                               hostStateWith (*instance, GetParam(), blockOf (state + "JUCEPrivateData")) });
        }

        // Sections whose counts the wrapper's reader would believe, after a state of ours that
        // would be taken; and the bypass after a state that is refused.
        for (const auto& section : hostile_states::vst3PrivateSections())
            cases.push_back ({ std::string ("the private section: ") + section.name,
                               hostStateWith (*instance, GetParam(), blockOf (hostile_states::withVst3PrivateSection (mixTo12State, section.section))) });

        cases.push_back ({ "the bypass on, after a refused state",
                           hostStateWith (*instance, GetParam(), blockOf (hostile_states::withVst3PrivateSection (refused, hostile_states::vst3BypassSection (true)))) });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_GT (c.hostState.getSize(), 0u);

        for (size_t row = 0; row < parameters.size(); ++row)
            parameters[row]->setValueNotifyingHost (settings[row]);

        if (bypass != nullptr)
            bypass->setValueNotifyingHost (0.0f);

        block.clear();
        instance->processBlock (block, midi);
        runMessageLoopFor (20);

        restoreAndRun (c.hostState);

        // A section that is refused takes the state before it down with it only where the
        // whole state cannot be read; settings are never changed by the section itself.
        const auto sectionAfterGoodState = c.name.rfind ("the private section: ", 0) == 0;

        for (size_t row = 0; row < parameters.size(); ++row)
            EXPECT_NEAR (parameters[row]->getValue(), sectionAfterGoodState && row == 3 ? 0.12f : settings[row], 1.0e-4f) << parameterRows[row].id;

        if (bypass != nullptr)
            EXPECT_EQ (bypass->getValue(), 0.0f) << "the bypass";

        juce::Random random (3);
        auto noise = makeNoise (512, random);
        instance->processBlock (noise, midi);
        EXPECT_EQ (firstBadSample (noise), -1);
    }
}

TEST_P (HostCheck, BypassInTheStateIsAppliedWithAStateThePluginTakes)
{
    if (GetParam() != Format::vst3)
        GTEST_SKIP() << "the LV2 has no section of the wrapper's own";

    auto instance = host.createPrepared (48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    auto* bypass = instance->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    // The section that turns the bypass on is read when the state before it is taken: so the
    // refusals above are the plug-in's checks, not a section that never arrives.
    const auto state = hostile_states::wrap (R"(<PARAMETERS><PARAM id="mix" value="12"/></PARAMETERS>)");
    bypass->setValueNotifyingHost (0.0f);
    const auto hostState = hostStateWith (*instance, GetParam(), blockOf (hostile_states::withVst3PrivateSection (state, hostile_states::vst3BypassSection (true))));
    instance->setStateInformation (hostState.getData(), (int) hostState.getSize());
    runMessageLoopFor (50);
    EXPECT_EQ (bypass->getValue(), 1.0f);
}

TEST_P (HostCheck, NothingPlayedBeforeABypassOrARestartIsHeardAfterIt)
{
    // 1 s of noise at mix 100 and the longest pre-delay, then the event, then silence with the
    // plug-in playing: the first half second must stay below -90 dBFS. The bypass goes through the
    // format's own parameter (the LV2 "enabled" port, the VST3 wrapper's bypass); the restart is
    // JUCE's releaseResources and prepareToPlay: deactivate and activate for the LV2,
    // setProcessing (false), setActive (false) and back for the VST3.
    struct Case
    {
        const char* name;
        std::function<void (juce::AudioPluginInstance&)> event;
        bool tailExpected;
    };

    const auto silence = [] (juce::AudioPluginInstance& instance, int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        processInBlocks (instance, buffer, 512);
    };

    const Case cases[] {
        { "nothing (the tail rings on)", [] (juce::AudioPluginInstance&) {}, true },
        { "20 s bypassed", [&] (juce::AudioPluginInstance& instance)
          {
              instance.getBypassParameter()->setValueNotifyingHost (1.0f);
              silence (instance, 20 * 48000);
              instance.getBypassParameter()->setValueNotifyingHost (0.0f);
          },
          false },
        { "deactivated and activated", [] (juce::AudioPluginInstance& instance)
          {
              instance.releaseResources();
              instance.prepareToPlay (48000.0, 512);
          },
          false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto instance = host.createPrepared (48000.0, 512);
        ASSERT_NE (instance, nullptr) << host.problem;
        ASSERT_NE (instance->getBypassParameter(), nullptr);
        const auto parameters = findParameters (*instance, GetParam());
        ASSERT_TRUE (allFound (parameters));
        parameters[3]->setValueNotifyingHost (1.0f);
        parameters[4]->setValueNotifyingHost (1.0f);

        juce::Random random (13);
        auto noise = makeNoise (48000, random);
        processInBlocks (*instance, noise, 512);
        c.event (*instance);

        juce::AudioBuffer<float> after (2, 24000);
        after.clear();
        processInBlocks (*instance, after, 512);
        const auto peak = juce::jmax (after.getMagnitude (0, 0, after.getNumSamples()), after.getMagnitude (1, 0, after.getNumSamples()));
        const auto level = juce::Decibels::gainToDecibels (peak, -400.0f);
        std::printf ("  %s: %.1f dBFS peak in the first 0.5 s\n", c.name, (double) level);

        if (c.tailExpected)
            EXPECT_GT (level, -60.0f);
        else
            EXPECT_LT (level, -90.0f);
    }
}

TEST_P (HostCheck, BypassPassesTheDryInput)
{
    auto instance = host.createPrepared (48000.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    juce::Random random (17);
    auto sound = makeNoise (24000, random);
    processInBlocks (*instance, sound, 512);

    instance->getBypassParameter()->setValueNotifyingHost (1.0f);
    const auto input = makeNoise (24000, random);
    auto output = input;
    processInBlocks (*instance, output, 512);

    // Past the 20 ms fade (960 samples, and a block for the parameter to arrive).
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 2048; i < input.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << "channel " << channel << ", sample " << i;
}

TEST_P (HostCheck, EditorOpensAndClosesTwice)
{
    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    juce::Random random (3);
    juce::MidiBuffer midi;

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (windowManagerAtoms) << "no X display";
        std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (instance->getActiveEditor(), editor.get());

        {
            juce::Component window;
            window.setSize (editor->getWidth(), editor->getHeight());
            window.addAndMakeVisible (*editor);
            window.addToDesktop (0);
            window.setVisible (true);
            runMessageLoopFor (300);

            EXPECT_EQ (editor->getWidth(), 680);
            EXPECT_EQ (editor->getHeight(), 300);

            // Audio goes on while the editor shows.
            for (int i = 0; i < 20; ++i)
            {
                auto block = makeNoise (512, random);
                instance->processBlock (block, midi);
                ASSERT_EQ (firstBadSample (block), -1);
            }

            window.removeChildComponent (editor.get());
        }

        editor.reset();
        runMessageLoopFor (100);
        EXPECT_EQ (instance->getActiveEditor(), nullptr);
    }

    auto block = makeNoise (512, random);
    instance->processBlock (block, midi);
    EXPECT_EQ (firstBadSample (block), -1);
}

TEST_P (HostCheck, SampleRateChangesWithoutReleaseKeepThePreDelayRight)
{
    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    juce::Random random (5);

    for (const auto rate : { 96000.0, 48000.0, 192000.0, 44100.0 })
    {
        auto noise = makeNoise (2048, random);
        processInBlocks (*instance, noise, 512);

        instance->prepareToPlay (rate, 512);
        checkImpulseResponse (*instance, rate, 512, "after a change to " + juce::String (rate) + " Hz");
    }
}

TEST_P (HostCheck, PrepareTwiceInARowChangesNothing)
{
    auto instance = host.createPrepared (48000.0, 256);
    ASSERT_NE (instance, nullptr) << host.problem;
    instance->prepareToPlay (48000.0, 256);
    checkImpulseResponse (*instance, 48000.0, 256, "prepared twice");
}

TEST_P (HostCheck, BlocksLargerThanAnnouncedAreProcessed)
{
    // JUCE's VST3 wrapper (7.0.5 and 8.0.6) copies the input into a scratch buffer of the
    // announced size (ClientBufferMapperData in juce_VST3Common.h), so a larger block overruns the
    // heap inside the plug-in before our code sees it. VST3 forbids such blocks (maxSamplesPerBlock); LV2 forbids
    // them too (the plug-in requires boundedBlockLength), but JUCE's LV2 wrapper resizes its buffer.
    if (GetParam() == Format::vst3)
        GTEST_SKIP() << "the VST3 wrapper of JUCE 7.0.5 and 8.0.6 cannot take blocks larger than maxSamplesPerBlock";

    auto instance = host.createPrepared (44100.0, 64);
    ASSERT_NE (instance, nullptr) << host.problem;

    juce::Random random (11);
    auto noise = makeNoise (4096 * 3, random);
    processInBlocks (*instance, noise, 4096);
    EXPECT_EQ (firstBadSample (noise), -1);

    auto fresh = host.createPrepared (44100.0, 64);
    ASSERT_NE (fresh, nullptr) << host.problem;
    checkImpulseResponse (*fresh, 44100.0, 4096, "blocks of 4096");
}

TEST_P (HostCheck, ParameterChangesFromAnotherThreadWhileTheEditorShows)
{
    auto instance = host.createPrepared (44100.0, 256);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_TRUE (windowManagerAtoms) << "no X display";
    const auto parameters = findParameters (*instance, GetParam());
    ASSERT_TRUE (allFound (parameters));

    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    juce::Component window;
    window.setSize (editor->getWidth(), editor->getHeight());
    window.addAndMakeVisible (*editor);
    window.addToDesktop (0);
    window.setVisible (true);

    std::atomic<bool> running { true };
    std::atomic<int> badBlocks { 0 };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
                       {
                           juce::Random random (13);
                           juce::MidiBuffer midi;
                           auto block = makeNoise (256, random);

                           while (running)
                           {
                               for (int channel = 0; channel < 2; ++channel)
                                   for (int i = 0; i < 256; ++i)
                                       block.setSample (channel, i, random.nextFloat() - 0.5f);

                               instance->processBlock (block, midi);

                               if (firstBadSample (block) >= 0)
                                   ++badBlocks;

                               ++blocks;
                           } });

    std::thread automation ([&]
                            {
                                juce::Random random (17);

                                while (running)
                                {
                                    for (auto* parameter : parameters)
                                        parameter->setValueNotifyingHost (random.nextFloat());

                                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                                } });

    runMessageLoopFor (1500);
    running = false;
    audio.join();
    automation.join();

    window.removeChildComponent (editor.get());
    editor.reset();
    runMessageLoopFor (50);

    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (badBlocks.load(), 0);
}

/** An editor of the instance in a window of its own at the screen's top-left corner. */
struct ShownEditor
{
    explicit ShownEditor (juce::AudioPluginInstance& instance, float hostScale = 1.0f) :
        editor (instance.createEditorIfNeeded())
    {
        if (editor == nullptr)
            return;

        editor->setScaleFactor (hostScale);
        window.setSize (editor->getWidth(), editor->getHeight());
        window.addAndMakeVisible (*editor);
        window.addToDesktop (0);
        window.setVisible (true);
        runMessageLoopFor (300);
    }

    ~ShownEditor()
    {
        if (editor != nullptr)
            window.removeChildComponent (editor.get());

        editor.reset();
        runMessageLoopFor (100);
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Component window;
};

TEST_P (HostCheck, EditorAtHostScaleTwoIsTwiceTheSize)
{
    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_TRUE (windowManagerAtoms) << "no X display";

    for (const auto scale : { 2.0f, 1.0f })
    {
        SCOPED_TRACE (scale);
        ShownEditor shown (*instance, scale);
        ASSERT_NE (shown.editor, nullptr);
        EXPECT_EQ (shown.editor->getWidth(), juce::roundToInt (680 * scale));
        EXPECT_EQ (shown.editor->getHeight(), juce::roundToInt (300 * scale));
    }

    // The user's zoom, as the editor's menu leaves it in the settings (the test program keeps
    // them under an XDG_CONFIG_HOME of its own), comes on top of the host's scale.
    const auto settings = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {})).getChildFile ("Tarvio/editor.conf");
    ASSERT_TRUE (juce::File::isAbsolutePath (settings.getFullPathName()));
    settings.getParentDirectory().createDirectory();
    ASSERT_TRUE (settings.replaceWithText ("zoom=1.5\n"));

    {
        ShownEditor shown (*instance, 2.0f);
        ASSERT_NE (shown.editor, nullptr);
        EXPECT_EQ (shown.editor->getWidth(), 2040);
        EXPECT_EQ (shown.editor->getHeight(), 900);
    }

    settings.deleteFile();
}

#if ! JUCE_WINDOWS
/** The X server's windows seen over a connection of our own, through libX11 loaded as the
    plug-ins load it: the windows a plug-in makes, whatever copy of JUCE made them.
*/
class XWindows
{
public:
    using Window = unsigned long;

    XWindows()
    {
        static auto* library = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            return;

        openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
        defaultRoot = reinterpret_cast<DefaultRoot> (dlsym (library, "XDefaultRootWindow"));
        queryTree = reinterpret_cast<QueryTree> (dlsym (library, "XQueryTree"));
        getGeometry = reinterpret_cast<GetGeometry> (dlsym (library, "XGetGeometry"));
        free = reinterpret_cast<Free> (dlsym (library, "XFree"));

        if (openDisplay != nullptr && closeDisplay != nullptr && defaultRoot != nullptr && queryTree != nullptr && getGeometry != nullptr && free != nullptr)
            display = openDisplay (nullptr);
    }

    ~XWindows()
    {
        if (display != nullptr)
            closeDisplay (display);
    }

    bool isOpen() const
    {
        return display != nullptr;
    }

    Window root() const
    {
        return defaultRoot (display);
    }

    std::vector<Window> childrenOf (Window window) const
    {
        Window rootWindow = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;

        if (queryTree (display, window, &rootWindow, &parent, &children, &count) == 0)
            return {};

        std::vector<Window> result (children, children + count);

        if (children != nullptr)
            free (children);

        return result;
    }

    juce::Rectangle<int> sizeOf (Window window) const
    {
        Window rootWindow = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;

        if (getGeometry (display, window, &rootWindow, &x, &y, &width, &height, &border, &depth) == 0)
            return {};

        return { (int) width, (int) height };
    }

    /** The sizes of the windows inside the windows inside `window` that hold no windows of their
        own: the plug-in's editor window, which JUCE's hosting embeds in a window of its own in the
        peer's, is one.
    */
    std::vector<juce::Rectangle<int>> embeddedLeafSizes (Window window) const
    {
        std::vector<juce::Rectangle<int>> sizes;
        std::vector<std::pair<Window, int>> toVisit { { window, 0 } };

        // An embedding is a few windows deep; the bound keeps a broken tree from running on.
        for (size_t visited = 0; ! toVisit.empty() && visited < 64; ++visited)
        {
            const auto [next, depth] = toVisit.back();
            toVisit.pop_back();
            const auto children = childrenOf (next);

            if (children.empty() && depth >= 2)
                sizes.push_back (sizeOf (next));

            for (const auto child : children)
                toVisit.emplace_back (child, depth + 1);
        }

        return sizes;
    }

private:
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*) (void*);
    using DefaultRoot = Window (*) (void*);
    using QueryTree = int (*) (void*, Window, Window*, Window*, Window**, unsigned int*);
    using GetGeometry = int (*) (void*, Window, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*, unsigned int*);
    using Free = int (*) (void*);

    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    DefaultRoot defaultRoot = nullptr;
    QueryTree queryTree = nullptr;
    GetGeometry getGeometry = nullptr;
    Free free = nullptr;
    void* display = nullptr;
};

TEST_P (HostCheck, TheHostResizesTheEditorAtItsRatioWithinItsLimits)
{
    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_TRUE (windowManagerAtoms) << "no X display";
    ShownEditor shown (*instance);
    ASSERT_NE (shown.editor, nullptr);
    auto& editor = *shown.editor;
    const XWindows windows;
    ASSERT_TRUE (windows.isOpen());

    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };

    // JUCE's VST3 hosting asks the plug-in's view whether it can be resized (canResize) and, as it
    // can, which size it takes of the one asked (checkSizeConstraint): the ratio 680 : 300, from
    // 680 × 300 to 2040 × 900, the height rounded up. Then it sets that size (onSize).
    const std::vector<Case> vst3Cases {
        { 1360, 600, 1360, 600 },
        { 1000, 1000, 1000, 442 },
        { 700, 800, 700, 309 },
        { 2000, 300, 680, 300 },
        { 5000, 5000, 2040, 900 },
        { 100, 100, 680, 300 },
    };

    // JUCE's LV2 hosting lets the user resize a UI that does not list ui:noUserResize, and hands
    // it any size (ui:resize): the editor then keeps its ratio inside, at the top left.
    const std::vector<Case> lv2Cases {
        { 1360, 600, 1360, 600 },
        { 1000, 1000, 1000, 1000 },
        { 700, 800, 700, 800 },
    };

    if (GetParam() == Format::lv2)
        EXPECT_TRUE (editor.isResizable());

    for (const auto& c : GetParam() == Format::vst3 ? vst3Cases : lv2Cases)
    {
        SCOPED_TRACE (std::to_string (c.askedWidth) + " x " + std::to_string (c.askedHeight));
        shown.window.setSize (c.askedWidth, c.askedHeight);
        editor.setSize (c.askedWidth, c.askedHeight);
        runMessageLoopFor (300);
        EXPECT_NEAR (editor.getWidth(), c.width, 1);
        EXPECT_NEAR (editor.getHeight(), c.height, 1);

        // The plug-in's own window follows the size the host settled on.
        const auto leaves = windows.embeddedLeafSizes ((XWindows::Window) (juce::pointer_sized_uint) shown.window.getPeer()->getNativeHandle());
        juce::StringArray found;

        for (const auto& leaf : leaves)
            found.add (juce::String (leaf.getWidth()) + " x " + juce::String (leaf.getHeight()));

        EXPECT_TRUE (std::find (leaves.begin(), leaves.end(), editor.getLocalBounds()) != leaves.end())
            << "the host's editor is " << editor.getWidth() << " x " << editor.getHeight() << ", the plug-in's windows " << found.joinIntoString (", ");
    }
}
#endif

/** Runs xdotool with the arguments and lets the messages it causes be delivered meanwhile. */
bool xdotool (const juce::StringArray& arguments)
{
    juce::ChildProcess process;
    juce::StringArray command ("xdotool");
    command.addArray (arguments);

    if (! process.start (command, 0))
        return false;

    while (process.isRunning())
        runMessageLoopFor (20);

    runMessageLoopFor (200);
    return process.getExitCode() == 0;
}

TEST_P (HostCheck, KeysAndDoubleClickReachTheHostAsOneGestureEach)
{
    // JUCE's LV2 wrapper (7.0.5 and 8.0.6) sends no ui:touch (its gestures stop at the wrapper) and reports the
    // editor's values as patch:Set from run(), which its LV2 host applies without telling listeners.
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "the LV2 wrapper and host of JUCE 7.0.5 and 8.0.6 carry no gestures";

    if (juce::ChildProcess probe; ! probe.start ("xdotool version", 0) || ! probe.waitForProcessToFinish (5000) || probe.getExitCode() != 0)
        GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";

    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_TRUE (windowManagerAtoms) << "no X display";
    const auto parameters = findParameters (*instance, GetParam());
    ASSERT_TRUE (allFound (parameters));
    auto& roomSize = *parameters[0];

    ShownEditor shown (*instance);
    ASSERT_NE (shown.editor, nullptr);

    // The room-size dial's centre: its knob is at x 38, y 84, 120 x 142, the dial the top 124.
    ASSERT_TRUE (xdotool ({ "mousemove", "98", "146", "click", "1" }));

    struct Step
    {
        juce::StringArray keys;
        float expected;
    };

    const Step steps[] {
        { { "Up" }, 0.51f },
        { { "shift+Up" }, 0.511f },
        { { "Prior" }, 0.611f },
        { { "Left" }, 0.601f },
        { { "End" }, 1.0f },
        { { "Home" }, 0.0f },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.keys.joinIntoString (" "));
        ParameterGestureLog log (roomSize);
        juce::StringArray arguments ("key");
        arguments.addArray (step.keys);
        ASSERT_TRUE (xdotool (arguments));
        EXPECT_NEAR (roomSize.getValue(), step.expected, 1.0e-5f);
        EXPECT_EQ (log.events, "[v]");
    }

    ParameterGestureLog log (roomSize);
    ASSERT_TRUE (xdotool ({ "click", "--repeat", "2", "--delay", "80", "1" }));
    EXPECT_NEAR (roomSize.getValue(), 0.5f, 1.0e-6f);
    EXPECT_EQ (log.events, "[][][v]");
}

#if ! JUCE_WINDOWS
TEST_P (HostCheck, TheZoomMenuIsDrawnAtTheHostScale)
{
    if (juce::ChildProcess probe; ! probe.start ("xdotool version", 0) || ! probe.waitForProcessToFinish (5000) || probe.getExitCode() != 0)
        GTEST_SKIP() << "xdotool is missing (scripts/install-deps.sh installs it)";

    auto instance = host.createPrepared (44100.0, 512);
    ASSERT_NE (instance, nullptr) << host.problem;
    ASSERT_TRUE (windowManagerAtoms) << "no X display";
    const XWindows windows;
    ASSERT_TRUE (windows.isOpen());

    // The menu a right-click on the editor's background opens: the plug-in's copy of JUCE shows
    // it in a window of its own on the screen, the largest one new there.
    const auto menuAt = [&] (float scale)
    {
        juce::Rectangle<int> menu;
        ShownEditor shown (*instance, scale);

        if (shown.editor == nullptr)
            return menu;

        // The plug-in's window takes the host's scale a moment after the host's editor does.
        const auto peerWindow = (XWindows::Window) (juce::pointer_sized_uint) shown.window.getPeer()->getNativeHandle();
        const auto scaled = juce::Rectangle<int> (juce::roundToInt (680.0f * scale), juce::roundToInt (300.0f * scale));

        for (int wait = 0; wait < 100; ++wait)
        {
            if (const auto leaves = windows.embeddedLeafSizes (peerWindow); std::find (leaves.begin(), leaves.end(), scaled) != leaves.end())
                break;

            runMessageLoopFor (50);
        }

        const auto before = windows.childrenOf (windows.root());
        const auto x = juce::String (juce::roundToInt (600.0f * scale));
        const auto y = juce::String (juce::roundToInt (40.0f * scale));

        // The button is held while the menu is looked for: released at once, over the menu that
        // opens under the pointer, it could choose an item. The plug-in's copy of JUCE shows the
        // menu when the host's loop next hands it the event; JUCE's LV2 hosting now and then
        // hands on none at a scale of 2, so a second and a third press are tried.
        for (int attempt = 0; attempt < 3 && menu.isEmpty(); ++attempt)
        {
            if (! xdotool ({ "mousemove", x, y, "mousedown", "3" }))
                return menu;

            for (int wait = 0; wait < 40 && menu.isEmpty(); ++wait)
            {
                runMessageLoopFor (50);

                for (const auto window : windows.childrenOf (windows.root()))
                    if (std::find (before.begin(), before.end(), window) == before.end())
                        if (const auto size = windows.sizeOf (window); size.getWidth() * size.getHeight() > menu.getWidth() * menu.getHeight())
                            menu = size;
            }

            // Released and clicked on the background, away from the menu, which closes it.
            xdotool ({ "mousemove", "20", "5", "mouseup", "3", "click", "1" });
        }

        return menu;
    };

    const auto atOne = menuAt (1.0f);
    const auto atTwo = menuAt (2.0f);
    ASSERT_FALSE (atOne.isEmpty());
    EXPECT_NEAR (atTwo.getWidth(), 2 * atOne.getWidth(), 2) << atOne.toString() << " and " << atTwo.toString();
    EXPECT_NEAR (atTwo.getHeight(), 2 * atOne.getHeight(), 2) << atOne.toString() << " and " << atTwo.toString();
}
#endif

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostCheck,
                          ::testing::ValuesIn (hostedFormats),
                          [] (const ::testing::TestParamInfo<Format>& info)
                          { return formatName (info.param).toStdString(); });
} // namespace
