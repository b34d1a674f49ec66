// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

#include <memory>

/** What the application adds to the framework's standalone window: its settings file checked
    before the framework reads it, the state dialogs that start where the presets and the user's
    documents are, and audio settings for an effect.
*/
namespace standalone
{
/** The key under which the framework's standalone holder keeps the plug-in's state. */
inline constexpr auto pluginStateKey = "filterState";

/** Removes a stored plug-in state that is not the framework's base-64 form of a block the plug-in
    reads, checked as the LV2 wrapper checks its state string (the same encoding, which the
    framework's decoder believes). Answers whether one was removed; the application then starts
    at the defaults, and its next save writes a sound value.
*/
bool dropDamagedPluginState (juce::PropertySet& settings);

/** The factory presets' folder for the program at `executable`: <prefix>/share/tarvio/presets of
    an installed program, else the folder "presets" beside it (the Windows zip's "Presets", and a
    build's copy); a null file when there is none.
*/
juce::File factoryPresetsFolder (const juce::File& executable);

/** Where Load begins: the factory presets' folder, else the user's documents, else home; a
    folder, so that no file name is typed in.
*/
juce::File loadDialogStart (const juce::File& executable);

/** What Save proposes: a name ending .tarvio in the user's documents (home when there is no
    documents folder).
*/
juce::File saveDialogStart();

std::unique_ptr<juce::FileChooser> makeLoadChooser (const juce::File& executable);
std::unique_ptr<juce::FileChooser> makeSaveChooser();

/** The audio settings of an effect: the framework's device selector with no MIDI section, the
    switch that mutes the input against a feedback loop (as the framework's own dialog has it),
    and, while no device is open, a banner that says audio is off and how to turn it on.
*/
class AudioSettingsComponent final : public juce::Component, private juce::ChangeListener
{
public:
    /** `muteInput` may be null: then no feedback switch is shown. */
    AudioSettingsComponent (juce::AudioDeviceManager&, int maxInputChannels, int maxOutputChannels, juce::Value* muteInput);
    ~AudioSettingsComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    /** The banner's text while no device is open. */
    static juce::String audioOffText();

    bool isBannerShown() const noexcept
    {
        return banner.isVisible();
    }

    /** Shows the settings in a dialog of their own, as the framework shows its own. */
    static void launch (juce::AudioDeviceManager&, int maxInputChannels, int maxOutputChannels, juce::Value* muteInput);

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void updateBanner();
    void setToRecommendedSize();
    int bannerHeight() const;

    juce::AudioDeviceManager& deviceManager;
    juce::Label banner;
    juce::AudioDeviceSelectorComponent deviceSelector;
    juce::Label muteLabel { "Feedback Loop:", "Feedback Loop:" };
    juce::ToggleButton muteButton { "Mute audio input" };
    const bool hasMuteButton;
    bool isResizing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioSettingsComponent)
};
} // namespace standalone
