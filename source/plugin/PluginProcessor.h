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

    /** The dry input, a mono one on both sides as the chain has it. Bypass fades in and out over
        the same time as a change of the mix, the reverb does not run while bypassed, and when
        bypass ends the chain starts from silence: nothing from before is heard again. */
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using AudioProcessor::processBlockBypassed;

    /** Empties the reverb, the pre-delay line and every fade: the next block starts from silence. */
    void reset() override;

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

    /** Chooses the reverb's damping filter: the framework's (false, the default), or one that
        sounds the same at every sample rate (true). A setting of this instance, saved with the
        state, not a parameter: hosts neither see nor automate it. Any thread may call it; the
        audio thread takes it at its next block.
    */
    void setRateIndependentDamping (bool shouldBeRateIndependent) noexcept;
    bool rateIndependentDamping() const noexcept;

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

    /** processBlock and processBlockBypassed: splits blocks larger than the working buffers into
        pieces that fit them. */
    void processBlocks (juce::AudioBuffer<float>& buffer, bool bypassed);

    /** The chain on a block no longer than the working buffers, with the bypass fade. */
    void processPiece (juce::AudioBuffer<float>& buffer, int numChannels, bool bypassed);

    /** The chain on a block no longer than the working buffers, as if never bypassed. */
    void runChain (juce::AudioBuffer<float>& buffer, int numChannels);

    /** Empties the reverb and the pre-delay ring, and lets every fade start afresh. */
    void clearHistory();

    /** Empties the reverb and the pre-delay ring, and lets the chain's own fades start afresh;
        the bypass fade goes on. */
    void clearChain();

    FastReverb reverb;

    juce::AudioBuffer<float> preDelayBuffer;
    int preDelayWriteCount = 0;
    int preDelaySamples = 0;

    // Changes of the pre-delay and the mix fade in over a fixed time instead of stepping.
    PreDelayLine::Crossfade preDelayFade;
    SignalChain::MixRamp mixRamp;

    // The working copy that becomes the wet signal, and the dry input kept while bypass fades;
    // sized for `pieceSamples` (the announced block size, once prepared), so that no block
    // allocates: a longer one is processed in pieces of that length.
    juce::AudioBuffer<float> wetBuffer;
    juce::AudioBuffer<float> bypassDryBuffer;
    int pieceSamples = 0;

    // The rate of the last prepareToPlay (0 before the first): what the ring and the reverb were
    // made for, whatever a host has set since.
    double preparedRate = 0.0;

    // How far the output has faded to the dry input: 0 processing, 1 bypassed. Once bypass has
    // faded in fully the chain stops, and it starts from silence when bypass ends.
    SignalChain::MixRamp bypassRamp;
    bool chainStopped = false;

    // The reverb's input after bypass: rising from silence, so that the reverb, started afresh,
    // meets no step in a sound that goes on.
    SignalChain::MixRamp wetInputRamp { 1.0f, 1.0f, 0, 0, true };

    // Written and read by the thread that restores states, the message thread in every host.
    bool lastStateAccepted = false;

    std::atomic<bool> rateIndependentDampingChosen { false };

    // Looked up once here, so that the audio thread never searches the parameter state by name.
    std::atomic<float>& roomSizeValue;
    std::atomic<float>& dampingValue;
    std::atomic<float>& widthValue;
    std::atomic<float>& mixValue;
    std::atomic<float>& predelayValue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvioAudioProcessor)
};
