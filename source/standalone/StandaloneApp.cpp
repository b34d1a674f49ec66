// SPDX-License-Identifier: GPL-3.0-or-later
/*  The application: the framework's standalone window and plug-in holder, with the application's
    own Options menu handlers (state dialogs that start where the presets and the documents are,
    audio settings for an effect) and its settings file checked before the holder reads it.
    Compiled into the application only (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP).
*/

#include "VersionCompat.h"
#include "standalone/StandaloneDialogs.h"

// The framework's window is a header meant to follow the modules' headers.
#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
/** The framework's window with the Options menu's items, texts and order as they are, and the
    application's handlers behind them. The banner's Settings button opens the same audio
    settings as the menu.
*/
class TarvioStandaloneWindow final : public juce::StandaloneFilterWindow, private juce::ComponentListener
{
public:
    /** Takes what the framework's window is made with (compat::makeStandaloneWindow). */
    template <typename... Arguments>
    explicit TarvioStandaloneWindow (Arguments&&... arguments) :
        StandaloneFilterWindow (std::forward<Arguments> (arguments)...)
    {
        settingsButton.onClick = [this]
        { showAudioSettings(); };
        takeOverBannerButton();
    }

    ~TarvioStandaloneWindow() override
    {
        if (frameworkSettingsButton != nullptr)
            frameworkSettingsButton->removeComponentListener (this);
    }

private:
    enum MenuItem
    {
        audioSettings = 1,
        saveState,
        loadState,
        resetState
    };

    // The Options button's menu. The framework's window takes the button's click here, privately;
    // the override puts the application's handlers behind the same items.
    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu menu;
        menu.addItem (audioSettings, TRANS ("Audio/MIDI Settings..."));
        menu.addSeparator();
        menu.addItem (saveState, TRANS ("Save current state..."));
        menu.addItem (loadState, TRANS ("Load a saved state..."));
        menu.addSeparator();
        menu.addItem (resetState, TRANS ("Reset to default state"));

        menu.showMenuAsync (juce::PopupMenu::Options(), [window = SafePointer<TarvioStandaloneWindow> (this)] (int result)
                            {
                                if (window != nullptr)
                                    window->handleOptionsItem (result); });
    }

    void handleOptionsItem (int item)
    {
        switch (item)
        {
            case audioSettings:
                showAudioSettings();
                break;
            case saveState:
                askToSaveState();
                break;
            case loadState:
                askToLoadState();
                break;
            case resetState:
                resetToDefaultState();
                // A new content component, with a banner of its own.
                takeOverBannerButton();
                break;
            default:
                break;
        }
    }

    void showAudioSettings()
    {
        auto& holder = *pluginHolder;
        const auto channels = [&] (bool isInput)
        {
            auto* bus = holder.processor->getBus (isInput, 0);
            return bus != nullptr ? juce::jmax (0, bus->getDefaultLayout().size()) : 0;
        };

        standalone::AudioSettingsComponent::launch (holder.deviceManager,
                                                    channels (true),
                                                    channels (false),
                                                    holder.getProcessorHasPotentialFeedbackLoop() ? &holder.getMuteInputValue() : nullptr);
    }

    void askToSaveState()
    {
        chooser = standalone::makeSaveChooser();
        const auto flags = juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles | juce::FileBrowserComponent::warnAboutOverwriting;

        chooser->launchAsync (flags, [this] (const juce::FileChooser& fc)
                              {
                                  auto file = fc.getResult();

                                  if (file == juce::File())
                                      return;

                                  if (! file.hasFileExtension ("tarvio"))
                                      file = file.withFileExtension ("tarvio");

                                  juce::MemoryBlock data;
                                  pluginHolder->processor->getStateInformation (data);

                                  if (! file.replaceWithData (data.getData(), data.getSize()))
                                      juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                              TRANS ("Error whilst saving"),
                                                                              TRANS ("Couldn't write to the specified file!")); });
    }

    void askToLoadState()
    {
        chooser = standalone::makeLoadChooser (juce::File::getSpecialLocation (juce::File::currentExecutableFile));
        const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

        chooser->launchAsync (flags, [this] (const juce::FileChooser& fc)
                              {
                                  const auto file = fc.getResult();

                                  if (file == juce::File())
                                      return;

                                  juce::MemoryBlock data;

                                  if (file.loadFileAsData (data))
                                      pluginHolder->processor->setStateInformation (data.getData(), (int) data.getSize());
                                  else
                                      juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                              TRANS ("Error whilst loading"),
                                                                              TRANS ("Couldn't read from the specified file!")); });
    }

    /** The banner above the editor (the input is muted against a feedback loop) has a Settings
        button of the framework's, which opens the framework's dialog. A button of the application's
        takes its place, text and bounds, and opens the application's.
    */
    void takeOverBannerButton()
    {
        if (frameworkSettingsButton != nullptr)
            frameworkSettingsButton->removeComponentListener (this);

        frameworkSettingsButton = findButton (getContentComponent(), "Settings...");

        if (frameworkSettingsButton == nullptr)
            return;

        settingsButton.setButtonText (frameworkSettingsButton->getButtonText());
        frameworkSettingsButton->getParentComponent()->addAndMakeVisible (settingsButton);
        frameworkSettingsButton->setVisible (false);
        frameworkSettingsButton->addComponentListener (this);
        settingsButton.setBounds (frameworkSettingsButton->getBounds());
    }

    static juce::Button* findButton (juce::Component* component, const juce::String& text)
    {
        if (component == nullptr)
            return nullptr;

        if (auto* button = dynamic_cast<juce::TextButton*> (component); button != nullptr && button->getButtonText() == text)
            return button;

        for (auto* child : component->getChildren())
            if (auto* found = findButton (child, text))
                return found;

        return nullptr;
    }

    void componentMovedOrResized (juce::Component& component, bool, bool) override
    {
        settingsButton.setBounds (component.getBounds());
    }

    std::unique_ptr<juce::FileChooser> chooser;
    juce::TextButton settingsButton;
    juce::Component::SafePointer<juce::Button> frameworkSettingsButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvioStandaloneWindow)
};

/** The framework's standalone application, with the application's window, and the settings file
    checked before the window's plug-in holder reads it.
*/
class TarvioStandaloneApp final : public juce::JUCEApplication
{
public:
    TarvioStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#else
        options.folderName = "";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override
    {
        return juce::CharPointer_UTF8 (JucePlugin_Name);
    }

    const juce::String getApplicationVersion() override
    {
        return JucePlugin_VersionString;
    }

    bool moreThanOneInstanceAllowed() override
    {
        return true;
    }

    void anotherInstanceStarted (const juce::String&) override
    {
    }

    void initialise (const juce::String&) override
    {
        auto* settings = appProperties.getUserSettings();

        // A damaged state goes before the holder decodes it: the framework's decoder believes the
        // length the text gives. The application starts at the defaults; the file is written
        // again without it.
        // The common settings are the user's fallback (on Linux the very same file): checked too.
        for (auto* set : { static_cast<juce::PropertySet*> (settings), static_cast<juce::PropertySet*> (appProperties.getCommonSettings (false)) })
            if (set != nullptr)
                standalone::dropDamagedPluginState (*set);

        mainWindow = compat::makeStandaloneWindow<TarvioStandaloneWindow, juce::StandalonePluginHolder> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
                                         {
                                             if (auto* app = juce::JUCEApplicationBase::getInstance())
                                                 app->systemRequestedQuit(); });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<TarvioStandaloneWindow> mainWindow;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new TarvioStandaloneApp();
}
