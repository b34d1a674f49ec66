// SPDX-License-Identifier: GPL-3.0-or-later
// What hosts do that a plug-in must live with, on the processor itself: the rate changing without
// releaseResources, prepareToPlay twice, blocks larger than announced, an editor open or not, and
// knobs, automation and state saves running on other threads than the audio.

#include <gtest/gtest.h>

#include "ReferenceChain.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <array>
#include <atomic>
#include <thread>

using namespace testing_helpers;

namespace
{

/** Drives the processor and an independent model of it with the same calls, block by block. */
struct Pair
{
    TarvioAudioProcessor processor;
    ReferenceChain reference;
    ReferenceChain::Settings settings;

    void prepare (double rate, int blockSize)
    {
        processor.setRateAndBufferSizeDetails (rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        reference.prepare (rate, settings);
    }

    /** Runs `input` through both in blocks of `blockSize`; returns the largest difference. */
    float process (const juce::AudioBuffer<float>& input, int blockSize)
    {
        auto out = input;
        auto expected = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, length);
            juce::AudioBuffer<float> expectedBlock (expected.getArrayOfWritePointers(), 2, start, length);
            processor.processBlock (block, midi);
            reference.process (expectedBlock, settings, 2);
        }

        lastOutput = out;
        float largest = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                largest = juce::jmax (largest, std::abs (out.getSample (channel, i) - expected.getSample (channel, i)));

        return largest;
    }

    juce::AudioBuffer<float> lastOutput;
};

constexpr int impulseAt = 100;

juce::AudioBuffer<float> impulseFor (double rate)
{
    return makeImpulse (2, impulseAt + juce::roundToInt (0.3 * rate), impulseAt);
}

/** 0.7 on the impulse and exact silence around it until the default pre-delay has passed. */
void checkDefaultImpulseShape (const juce::AudioBuffer<float>& out, double rate)
{
    const auto delay = juce::roundToInt (0.020 * rate);

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i <= impulseAt + delay; ++i)
        {
            if (i == impulseAt)
                EXPECT_NEAR (out.getSample (channel, i), 0.7f, 1.0e-6f);
            else
                ASSERT_EQ (out.getSample (channel, i), 0.0f) << "sample " << i << " at " << rate << " Hz";
        }
    }
}

/** Every slider inside a component, depth first. */
void collectSliders (juce::Component& component, std::vector<juce::Slider*>& sliders)
{
    if (auto* slider = dynamic_cast<juce::Slider*> (&component))
        sliders.push_back (slider);

    for (auto* child : component.getChildren())
        collectSliders (*child, sliders);
}
} // namespace

TEST (HostHabits, RateChangesWithoutReleaseResourcesKeepThePreDelayExact)
{
    Pair pair;
    pair.prepare (44100.0, 512);

    // Each rate follows another without releaseResources, with sound left in the reverb.
    for (const auto rate : { 96000.0, 48000.0, 192000.0, 22050.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        pair.process (makeNoise (2, 3000, 1), 512);
        pair.prepare (rate, 512);

        EXPECT_LT (pair.process (impulseFor (rate), 512), 1.0e-5f);
        checkDefaultImpulseShape (pair.lastOutput, rate);
    }
}

TEST (HostHabits, RatesNoDeviceHasPassTheInputThrough)
{
    const double rates[] { -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           1.0, 999.0, 1000001.0, 1536000.0, 1.0e12 };

    for (const auto rate : rates)
    {
        SCOPED_TRACE (rate);
        TarvioAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (rate, 512);
        processor.prepareToPlay (rate, 512);

        const auto input = makeNoise (2, 2048, 4);
        auto output = input;
        processInBlocks (processor, output, { 512 });

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < input.getNumSamples(); ++i)
                ASSERT_EQ (output.getSample (channel, i), input.getSample (channel, i)) << "channel " << channel << ", sample " << i;

        // A usable rate afterwards brings the whole chain back.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        auto impulse = impulseFor (48000.0);
        processInBlocks (processor, impulse, { 512 });
        checkDefaultImpulseShape (impulse, 48000.0);
    }
}

TEST (HostHabits, PrepareAtAnUnknownRateKeepsTheReverbAsItWas)
{
    // A host that does not know its rate yet may prepare at 0: the reverb keeps the rate it had
    // (the new processor's 44.1 kHz), and nothing it puts out is broken.
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (0.0, 512);
    processor.prepareToPlay (0.0, 512);
    auto noise = makeNoise (2, 8192, 6);
    processInBlocks (processor, noise, { 512 });
    EXPECT_TRUE (allFiniteAndNormal (noise));
}

