// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "HostileStates.h"
#include "TestSignals.h"
#include "plugin/PluginProcessor.h"
#include "standalone/StandaloneDialogs.h"
#include "state/StateRestore.h"

using namespace testing_helpers;

namespace
{
/** A folder of its own in the temporary folder, removed with it. */
struct ScratchFolder
{
    // The folder member is set before this body runs, so its name is already chosen; choosing it
    // creates nothing on disk, and this call does.
    ScratchFolder()
    {
        folder.createDirectory();
    }
    // Whatever a test has put below the folder goes too. Declared first in a test, the object is
    // destroyed last, after the settings objects that use files in it.
    ~ScratchFolder()
    {
        folder.deleteRecursively();
    }

    // If the plain name is taken, a number is added without brackets, as in tarvio-standalone2, so
    // a folder left by another run is neither reused nor deleted.
    const juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tarvio-standalone", {}, false);
};

// Each call reads the file from disk into a new object, which lets a test play the next start of
// the application by calling it again.
std::unique_ptr<juce::PropertiesFile> settingsFile (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tarvio";
    // A negative delay turns the timed save off: changes reach the disk when save or saveIfNeeded
    // is called, or when the object is destroyed.
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

// Walks the tree depth first, a parent before its children. The component passed in is not tested
// itself, and without a match the result is empty.
template <typename Type>
std::vector<Type*> descendantsOf (juce::Component& component)
{
    std::vector<Type*> found;

    for (auto* child : component.getChildren())
    {
        if (auto* typed = dynamic_cast<Type*> (child))
            found.push_back (typed);

        const auto deeper = descendantsOf<Type> (*child);
        found.insert (found.end(), deeper.begin(), deeper.end());
    }

    return found;
}

/** Keeps a picture of the component in the build folder, beside the test program. */
void keepScreenshot (juce::Component& component, const juce::String& name)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("screenshots");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // An output stream on an existing file writes at its end, so a picture from an earlier run has
    // to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (component.createComponentSnapshot (component.getLocalBounds()), out);
}

/** The file dialog a chooser opens on the desktop, once it shows; null if none does. */
juce::FileChooserDialogBox* openDialog()
{
    // The dialog appears through the message loop, so the search and short runs of the loop
    // alternate, 500 times at most, before the answer is null.
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (desktop.getComponent (i)); box != nullptr && box->isShowing())
                return box;

        runMessageLoopFor (10);
    }

    return nullptr;
}

// Where the platform supplies the file dialog, the chooser shows that one and there is no
// FileChooserDialogBox on the desktop to look into.
bool hasDisplayAndOwnDialogs()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr && ! juce::FileChooser::isPlatformDialogAvailable();
}
} // namespace

//==============================================================================
TEST (StandaloneSettings, ADamagedStoredStateIsDroppedAndTheFileWrittenWithoutIt)
{
    ScratchFolder scratch;
    const auto file = scratch.folder.getChildFile ("Tarvio.settings");

    auto cases = hostile_states::lv2StateTexts ((std::size_t) StateRestore::maxStateBytes);
    // The number before the dot is the byte count in the framework's base64 form; here it is
    // negative.
    cases.push_back ({ "the damaged file users met", "-1.AAAA" });

    for (const auto& hostile : cases)
    {
        SCOPED_TRACE (hostile.name);
        {
            // The inner block ends this object before the file is opened again below, so what is
            // tested comes from the disk and not from memory.
            auto settings = settingsFile (file);
            settings->setValue ("filterState", juce::String (hostile.text));
            settings->setValue ("windowX", 12);
            ASSERT_TRUE (settings->save());
        }

        auto settings = settingsFile (file);
        EXPECT_TRUE (standalone::dropDamagedPluginState (*settings));
        EXPECT_FALSE (settings->containsKey ("filterState"));
        // saveIfNeeded writes only if the object was marked as changed, so dropping the key must
        // mark it; otherwise the key would still be in the file at the next reading.
        ASSERT_TRUE (settings->saveIfNeeded());

        // The next start finds no state, and the other settings as they were.
        auto reread = settingsFile (file);
        EXPECT_FALSE (reread->containsKey ("filterState"));
        EXPECT_EQ (reread->getIntValue ("windowX"), 12);
    }
}

TEST (StandaloneSettings, AStateTheApplicationWroteIsKept)
{
    TarvioAudioProcessor processor;
    setParameter (processor, "predelay", 90.0f);
    juce::MemoryBlock state;
    processor.getStateInformation (state);

    juce::PropertySet settings;
    settings.setValue ("filterState", state.toBase64Encoding());
    EXPECT_FALSE (standalone::dropDamagedPluginState (settings));
    EXPECT_EQ (settings.getValue ("filterState"), state.toBase64Encoding());

    // No state at all is no damage.
    juce::PropertySet empty;
    EXPECT_FALSE (standalone::dropDamagedPluginState (empty));
}

