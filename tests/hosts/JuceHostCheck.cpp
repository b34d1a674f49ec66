// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting and drives them the way
// hosts do: the description, the parameters, an impulse, parameters moving at every rate and block
// size, the saved state, the editor, and the habits hosts are known for.

#include <gtest/gtest.h>

#include "../ParameterGestureLog.h"
#include "../TestPlatform.h"
#include "HostedTarvio.h"
#include "../HostileStates.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdlib>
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
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_FALSE (d.isInstrument);

    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (d.category, "Fx|Reverb");
        EXPECT_EQ (d.version, "1.0.0");
    }
    else
    {
        // The label of lv2:ReverbPlugin, which the build adds to JUCE's description.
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

    const auto text = hostState.toString();
    const auto key = text.indexOf ("StateString>");
    const auto open = key < 0 ? -1 : text.indexOfChar (key, '"');
    const auto close = open < 0 ? -1 : text.indexOfChar (open + 1, '"');

    if (close < 0)
        return {};

    const auto edited = text.substring (0, open + 1) + pluginState.toBase64Encoding() + text.substring (close);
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
    const auto mixTo12 = hostStateWith (*instance, GetParam(), blockOf (hostile_states::wrap (R"(<PARAMETERS><PARAM id="mix" value="12"/></PARAMETERS>)")));
    ASSERT_GT (mixTo12.getSize(), 0u) << "the host's state has no part of the plug-in's";
    restoreAndRun (mixTo12);
    EXPECT_NEAR (parameters[3]->getValue(), 0.12f, 1.0e-4f);

    struct Case
    {
        std::string name;
        std::string pluginState;
    };

    std::vector<Case> cases;

    // At the largest size a state may have, above it, and at 1 MiB.
    for (const auto size : { (size_t) 4 * 1024, (size_t) 280 * 1024, (size_t) 1024 * 1024 })
        for (const auto& shape : hostile_states::shapes())
            cases.push_back ({ std::string (shape.name) + " at " + std::to_string (size) + " bytes", shape.make (size) });

    // JUCE's VST3 wrapper looks for a trailer of its own at the end of a state: a size, then
    // "JUCEPrivateData". One that claims more bytes than the state holds must not be believed.
    // (The state before it names no parameter of ours.)
    for (const auto claimed : { 0x7fffffffull, 0xffffffff00001000ull, ~0ull })
    {
        auto state = hostile_states::wrap (R"(<PARAMETERS><PARAM id="gain" value="12"/></PARAMETERS>)");

        for (int byte = 0; byte < 8; ++byte)
            state.push_back ((char) ((claimed >> (8 * byte)) & 0xff));

        cases.push_back ({ "a private-data trailer claiming " + std::to_string (claimed) + " bytes", state + "JUCEPrivateData" });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (size_t row = 0; row < parameters.size(); ++row)
            parameters[row]->setValueNotifyingHost (settings[row]);

        block.clear();
        instance->processBlock (block, midi);
        runMessageLoopFor (20);

        restoreAndRun (hostStateWith (*instance, GetParam(), blockOf (c.pluginState)));

        for (size_t row = 0; row < parameters.size(); ++row)
            EXPECT_NEAR (parameters[row]->getValue(), settings[row], 1.0e-4f) << parameterRows[row].id;

        juce::Random random (3);
        auto noise = makeNoise (512, random);
        instance->processBlock (noise, midi);
        EXPECT_EQ (firstBadSample (noise), -1);
    }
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
    // JUCE 7.0.5's VST3 wrapper copies the input into a scratch buffer of the announced size
    // (ClientBufferMapperData in juce_VST3Common.h), so a larger block overruns the heap inside the
    // plug-in before our code sees it. VST3 forbids such blocks (maxSamplesPerBlock); LV2 forbids
    // them too (the plug-in requires boundedBlockLength), but JUCE's LV2 wrapper resizes its buffer.
    if (GetParam() == Format::vst3)
        GTEST_SKIP() << "the VST3 wrapper of JUCE 7.0.5 cannot take blocks larger than maxSamplesPerBlock";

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
    // JUCE 7.0.5's LV2 wrapper sends no ui:touch (its gestures stop at the wrapper) and reports the
    // editor's values as patch:Set from run(), which its LV2 host applies without telling listeners.
    if (GetParam() == Format::lv2)
        GTEST_SKIP() << "JUCE 7.0.5's LV2 wrapper and host carry no gestures";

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

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostCheck,
                          ::testing::ValuesIn (hostedFormats),
                          [] (const ::testing::TestParamInfo<Format>& info)
                          { return formatName (info.param).toStdString(); });
} // namespace
