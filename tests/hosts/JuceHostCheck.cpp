// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built VST3 and LV2 bundles through JUCE's own plug-in hosting and drives them the way
// hosts do: the description, the parameters, an impulse, parameters moving at every rate and block
// size, the saved state, the editor, and the habits hosts are known for.

#include <gtest/gtest.h>

#include "../TestPlatform.h"
#include "HostedTarvio.h"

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
*/
void checkImpulseResponse (juce::AudioPluginInstance& instance, double rate, int blockSize, const juce::String& context)
{
    constexpr int impulseAt = 100;
    const auto delay = juce::roundToInt (0.020 * rate);
    const auto numSamples = impulseAt + delay + juce::roundToInt (0.25 * rate);

    juce::AudioBuffer<float> buffer (2, numSamples);
    buffer.clear();

    for (int channel = 0; channel < 2; ++channel)
        buffer.setSample (channel, impulseAt, 1.0f);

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

INSTANTIATE_TEST_SUITE_P (Formats,
                          HostCheck,
                          ::testing::ValuesIn (hostedFormats),
                          [] (const ::testing::TestParamInfo<Format>& info)
                          { return formatName (info.param).toStdString(); });
} // namespace