TEST (StandaloneDialogs, TheFactoryPresetsAreFoundWhereEachBuildPutsThem)
{
    ScratchFolder scratch;
    const auto& root = scratch.folder;

    struct Case
    {
        const char* name;
        const char* program;
        const char* presets; // null: no presets folder
        const char* expected;
    };

    // Paths are relative to the scratch folder, and each case has a top folder of its own, so
    // presets made for one case cannot be found from another's program. The installed program
    // finds them one level up under share, the build and the zip beside the program.
    const Case cases[] {
        { "installed", "usr/bin/tarvio", "usr/share/tarvio/presets", "usr/share/tarvio/presets" },
        { "a build", "build/Standalone/Tarvio", "build/Standalone/presets", "build/Standalone/presets" },
        { "the Windows zip", "zip/Tarvio.exe", "zip/Presets", "zip/Presets" },
        { "none", "bare/bin/tarvio", nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto program = root.getChildFile (c.program);
        program.create();

        if (c.presets != nullptr)
            root.getChildFile (c.presets).createDirectory();

        EXPECT_EQ (standalone::factoryPresetsFolder (program), c.expected != nullptr ? root.getChildFile (c.expected) : juce::File());

        // Load always begins in a folder, so that no name is typed in.
        EXPECT_TRUE (standalone::loadDialogStart (program).isDirectory());
    }

    EXPECT_EQ (standalone::saveDialogStart().getFileExtension(), ".tarvio");
    EXPECT_TRUE (standalone::saveDialogStart().getParentDirectory().isDirectory());
}

TEST (StandaloneDialogs, LoadOpensInThePresetsWithNoNameAndSaveProposesATarvioFile)
{
    if (! hasDisplayAndOwnDialogs())
        GTEST_SKIP() << "no X display, or the system's own file dialog";

    ScratchFolder scratch;
    const auto program = scratch.folder.getChildFile ("bin/tarvio");
    const auto presets = scratch.folder.getChildFile ("share/tarvio/presets");
    program.create();
    presets.getChildFile ("cathedral.tarvio").create();

    {
        // openDialog returns the first dialog that shows, so this chooser must be gone before the
        // save dialog is looked for; the block sees to that.
        auto chooser = standalone::makeLoadChooser (program);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles, [] (const juce::FileChooser&) {});
        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        runMessageLoopFor (200);
        keepScreenshot (*dialog, "standalone-load-dialog");

        const auto browsers = descendantsOf<juce::FileBrowserComponent> (*dialog);
        ASSERT_EQ (browsers.size(), 1u);
        EXPECT_EQ (browsers[0]->getRoot(), presets);
        EXPECT_EQ (browsers[0]->getNumSelectedFiles(), 0);

        for (auto* editor : descendantsOf<juce::TextEditor> (*dialog))
            EXPECT_EQ (editor->getText(), "");
    }

    {
        auto chooser = standalone::makeSaveChooser();
        chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles, [] (const juce::FileChooser&) {});
        auto* dialog = openDialog();
        ASSERT_NE (dialog, nullptr);
        runMessageLoopFor (200);
        keepScreenshot (*dialog, "standalone-save-dialog");

        const auto browsers = descendantsOf<juce::FileBrowserComponent> (*dialog);
        ASSERT_EQ (browsers.size(), 1u);
        EXPECT_EQ (browsers[0]->getRoot(), standalone::saveDialogStart().getParentDirectory());

        // The dialog may hold more than one text editor, so it is enough that one of them proposes
        // the name; the whole list is printed on failure.
        juce::StringArray names;

        for (auto* editor : descendantsOf<juce::TextEditor> (*dialog))
            names.add (editor->getText());

        EXPECT_TRUE (names.contains ("Tarvio settings.tarvio")) << names.joinIntoString (", ");
    }

    // Lets messages still queued by the closed dialogs be handled before the test ends.
    runMessageLoopFor (100);
}

TEST (StandaloneDialogs, TheAudioSettingsHaveNoMidiAndSayWhenAudioIsOff)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "no X display";

    // A device manager that opened no device, as when no device is there to open.
    juce::AudioDeviceManager deviceManager;
    juce::Value muteInput (true);
    // Takes muteInput by address, so the Value must outlive the component; declared earlier, it is
    // destroyed later.
    standalone::AudioSettingsComponent settings (deviceManager, 2, 2, &muteInput);
    settings.setSize (500, 550);
    runMessageLoopFor (50);
    keepScreenshot (settings, "standalone-audio-settings-no-device");

    EXPECT_TRUE (settings.isBannerShown());
    juce::StringArray texts;

    // Hidden labels are passed over: text that is not shown neither counts as the message nor
    // fails the MIDI check.
    for (auto* label : descendantsOf<juce::Label> (settings))
        if (label->isVisible())
            texts.add (label->getText());

    EXPECT_TRUE (texts.contains (standalone::AudioSettingsComponent::audioOffText())) << texts.joinIntoString (" | ");

    for (const auto& text : texts)
        EXPECT_FALSE (text.containsIgnoreCase ("MIDI")) << text;

    // The feedback switch is the application's input mute.
    auto buttons = descendantsOf<juce::ToggleButton> (settings);
    ASSERT_EQ (buttons.size(), 1u);
    EXPECT_TRUE (buttons[0]->getToggleState());
    // triggerClick posts the click, so the loop has to run before the Value can change from true
    // to false.
    buttons[0]->triggerClick();
    runMessageLoopFor (50);
    EXPECT_FALSE ((bool) muteInput.getValue());
}