TEST (HostHabits, LowestAndHighestRatesRunTheWholeChain)
{
    for (const auto rate : { 1000.0, 768000.0, 1000000.0 })
    {
        SCOPED_TRACE (rate);
        Pair pair;
        pair.prepare (rate, 512);
        EXPECT_LT (pair.process (impulseFor (rate), 512), 1.0e-5f);
        checkDefaultImpulseShape (pair.lastOutput, rate);
    }
}

TEST (HostHabits, NaNFromAHostActsAsTheBottomOfTheRange)
{
    const char* const ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

    for (int which = 0; which < 5; ++which)
    {
        SCOPED_TRACE (ids[which]);
        Pair pair;
        pair.settings = { 0.7f, 0.3f, 0.9f, 45.0f, 20.0f };
        float* fields[] { &pair.settings.roomSize, &pair.settings.damping, &pair.settings.width, &pair.settings.mix, &pair.settings.predelayMs };

        for (int i = 0; i < 5; ++i)
            setParameter (pair.processor, ids[i], *fields[i]);

        // The host's path: a normalised value, which no range clamps when it is NaN.
        pair.processor.apvts.getParameter (ids[which])->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        ASSERT_TRUE (std::isnan (parameterValue (pair.processor, ids[which])));
        *fields[which] = 0.0f;

        pair.prepare (48000.0, 512);
        EXPECT_LT (pair.process (makeNoise (2, 8192, which), 512), 1.0e-5f);
        EXPECT_TRUE (allFiniteAndNormal (pair.lastOutput));
    }
}

TEST (HostHabits, PrepareTwiceInARowChangesNothing)
{
    struct Case
    {
        const char* name;
        bool soundBefore;
    };

    const Case cases[] { { "fresh", false }, { "after sound", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Pair pair;
        pair.prepare (48000.0, 256);

        if (c.soundBefore)
            pair.process (makeNoise (2, 5000, 2), 256);

        pair.prepare (48000.0, 256);
        pair.prepare (48000.0, 256);

        EXPECT_LT (pair.process (impulseFor (48000.0), 256), 1.0e-5f);
        checkDefaultImpulseShape (pair.lastOutput, 48000.0);
    }
}

TEST (HostHabits, BlocksLargerThanAnnouncedGiveTheSameSound)
{
    struct Case
    {
        int announced;
        int blockSize;
    };

    const Case cases[] { { 64, 4096 }, { 1, 512 }, { 512, 8192 }, { 0, 1000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.announced) + " announced, blocks of " + juce::String (c.blockSize));
        Pair pair;
        pair.prepare (44100.0, c.announced);

        EXPECT_LT (pair.process (impulseFor (44100.0), c.blockSize), 1.0e-5f);
        checkDefaultImpulseShape (pair.lastOutput, 44100.0);
        EXPECT_TRUE (allFiniteAndNormal (pair.lastOutput));
    }
}

TEST (HostHabits, AnOpenEditorChangesNotOneSample)
{
    const auto input = makeNoise (2, 20000, 3);
    std::vector<juce::AudioBuffer<float>> outputs;

    for (const bool withEditor : { false, true })
    {
        TarvioAudioProcessor processor;
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);

        std::unique_ptr<juce::AudioProcessorEditor> editor;

        if (withEditor)
        {
            editor = showEditor (processor);
            ASSERT_NE (editor, nullptr) << "no X display";
            runMessageLoopFor (50);
        }

        auto out = input;
        juce::MidiBuffer midi;

        for (int start = 0; start < out.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, start, juce::jmin (512, out.getNumSamples() - start));
            processor.processBlock (block, midi);

            if (withEditor)
                runMessageLoopFor (1);
        }

        outputs.push_back (out);
    }

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (outputs[0].getSample (channel, i), outputs[1].getSample (channel, i)) << "sample " << i;
}

