// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/PluginProcessor.h"

#include "VersionCompat.h"
#include "dsp/PreDelayLine.h"
#include "dsp/SignalChain.h"
#include "state/Parameters.h"
#include "state/StateRestore.h"

namespace
{
// Any main bus of up to two channels passes, on either side; the channel types do not matter.
bool isSupportedLayout (const juce::AudioProcessor::BusesLayout& layouts)
{
    if (layouts.getMainInputChannelSet().size() > 2)
        return false;

    return layouts.getMainOutputChannelSet().size() <= 2;
}

/** Tells an LV2 host every parameter's current value.

    The framework's LV2 wrapper sends a host a value (as a patch:Set message, from the next
    block) only when the parameter tells its listeners about it, which it does on a change; a
    host that is never told shows none. Announced where the host expects to learn them all: when
    the plug-in is instantiated (the wrapper prepares it then, and only then) and after a state
    restore. Other formats learn the values their own way and are told nothing here, so a host
    sees no edit that its user did not make. Never called on the audio thread.
*/
void announceValuesToLv2Host (juce::AudioProcessor& processor)
{
    if (processor.wrapperType != juce::AudioProcessor::wrapperType_LV2)
        return;

    for (auto* parameter : processor.getParameters())
        parameter->sendValueChangedMessageToListeners (parameter->getValue());
}

// The damping filter chosen, as an attribute of the saved state's root. A state without it, or
// with a value this version does not know, restores the framework's filter.
const juce::Identifier dampingModeAttribute { StateRestore::dampingModeAttribute };
const char* const classicDamping = "classic";
const char* const rateIndependentDampingMode = "rateIndependent";

std::atomic<float>& rawValue (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* value = state.getRawParameterValue (id);
    jassert (value != nullptr);
    return *value;
}
} // namespace

TarvioAudioProcessor::TarvioAudioProcessor() :
    AudioProcessor (BusesProperties()
                        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                        .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
    apvts (*this, &undoManager, parameterStateType, createParameterLayout()),
    roomSizeValue (rawValue (apvts, ParamIDs::roomSize)),
    dampingValue (rawValue (apvts, ParamIDs::damping)),
    widthValue (rawValue (apvts, ParamIDs::width)),
    mixValue (rawValue (apvts, ParamIDs::mix)),
    predelayValue (rawValue (apvts, ParamIDs::predelay))
{
    // Room for blocks that come before any prepareToPlay, so that even those allocate nothing.
    pieceSamples = 512;
    wetBuffer.setSize (2, pieceSamples);
    bypassDryBuffer.setSize (2, pieceSamples);
}

TarvioAudioProcessor::~TarvioAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TarvioAudioProcessor::createParameterLayout()
{
    using Attributes = juce::AudioParameterFloatAttributes;

    struct Row
    {
        const char* id;
        const char* name;
        float end;
        float interval;
        float defaultValue;
        const char* label;
        bool showsPercent;
    };

    static constexpr Row rows[] {
        { ParamIDs::roomSize, "Tamano", 1.0f, 0.0f, 0.5f, "%", true },
        { ParamIDs::damping, "Amortiguacion", 1.0f, 0.0f, 0.4f, "%", true },
        { ParamIDs::width, "Ancho", 1.0f, 0.0f, 0.8f, "%", true },
        { ParamIDs::mix, "Mix", 100.0f, 0.0f, 30.0f, "%", false },
        { ParamIDs::predelay, "Pre-delay", 250.0f, 1.0f, 20.0f, "ms", false },
    };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : rows)
    {
        auto attributes = Attributes().withLabel (row.label);

        // Fractions are shown as percentages, so typed text is read back as one.
        if (row.showsPercent)
            attributes = attributes.withStringFromValueFunction (percentText)
                             .withValueFromStringFunction (percentValue);
        else
            attributes = attributes.withStringFromValueFunction (wholeNumberText);

        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { row.id },
                                                                 row.name,
                                                                 juce::NormalisableRange<float> (0.0f, row.end, row.interval, 1.0f),
                                                                 row.defaultValue,
                                                                 attributes));
    }

    return layout;
}

const juce::String TarvioAudioProcessor::getName() const
{
    return "Tarvio";
}

void TarvioAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    announceValuesToLv2Host (*this);
    preparedRate = sampleRate;

    // Nothing is sized for a rate no device has (a host that does not know its rate yet may
    // send 0); processBlock passes the input through until a usable rate comes.
    if (! SignalChain::isUsableRate (sampleRate))
        return;

    // The reverb starts at the chain's levels: prepared with its own defaults, it would glide
    // from them and let dry signal into the wet path for its first milliseconds.
    updateReverbParameters();

    reverb.setRateIndependentDamping (rateIndependentDampingChosen.load());

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) juce::jmax (0, samplesPerBlock);
    spec.numChannels = 2;
    reverb.prepare (spec);

    // Memory for the largest ring and working copies the announced blocks can need, so that
    // processBlock only ever re-sizes within it.
    PreDelayLine::reserve (preDelayBuffer, 2, sampleRate);

    if (samplesPerBlock > pieceSamples)
    {
        pieceSamples = samplesPerBlock;
        wetBuffer.setSize (2, pieceSamples, false, false, true);
        bypassDryBuffer.setSize (2, pieceSamples, false, false, true);
    }

    // After a restart there is nothing to fade from: the next block takes the settings at once.
    clearHistory();
}

void TarvioAudioProcessor::releaseResources()
{
}

void TarvioAudioProcessor::reset()
{
    clearHistory();
}

void TarvioAudioProcessor::clearHistory()
{
    clearChain();
    bypassRamp.settled = false;
}

void TarvioAudioProcessor::clearChain()
{
    reverb.reset();
    preDelayBuffer.clear();
    preDelayFade.settled = false;
    mixRamp.settled = false;
    chainStopped = false;
    wetInputRamp = { 1.0f, 1.0f, 0, 0, true };
}

void TarvioAudioProcessor::updateReverbParameters()
{
    FastReverb::Parameters parameters;
    parameters.roomSize = SignalChain::usableValue (roomSizeValue.load());
    parameters.damping = SignalChain::usableValue (dampingValue.load());
    parameters.width = SignalChain::usableValue (widthValue.load());
    parameters.wetLevel = 1.0f;
    parameters.dryLevel = 0.0f;
    parameters.freezeMode = 0.0f;
    reverb.setParameters (parameters);
}

void TarvioAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlocks (buffer, false);
}

void TarvioAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlocks (buffer, true);
}

void TarvioAudioProcessor::processBlocks (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples == 0 || numChannels == 0)
        return;

    // A mono input on a stereo output is a centred source: the dry signal and the reverb's
    // stereo path get it on both sides. An output channel with no input behind it may hold
    // anything: it must not reach the mix.
    SignalChain::fillChannelsWithoutInput (buffer, getTotalNumInputChannels(), numChannels);

    if (numSamples <= pieceSamples)
    {
        processPiece (buffer, numChannels, bypassed);
        return;
    }

    // A view of at most two channels refers to the host's memory without allocating.
    for (int start = 0; start < numSamples; start += pieceSamples)
    {
        juce::AudioBuffer<float> piece (buffer.getArrayOfWritePointers(), numChannels, start, juce::jmin (pieceSamples, numSamples - start));
        processPiece (piece, numChannels, bypassed);
    }
}

void TarvioAudioProcessor::processPiece (juce::AudioBuffer<float>& buffer, int numChannels, bool bypassed)
{
    // At a rate no device has, the input passes through untouched. An unknown rate (0, before
    // any prepareToPlay) runs the chain as a new processor has it: no pre-delay, and the reverb
    // as it was last prepared.
    const auto sampleRate = preparedRate;

    if (! compat::exactlyEqual (sampleRate, 0.0) && ! SignalChain::isUsableRate (sampleRate))
        return;

    bypassRamp.setTarget (bypassed ? 1.0f : 0.0f, SignalChain::changeFadeLength (sampleRate));

    if (bypassRamp.isAt (1.0f))
    {
        chainStopped = true;
        return;
    }

    if (chainStopped)
    {
        clearChain();
        wetInputRamp = { 0.0f, 1.0f, 0, SignalChain::changeFadeLength (sampleRate), true };
    }

    if (bypassRamp.isAt (0.0f))
    {
        runChain (buffer, numChannels);
        return;
    }

    // Fading between the chain and the dry input: out = (1 - b) * processed + b * dry.
    const auto numSamples = buffer.getNumSamples();
    bypassDryBuffer.setSize (numChannels, numSamples, false, false, true);

    for (int channel = 0; channel < numChannels; ++channel)
        bypassDryBuffer.copyFrom (channel, 0, buffer, channel, 0, numSamples);

    runChain (buffer, numChannels);
    SignalChain::mix (buffer, bypassDryBuffer, numChannels, bypassRamp);
}

