// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "ParameterGestureLog.h"
#include "state/FactoryPresets.h"

#include <optional>

using namespace testing_helpers;
using namespace editor_testing;

namespace
{
/** Delivers messages until `done` holds, for at most five seconds; answers whether it held. */
template <typename Condition>
bool waitFor (Condition done)
{
    for (int i = 0; i < 500 && ! done(); ++i)
        runMessageLoopFor (10);

    return done();
}

std::vector<juce::Component*> desktopWindows()
{
    const auto& desktop = juce::Desktop::getInstance();
    std::vector<juce::Component*> windows;

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        windows.push_back (desktop.getComponent (i));

    return windows;
}

/** The first window on the desktop that is not in `before`, once one appears; null if none does. */
juce::Component* newWindowSince (const std::vector<juce::Component*>& before)
{
    juce::Component* found = nullptr;

    waitFor ([&]
             {
                 for (auto* window : desktopWindows())
                     if (std::find (before.begin(), before.end(), window) == before.end() && window->isShowing())
                         found = window;

                 return found != nullptr; });

    return found;
}

/** The menu items of a menu window, as assistive technology reads them. */
std::vector<juce::AccessibilityHandler*> menuItemsOf (juce::Component& window)
{
    std::vector<juce::AccessibilityHandler*> items;
    std::function<void (juce::AccessibilityHandler&)> visit = [&] (juce::AccessibilityHandler& handler)
    {
        if (handler.getRole() == juce::AccessibilityRole::menuItem)
            items.push_back (&handler);

        for (auto* child : handler.getChildren())
            visit (*child);
    };

    if (auto* handler = window.getAccessibilityHandler())
        visit (*handler);

    return items;
}

juce::AccessibilityHandler* itemTitled (juce::Component& window, const juce::String& title)
{
    for (auto* item : menuItemsOf (window))
        if (item->getTitle() == title)
            return item;

    return nullptr;
}

/** Right-clicks the editor's background through its peer and opens the Presets submenu through
    its accessibility action; answers the submenu's window, or null. The button stays down until
    closeMenus lets go of it.
*/
juce::Component* openPresetMenu (PeerInput& input)
{
    auto before = desktopWindows();
    const auto position = juce::Point<float> (600.0f, 40.0f);
    input.mouse (position, {});
    input.mouse (position, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    auto* menu = newWindowSince (before);

    if (menu == nullptr)
        return nullptr;

    auto* presets = itemTitled (*menu, "Presets");

    if (presets == nullptr)
        return nullptr;

    before = desktopWindows();
    presets->getActions().invoke (juce::AccessibilityActionType::showMenu);
    return newWindowSince (before);
}

std::vector<juce::String> presetNames()
{
    std::vector<juce::String> names;

    for (const auto& preset : FactoryPresets::all())
        names.push_back (preset.name);

    return names;
}

std::vector<juce::String> tickedIn (juce::Component& window)
{
    std::vector<juce::String> ticked;

    for (auto* item : menuItemsOf (window))
        if (item->getCurrentState().isChecked())
            ticked.push_back (item->getTitle());

    return ticked;
}

/** Closes every menu, then lets go of the right button that opened them. */
void closeMenus (PeerInput& input)
{
    waitFor ([]
             { return ! juce::PopupMenu::dismissAllActiveMenus(); });
    input.mouse ({ 600.0f, 40.0f }, {});
}
} // namespace

//==============================================================================
TEST_F (EditorInAWindow, TheRightClickMenuSetsAPresetAndKeepsTheMix)
{
#if JUCE_WINDOWS
    GTEST_SKIP() << "the simulated right-click opens no menu window under Wine";
#endif

    auto& input = *peerInput;
    setParameter (processor, ParamIDs::mix, 55.0f);

    // The eight presets by name; the defaults are none of them.
    auto* presetMenu = openPresetMenu (input);
    ASSERT_NE (presetMenu, nullptr);
    std::vector<juce::String> titles;

    for (auto* item : menuItemsOf (*presetMenu))
        titles.push_back (item->getTitle());

    EXPECT_EQ (titles, presetNames());
    EXPECT_TRUE (tickedIn (*presetMenu).empty());

    // Choosing Cathedral sets its four values, each in one gesture for the host, and not the mix.
    std::vector<std::unique_ptr<ParameterGestureLog>> logs;

    for (const auto* id : knobIds)
        logs.push_back (std::make_unique<ParameterGestureLog> (*processor.apvts.getParameter (id)));

    auto* cathedral = itemTitled (*presetMenu, "Cathedral");
    ASSERT_NE (cathedral, nullptr);
    cathedral->getActions().invoke (juce::AccessibilityActionType::press);
    ASSERT_TRUE (waitFor ([&]
                          { return parameterValue (processor, ParamIDs::predelay) == 60.0f; }));
    closeMenus (input);

    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::roomSize), 0.97f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::damping), 0.2f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::width), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 55.0f);

    for (size_t i = 0; i < logs.size(); ++i)
        EXPECT_EQ (logs[i]->events, knobIds[i] == std::string (ParamIDs::mix) ? "" : "[v]") << knobIds[i];

    logs.clear();

    // Opened again, the menu ticks Cathedral, whatever the mix.
    knobOf (*editor, 3).slider.grabKeyboardFocus();
    input.key (juce::KeyPress::homeKey);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 0.0f);
    presetMenu = openPresetMenu (input);
    ASSERT_NE (presetMenu, nullptr);
    EXPECT_EQ (tickedIn (*presetMenu), std::vector<juce::String> { "Cathedral" });
    closeMenus (input);

    // A knob moved away leaves no preset ticked.
    knobOf (*editor, 1).slider.grabKeyboardFocus();
    input.key (juce::KeyPress::upKey);
    presetMenu = openPresetMenu (input);
    ASSERT_NE (presetMenu, nullptr);
    EXPECT_TRUE (tickedIn (*presetMenu).empty());
    closeMenus (input);
    EXPECT_EQ (editor->presetInUse(), nullptr);

    // Undone step by step: the damping's key, the mix's key, then the preset as one step.
    const auto undoKey = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    const auto presetNameInUse = [&]
    { return editor->presetInUse() != nullptr ? juce::String (editor->presetInUse()->name) : juce::String(); };

    input.key ('z', undoKey);
    EXPECT_EQ (presetNameInUse(), "Cathedral");
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 0.0f);
    input.key ('z', undoKey);
    EXPECT_EQ (presetNameInUse(), "Cathedral");
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 55.0f);
    input.key ('z', undoKey);
    EXPECT_EQ (presetNameInUse(), "");
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::roomSize), 0.5f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::damping), 0.4f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::width), 0.8f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::predelay), 20.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 55.0f);
}

