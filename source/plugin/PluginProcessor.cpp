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

    // Nothing is sized for a rate no device has (a host that does not know its rate yet may
    // send 0); processBlock passes the input through until a usable rate comes.
    if (! SignalChain::isUsableRate (sampleRate))
        return;

    // The reverb starts at the chain's levels: prepared with its own defaults, it would glide
    // from them and let dry signal into the wet path for its first milliseconds.
    updateReverbParameters();

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) juce::jmax (0, samplesPerBlock);
    spec.numChannels = 2;
    reverb.prepare (spec);
    reverb.reset();

    // Memory for the largest ring and working copy the announced blocks can need, so that
    // processBlock only ever re-sizes within it.
    PreDelayLine::reserve (preDelayBuffer, 2, sampleRate);
    wetBuffer.setSize (2, juce::jmax (0, samplesPerBlock), false, false, true);

    preDelayBuffer.clear();

    // After a restart there is nothing to fade from: the next block takes the settings at once.
    preDelayFade.settled = false;
    mixRamp.settled = false;
}

void TarvioAudioProcessor::releaseResources()
{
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
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples == 0 || numChannels == 0)
        return;

    // A mono input on a stereo output is a centred source: the dry signal and the reverb's
    // stereo path get it on both sides. An output channel with no input behind it may hold
    // anything: it must not reach the mix.
    SignalChain::fillChannelsWithoutInput (buffer, getTotalNumInputChannels(), numChannels);

    // At a rate no device has, the input passes through untouched. An unknown rate (0, before
    // any prepareToPlay) runs the chain as a new processor has it: no pre-delay, and the reverb
    // as it was last prepared.
    const auto sampleRate = getSampleRate();

    if (! compat::exactlyEqual (sampleRate, 0.0) && ! SignalChain::isUsableRate (sampleRate))
        return;

    updateReverbParameters();

    const auto fadeLength = SignalChain::changeFadeLength (sampleRate);
    preDelaySamples = PreDelayLine::delayLength (SignalChain::usableValue (predelayValue.load()), sampleRate);

    juce::ScopedNoDenormals noDenormals;

    PreDelayLine::size (preDelayBuffer, numChannels, sampleRate);
    SignalChain::makeWorkingCopy (buffer, wetBuffer, numChannels, numSamples);
    PreDelayLine::process (preDelayBuffer, preDelayWriteCount, preDelayFade, preDelaySamples, fadeLength, wetBuffer, numChannels);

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
    if (auto xml = apvts.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TarvioAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    lastStateAccepted = StateRestore::restore (apvts, data, sizeInBytes);
    announceValuesToLv2Host (*this);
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
