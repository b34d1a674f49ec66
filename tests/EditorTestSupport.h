// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include "TestPlatform.h"
#include "TestSignals.h"
#include "editor/AttachedSlider.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

/*  What the editor's tests share: settings of their own, the editor shown in a window, and input
    delivered to that window's peer as the windowing system delivers it.
*/
namespace editor_testing
{
using namespace testing_helpers;

/** Points XDG_CONFIG_HOME at an empty folder of its own, in the temporary folder and named after
    `name`, for as long as it lives.
*/
class ScopedConfigHome
{
public:
    explicit ScopedConfigHome (const juce::String& name = "tarvio-config") :
        folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (name, {}, false))
    {
        folder.createDirectory();
        setEnvironmentVariable ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8());
    }

    ~ScopedConfigHome()
    {
        // An empty value removes the variable, which the settings take as unset anyway.
        setEnvironmentVariable ("XDG_CONFIG_HOME", previous.toRawUTF8());
        folder.deleteRecursively();
    }

    juce::File settings() const
    {
        return folder.getChildFile ("Tarvio").getChildFile ("editor.conf");
    }

    void write (const juce::String& text) const
    {
        settings().getParentDirectory().createDirectory();
        settings().replaceWithText (text);
    }

    const juce::String previous = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    const juce::File folder;
};

inline std::unique_ptr<TarvioAudioEditor> showTarvioEditor (TarvioAudioProcessor& processor)
{
    auto editor = showEditor (processor);
    return std::unique_ptr<TarvioAudioEditor> (dynamic_cast<TarvioAudioEditor*> (editor.release()));
}

inline AttachedSlider& knobOf (juce::Component& editor, int index)
{
    return *dynamic_cast<AttachedSlider*> (editor.getChildComponent (2 + index));
}

inline const char* const knobIds[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

/** Drives a shown editor through its window's peer, as the windowing system does. */
struct PeerInput
{
    explicit PeerInput (juce::Component& c) :
        component (c), peer (c.getPeer())
    {
    }

    void key (int keyCode, juce::ModifierKeys modifiers = {})
    {
        peer->handleKeyPress (juce::KeyPress (keyCode, modifiers, 0));
    }

    void mouse (juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        // The mouse events take the keyboard's modifiers from here, as the windowing code sets them;
        // the system's pointer follows, for what Windows asks of it (TestPlatform.h).
        juce::ModifierKeys::currentModifiers = modifiers;
        placeSystemPointer (peer->localToGlobal (position));
        time += 20;
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, modifiers, 0.0f, 0.0f, time);
    }

    void click (juce::Point<float> position, juce::ModifierKeys keys = {})
    {
        mouse (position, keys);
        mouse (position, keys.withFlags (juce::ModifierKeys::leftButtonModifier));
        mouse (position, keys);
    }

    void drag (juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys keys = {})
    {
        mouse (from, keys);
        const auto held = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        mouse (from, held);

        for (int step = 1; step <= 4; ++step)
            mouse (from + (to - from) * (float) step / 4.0f, held);

        mouse (to, keys);
        time += 1000; // No click after this counts as a second one.
    }

    juce::Component& component;
    juce::ComponentPeer* peer;
    juce::int64 time = juce::Time::currentTimeMillis();
};

/** A processor with its editor shown in a window, with settings of its own; skips without a display. */
class EditorInAWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        editor = showTarvioEditor (processor);

        if (editor == nullptr)
            GTEST_SKIP() << "no X display";

        peerInput = std::make_unique<PeerInput> (*editor);
    }

    ScopedConfigHome config;
    TarvioAudioProcessor processor;
    std::unique_ptr<TarvioAudioEditor> editor;
    std::unique_ptr<PeerInput> peerInput;
};
} // namespace editor_testing
