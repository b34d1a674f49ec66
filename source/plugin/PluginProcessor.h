// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "dsp/FastReverb.h"
#include "dsp/PreDelayLine.h"
#include "dsp/SignalChain.h"

/** The Tarvio reverb: a pre-delayed copy of the input, run fully wet through a reverb that
    gives the framework's reverb bit for bit, and blended back into the dry signal.
*/
class TarvioAudioProcessor final : public juce::AudioProcessor
{
public:
    TarvioAudioProcessor();
    ~TarvioAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    /** Defined beside the editor it makes (editor/PluginEditor.cpp): the processor's own code
        includes nothing of the editor. */
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** Whether the last block given to setStateInformation was restored; false before the first. */
    bool lastStateWasAccepted() const noexcept { return lastStateAccepted; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canApplyBusesLayout (const BusesLayout& layouts) const override;

    /** The five parameters, in the order hosts see them. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    /** The editor's undo history of the parameter state; before the state, which records into it. */
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState apvts;

private:
    /** Gives the reverb the current room size, damping and width, fully wet. */
    void updateReverbParameters();

    FastReverb reverb;

    juce::AudioBuffer<float> preDelayBuffer;
    int preDelayWriteCount = 0;
    int preDelaySamples = 0;

    // Changes of the pre-delay and the mix fade in over a fixed time instead of stepping.
    PreDelayLine::Crossfade preDelayFade;
    SignalChain::MixRamp mixRamp;

    // The working copy that becomes the wet signal; sized in prepareToPlay so that blocks up to
    // the announced size reuse its memory.
    juce::AudioBuffer<float> wetBuffer;

    // Written and read by the thread that restores states, the message thread in every host.
    bool lastStateAccepted = false;

    // Looked up once here, so that the audio thread never searches the parameter state by name.
    std::atomic<float>& roomSizeValue;
    std::atomic<float>& dampingValue;
    std::atomic<float>& widthValue;
    std::atomic<float>& mixValue;
    std::atomic<float>& predelayValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvioAudioProcessor)
};