TEST_F (EditorInAWindow, EveryPresetSetsItsValuesAndIsTicked)
{
    setParameter (processor, ParamIDs::mix, 80.0f);

    for (const auto& preset : FactoryPresets::all())
    {
        SCOPED_TRACE (preset.name);
        editor->applyPreset (preset);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::roomSize), preset.roomSize);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::damping), preset.damping);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::width), preset.width);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::predelay), preset.predelayMs);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 80.0f);
        EXPECT_EQ (editor->presetInUse(), &preset);

        std::vector<juce::String> ticked;
        auto menu = editor->createPresetMenu();
        juce::PopupMenu::MenuItemIterator items (menu);

        while (items.next())
            if (items.getItem().isTicked)
                ticked.push_back (items.getItem().text);

        EXPECT_EQ (ticked, std::vector<juce::String> { preset.name });
    }
}

TEST_F (EditorInAWindow, TheMenuTicksAndSwitchesTheSameDampingAtEveryRate)
{
    // Off for a new instance; each choice of the item switches the processor's mode and the tick,
    // and a preset leaves the mode as it is.
    const auto itemState = [this]
    {
        auto menu = editor->createContextMenu();
        juce::PopupMenu::MenuItemIterator items (menu);

        while (items.next())
            if (items.getItem().text == "Same damping at every sample rate")
                return std::optional<juce::PopupMenu::Item> (items.getItem());

        return std::optional<juce::PopupMenu::Item>();
    };

    for (const auto expected : { false, true, false })
    {
        const auto item = itemState();
        ASSERT_TRUE (item.has_value());
        EXPECT_EQ (item->isTicked, expected);
        EXPECT_EQ (processor.rateIndependentDamping(), expected);
        item->action();
    }

    ASSERT_TRUE (processor.rateIndependentDamping());
    editor->applyPreset (FactoryPresets::all().front());
    EXPECT_TRUE (processor.rateIndependentDamping());
}

TEST_F (EditorInAWindow, CtrlZUndoesEachGestureAndCtrlShiftZRedoesIt)
{
    auto& input = *peerInput;
    const auto undoKey = juce::ModifierKeys (juce::ModifierKeys::commandModifier);
    const auto redoKey = juce::ModifierKeys (juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier);

    // End on the pre-delay knob: 250 ms; undone, the default 20 ms; redone, 250 ms again.
    knobOf (*editor, 4).slider.grabKeyboardFocus();
    input.key (juce::KeyPress::endKey);
    EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), 250.0f);
    input.key ('z', undoKey);
    EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), 20.0f);
    input.key ('z', redoKey);
    EXPECT_EQ (parameterValue (processor, ParamIDs::predelay), 250.0f);

    // A drag, a key and a double-click are a step each, undone and redone in their order.
    auto& roomSlider = knobOf (*editor, 0).slider;
    const auto roomDial = editor->getLocalArea (&roomSlider, roomSlider.getLocalBounds()).getCentre().toFloat();
    input.drag (roomDial, roomDial.translated (0.0f, -100.0f));
    const auto draggedRoom = parameterValue (processor, ParamIDs::roomSize);
    EXPECT_GT (draggedRoom, 0.8f);

    knobOf (*editor, 3).slider.grabKeyboardFocus();
    input.key (juce::KeyPress::pageUpKey);
    EXPECT_EQ (parameterValue (processor, ParamIDs::mix), 40.0f);

    auto& mixSlider = knobOf (*editor, 3).slider;
    const auto mixDial = editor->getLocalArea (&mixSlider, mixSlider.getLocalBounds()).getCentre().toFloat();
    input.click (mixDial);
    input.click (mixDial);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 30.0f);

    struct Step
    {
        float roomSize, mix, predelay;
    };

    // After each step, from the last back to the first.
    const Step steps[] {
        { draggedRoom, 30.0f, 250.0f },
        { draggedRoom, 40.0f, 250.0f },
        { draggedRoom, 30.0f, 250.0f },
        { 0.5f, 30.0f, 250.0f },
        { 0.5f, 30.0f, 20.0f },
    };

    const auto expectStep = [&] (const Step& step)
    {
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::roomSize), step.roomSize);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), step.mix);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::predelay), step.predelay);
    };

    for (size_t i = 1; i < std::size (steps); ++i)
    {
        SCOPED_TRACE ("undo " + std::to_string (i));
        input.key ('z', undoKey);
        expectStep (steps[i]);
    }

    for (size_t i = std::size (steps) - 1; i-- > 0;)
    {
        SCOPED_TRACE ("redo to " + std::to_string (i));
        input.key ('z', redoKey);
        expectStep (steps[i]);
    }

    // Nothing more to redo: the key changes nothing.
    input.key ('z', redoKey);
    expectStep (steps[0]);
}
