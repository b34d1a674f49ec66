// SPDX-License-Identifier: GPL-3.0-or-later
#include "standalone/StandaloneDialogs.h"

#include "plugin/WrapperStateChecks.h"

#include <cstring>

namespace standalone
{
// Checks the stored plug-in state, picks where the Load and Save choosers open, and builds the
// audio settings dialog. Both choosers rest on documentsOrHome, Load only when no presets folder
// is found. In the dialog, launch creates the component, and the device manager's change messages
// then drive updateBanner. The banner's visibility is the state that bannerHeight, resized and
// setToRecommendedSize share, so it must be set before the size is worked out.
bool dropDamagedPluginState (juce::PropertySet& settings)
{
    if (! settings.containsKey (pluginStateKey))
        return false;

    const auto text = settings.getValue (pluginStateKey);
    // The pointer looks into text's own storage, so text must stay alive until the check is done.
    const auto* utf8 = text.toRawUTF8();

    if (WrapperStateChecks::isLv2StateText (utf8, std::strlen (utf8)))
        return false;

    settings.removeValue (pluginStateKey);
    return true;
}

juce::File factoryPresetsFolder (const juce::File& executable)
{
    const auto folder = executable.getParentDirectory();
    // For a program in /usr/bin the first candidate is /usr/share/tarvio/presets. Both spellings
    // of the folder beside the program are tried because file systems may tell case apart.
    const juce::File candidates[] { folder.getSiblingFile ("share").getChildFile ("tarvio").getChildFile ("presets"),
                                    folder.getChildFile ("presets"),
                                    folder.getChildFile ("Presets") };

    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;

    return {};
}

namespace
{
juce::File documentsOrHome()
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    // The system may name a documents folder that does not exist, so it is tested on disk.
    return documents.isDirectory() ? documents : juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}
} // namespace

juce::File loadDialogStart (const juce::File& executable)
{
    const auto presets = factoryPresetsFolder (executable);
    return presets != juce::File() ? presets : documentsOrHome();
}

juce::File saveDialogStart()
{
    return documentsOrHome().getChildFile ("Tarvio settings.tarvio");
}

std::unique_ptr<juce::FileChooser> makeLoadChooser (const juce::File& executable)
{
    return std::make_unique<juce::FileChooser> (TRANS ("Load a saved state"), loadDialogStart (executable));
}

std::unique_ptr<juce::FileChooser> makeSaveChooser()
{
    return std::make_unique<juce::FileChooser> (TRANS ("Save current state"), saveDialogStart(), "*.tarvio");
}

//==============================================================================
AudioSettingsComponent::AudioSettingsComponent (juce::AudioDeviceManager& manager, int maxInputChannels, int maxOutputChannels, juce::Value* muteInput) :
    deviceManager (manager),
    deviceSelector (manager, 0, maxInputChannels, 0, maxOutputChannels, false, false, true, false),
    hasMuteButton (muteInput != nullptr)
{
    setOpaque (true);

    banner.setText (audioOffText(), juce::dontSendNotification);
    banner.setJustificationType (juce::Justification::centredLeft);
    banner.setColour (juce::Label::textColourId, juce::Colours::black);
    banner.setColour (juce::Label::backgroundColourId, juce::Colours::lightgoldenrodyellow);
    banner.setMinimumHorizontalScale (1.0f);
    // Starts hidden, which updateBanner reads as audio being on; it acts only on a difference.
    addChildComponent (banner);

    addAndMakeVisible (deviceSelector);

    if (hasMuteButton)
    {
        muteButton.setClickingTogglesState (true);
        // Both ends share one value, so a click changes the caller's Value and a change there
        // moves the button.
        muteButton.getToggleStateValue().referTo (*muteInput);
        addAndMakeVisible (muteButton);
        addAndMakeVisible (muteLabel);
        muteLabel.attachToComponent (&muteButton, true);
    }

    deviceManager.addChangeListener (this);
    // The manager reports only later changes, so the starting state is read here.
    updateBanner();
}

AudioSettingsComponent::~AudioSettingsComponent()
{
    deviceManager.removeChangeListener (this);
}

juce::String AudioSettingsComponent::audioOffText()
{
    return TRANS ("Audio is off: no device is open. Choose an output device below.");
}

void AudioSettingsComponent::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

int AudioSettingsComponent::bannerHeight() const
{
    return banner.isVisible() ? 2 * deviceSelector.getItemHeight() : 0;
}

void AudioSettingsComponent::resized()
{
    // Placing the selector below calls childBoundsChanged, which without this flag would resize
    // this component again in the middle of its layout.
    const juce::ScopedValueSetter<bool> scope (isResizing, true);
    auto r = getLocalBounds();

    if (banner.isVisible())
        banner.setBounds (r.removeFromTop (bannerHeight()).reduced (8, 4));

    // The feedback switch sits as the framework's own dialog places it.
    if (hasMuteButton)
    {
        const auto itemHeight = deviceSelector.getItemHeight();
        const auto extra = r.removeFromTop (itemHeight);
        const auto separatorHeight = itemHeight >> 1;
        // With 24-pixel items and no banner the button starts 12 down and ends at 36, the same 24
        // + 12 that setToRecommendedSize reserves.
        muteButton.setBounds (juce::Rectangle<int> (extra.proportionOfWidth (0.35f), extra.getY() + separatorHeight, extra.proportionOfWidth (0.60f), itemHeight));
        r.removeFromTop (separatorHeight);
    }

    deviceSelector.setBounds (r);
}

void AudioSettingsComponent::childBoundsChanged (juce::Component* child)
{
    if (! isResizing && child == &deviceSelector)
        setToRecommendedSize();
}

void AudioSettingsComponent::setToRecommendedSize()
{
    const auto itemHeight = deviceSelector.getItemHeight();
    const auto muteHeight = hasMuteButton ? itemHeight + (itemHeight >> 1) : 0;
    setSize (getWidth(), deviceSelector.getHeight() + muteHeight + bannerHeight());
}

void AudioSettingsComponent::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateBanner();
}

void AudioSettingsComponent::updateBanner()
{
    const auto off = deviceManager.getCurrentAudioDevice() == nullptr;

    if (off == banner.isVisible())
        return;

    banner.setVisible (off);
    setToRecommendedSize();
    // setSize calls resized only when the size really changes, so the layout is redone here in any
    // case.
    resized();
}

void AudioSettingsComponent::launch (juce::AudioDeviceManager& manager, int maxInputChannels, int maxOutputChannels, juce::Value* muteInput)
{
    auto content = std::make_unique<AudioSettingsComponent> (manager, maxInputChannels, maxOutputChannels, muteInput);
    content->setSize (500, 550);
    // While the first layout ran, childBoundsChanged ignored the selector, so the height it
    // settled on is taken up here.
    content->setToRecommendedSize();

    juce::DialogWindow::LaunchOptions options;
    options.dialogBackgroundColour = content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
    // The dialog takes ownership here and content becomes null, so its colour is read first.
    options.content.setOwned (content.release());
    options.dialogTitle = TRANS ("Audio/MIDI Settings");
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    // Returns while the dialog is still open, so the manager must outlive it.
    options.launchAsync();
}
} // namespace standalone