// The audio thread runs while the message thread turns the editor's knobs, another thread automates
// every parameter and a third saves and restores the state. Nothing may crash or go non-finite,
// and the last values set are the ones the audio uses. Built with -fsanitize=thread, this is the
// program's race check.
TEST (HostHabits, AudioRunsWhileKnobsAutomationAndStateMoveOnOtherThreads)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);

    auto editor = showEditor (processor);
    ASSERT_NE (editor, nullptr) << "no X display";

    std::vector<juce::Slider*> sliders;
    collectSliders (*editor, sliders);
    ASSERT_EQ (sliders.size(), 5u);

    juce::MemoryBlock savedState;
    processor.getStateInformation (savedState);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<int> badBlocks { 0 };
    std::atomic<int> restores { 0 };

    std::thread audio ([&]
                       {
                           auto noise = makeNoise (2, 256, 4);
                           juce::AudioBuffer<float> block (2, 256);
                           juce::MidiBuffer midi;

                           while (running)
                           {
                               block.makeCopyOf (noise, true);
                               processor.processBlock (block, midi);

                               if (! allFiniteAndNormal (block))
                                   ++badBlocks;

                               ++blocks;
                           } });

    std::thread automation ([&]
                            {
                                juce::Random random (5);
                                const char* ids[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

                                while (running)
                                {
                                    for (const auto* id : ids)
                                        processor.apvts.getParameter (id)->setValueNotifyingHost (random.nextFloat());

                                    std::this_thread::yield();
                                } });

    std::thread state ([&]
                       {
                           while (running)
                           {
                               juce::MemoryBlock block;
                               processor.getStateInformation (block);
                               processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
                               ++restores;
                               std::this_thread::sleep_for (std::chrono::milliseconds (2));
                           } });

    juce::Random random (6);

    for (int round = 0; round < 200; ++round)
    {
        auto* slider = sliders[(size_t) round % sliders.size()];
        slider->setValue (slider->getMinimum() + random.nextDouble() * (slider->getMaximum() - slider->getMinimum()), juce::sendNotificationSync);
        runMessageLoopFor (2);
    }

    running = false;
    audio.join();
    automation.join();
    state.join();
    runMessageLoopFor (20);

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (restores.load(), 0);
    EXPECT_EQ (badBlocks.load(), 0);

    // The audio takes the values set last: mix 50 halves the impulse, pre-delay 10 ms keeps the wet
    // part silent for 441 samples.
    setParameter (processor, ParamIDs::mix, 50.0f);
    setParameter (processor, ParamIDs::predelay, 10.0f);
    runMessageLoopFor (20);
    processor.prepareToPlay (44100.0, 256);

    auto impulse = makeImpulse (2, 2048, impulseAt);
    processInBlocks (processor, impulse, { 256 });

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_NEAR (impulse.getSample (channel, impulseAt), 0.5f, 1.0e-6f);

        for (int i = impulseAt + 1; i <= impulseAt + 441; ++i)
            ASSERT_EQ (impulse.getSample (channel, i), 0.0f) << "sample " << i;
    }

    editor.reset();
}

// A host learns values from the parameter changes a plug-in announces. The LV2 wrapper sends only
// those, so an LV2 instance announces every value when it is prepared (the wrapper prepares it
// once, when instantiated) and after every state restore. Any other format announces nothing a
// user did not do: a VST3 host would record each announcement as an edit.
TEST (HostHabits, OnlyTheLv2IsToldEveryValueWithoutAChange)
{
    struct Counter final : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            ++changes[(size_t) index];
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
        {
        }

        std::array<int, 5> changes {};
    };

    using Wrapper = juce::AudioProcessor::WrapperType;

    for (const auto wrapper : { Wrapper::wrapperType_LV2, Wrapper::wrapperType_VST3, Wrapper::wrapperType_Standalone, Wrapper::wrapperType_Undefined })
    {
        juce::AudioProcessor::setTypeOfNextNewPlugin (wrapper);
        TarvioAudioProcessor processor;
        juce::AudioProcessor::setTypeOfNextNewPlugin (Wrapper::wrapperType_Undefined);
        ASSERT_EQ (processor.wrapperType, wrapper);

        juce::MemoryBlock unchanged;
        processor.getStateInformation (unchanged);

        Counter counter;
        processor.addListener (&counter);
        const auto told = wrapper == Wrapper::wrapperType_LV2 ? 1 : 0;

        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        EXPECT_EQ (counter.changes, (std::array<int, 5> { told, told, told, told, told })) << "prepared, wrapper " << (int) wrapper;

        processor.setStateInformation (unchanged.getData(), (int) unchanged.getSize());
        EXPECT_EQ (counter.changes, (std::array<int, 5> { 2 * told, 2 * told, 2 * told, 2 * told, 2 * told })) << "restored, wrapper " << (int) wrapper;

        processor.removeListener (&counter);
    }
}