void TarvioAudioProcessor::runChain (juce::AudioBuffer<float>& buffer, int numChannels)
{
    const auto sampleRate = preparedRate;
    const auto numSamples = buffer.getNumSamples();

    reverb.setRateIndependentDamping (rateIndependentDampingChosen.load());
    updateReverbParameters();

    const auto fadeLength = SignalChain::changeFadeLength (sampleRate);
    preDelaySamples = PreDelayLine::delayLength (SignalChain::usableValue (predelayValue.load()), sampleRate);

    juce::ScopedNoDenormals noDenormals;

    SignalChain::makeWorkingCopy (buffer, wetBuffer, numChannels, numSamples);

    if (! wetInputRamp.isAt (1.0f))
        SignalChain::applyGain (wetBuffer, numChannels, wetInputRamp);

    // Before the first prepareToPlay there is no ring, and no delay to use it for.
    if (sampleRate > 0.0)
    {
        PreDelayLine::size (preDelayBuffer, numChannels, sampleRate);
        PreDelayLine::process (preDelayBuffer, preDelayWriteCount, preDelayFade, preDelaySamples, fadeLength, wetBuffer, numChannels);
    }

    juce::dsp::AudioBlock<float> wetBlock (wetBuffer);
    reverb.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));

    mixRamp.setTarget (SignalChain::usableValue (mixValue.load()) / 100.0f, fadeLength);
    SignalChain::mix (buffer, wetBuffer, numChannels, mixRamp);
}

double TarvioAudioProcessor::getTailLengthSeconds() const
{
    return 8.0;
}

bool TarvioAudioProcessor::acceptsMidi() const
{
    return false;
}

bool TarvioAudioProcessor::producesMidi() const
{
    return false;
}

bool TarvioAudioProcessor::hasEditor() const
{
    return true;
}

int TarvioAudioProcessor::getNumPrograms()
{
    return 1;
}

int TarvioAudioProcessor::getCurrentProgram()
{
    return 0;
}

void TarvioAudioProcessor::setCurrentProgram (int)
{
}

const juce::String TarvioAudioProcessor::getProgramName (int)
{
    return {};
}

void TarvioAudioProcessor::changeProgramName (int, const juce::String&)
{
}

void TarvioAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes values set a moment ago into the tree, under the state's lock.
    auto state = apvts.copyState();

    // A host can set a parameter to NaN, which the chain plays as 0: the state says what is heard,
    // and a restore would skip a NaN.
    const juce::Identifier valueProperty { StateRestore::valueAttribute };

    for (auto entry : state)
    {
        const auto& value = entry.getProperty (valueProperty);

        if (value.isDouble() && std::isnan ((double) value))
            entry.setProperty (valueProperty, SignalChain::usableValue ((float) (double) value), nullptr);
    }

    if (auto xml = state.createXml())
    {
        xml->setAttribute (dampingModeAttribute, rateIndependentDamping() ? rateIndependentDampingMode : classicDamping);
        copyXmlToBinary (*xml, destData);
    }
}

void TarvioAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = StateRestore::readState (data, sizeInBytes, parameterStateType);
    lastStateAccepted = xml != nullptr && StateRestore::restore (apvts, *xml);

    if (lastStateAccepted)
        setRateIndependentDamping (xml->getStringAttribute (dampingModeAttribute) == rateIndependentDampingMode);

    announceValuesToLv2Host (*this);
}

void TarvioAudioProcessor::setRateIndependentDamping (bool shouldBeRateIndependent) noexcept
{
    rateIndependentDampingChosen.store (shouldBeRateIndependent);
}

bool TarvioAudioProcessor::rateIndependentDamping() const noexcept
{
    return rateIndependentDampingChosen.load();
}

bool TarvioAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return isSupportedLayout (layouts);
}

bool TarvioAudioProcessor::canApplyBusesLayout (const BusesLayout& layouts) const
{
    return isSupportedLayout (layouts);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarvioAudioProcessor();
}
