// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "ParameterGestureLog.h"
#include "TestPlatform.h"
#include "TestSignals.h"
#include "editor/AttachedSlider.h"
#include "editor/EditorSettings.h"
#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace testing_helpers;
using namespace editor_testing;

namespace
{
juce::Image render (juce::Component& component)
{
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, false);
    return image;
}

std::unique_ptr<TarvioAudioEditor> makeEditor (TarvioAudioProcessor& processor)
{
    return std::unique_ptr<TarvioAudioEditor> (dynamic_cast<TarvioAudioEditor*> (processor.createEditorIfNeeded()));
}
} // namespace

//==============================================================================
TEST (EditorZoom, TwoHundredPercentReducedToHalfIsTheHundredPercentPicture)
{
    ScopedConfigHome config;
    TarvioAudioProcessor processor;
    auto editor = makeEditor (processor);
    const auto normal = render (*editor);

    editor->setZoom (2.0);
    ASSERT_EQ (editor->getWidth(), 1360);
    ASSERT_EQ (editor->getHeight(), 600);
    const auto doubled = render (*editor);

    // Each 2 × 2 block of the 200 % picture, averaged, against the pixel of the 100 % picture.
    // Shapes (panel, bars, arcs, dots, boxes) are the same paths filled with coverage
    // antialiasing at both sizes, so they differ by rounding only. Text differs more at its
    // edges: the glyphs' outlines are the same, but the glyph cache of JUCE's software renderer
    // places glyphs at a quantised sub-pixel offset, so an edge can shift by a fraction of a
    // pixel between the two sizes. Text is therefore held to the mean difference over its areas.
    std::vector<juce::Rectangle<int>> textAreas { { 28, 22, 240, 30 }, { 28, 52, 240, 18 } };

    for (int i = 0; i < 5; ++i)
    {
        auto& knob = knobOf (*editor, i);
        textAreas.push_back (knob.captionLabel.getBounds() + knob.getPosition());
        textAreas.push_back (knob.getBounds().withTop (knob.getY() + knob.slider.getHeight() - 16).withHeight (16));
    }

    int worstShape = 0;
    double textSum = 0.0, enlargedSum = 0.0, reducedSum = 0.0;
    int textCount = 0;

    for (int y = 0; y < 300; ++y)
    {
        for (int x = 0; x < 680; ++x)
        {
            const auto reference = normal.getPixelAt (x, y);
            const auto inText = std::any_of (textAreas.begin(), textAreas.end(), [x, y] (auto r)
                                             { return r.contains (x, y); });

            for (const auto channel : { &juce::Colour::getRed, &juce::Colour::getGreen, &juce::Colour::getBlue })
            {
                int blockSum = 0;

                for (int dy = 0; dy < 2; ++dy)
                {
                    for (int dx = 0; dx < 2; ++dx)
                    {
                        const auto value = (int) (doubled.getPixelAt (2 * x + dx, 2 * y + dy).*channel)();
                        blockSum += value;
                        enlargedSum += std::abs (value - (int) (reference.*channel)());
                    }
                }

                const auto difference = std::abs (juce::roundToInt (blockSum / 4.0) - (int) (reference.*channel)());
                reducedSum += difference;

                if (inText)
                {
                    textSum += difference;
                    ++textCount;
                }
                else
                {
                    worstShape = juce::jmax (worstShape, difference);
                }
            }
        }
    }

    // Tolerances, in 8-bit levels per channel. Curves are flattened into lines to a tolerance in
    // device pixels, so the arcs' and the dots' edges lie up to about a tenth of a pixel apart at
    // the two sizes: on the 225 levels between ink and panel, some 25 levels (measured: 25). 32,
    // an eighth of the scale, allows that and no more; a shape misplaced by one pixel or scaled
    // wrongly differs by the full contrast. Over the text the mean stays small (measured 2.1),
    // and over the whole picture well under one level (measured 0.36).
    const auto samples = 680.0 * 300.0 * 3.0;
    EXPECT_LE (worstShape, 32);
    EXPECT_LE (textSum / textCount, 4.0);
    EXPECT_LE (reducedSum / samples, 1.0);

    // Drawn, not enlarged: the 200 % picture is not the 100 % one with each pixel doubled, which
    // is what a bitmap scaled up would be. Against that it differs three times as much as the
    // reduction does from the 100 % picture (measured: 1.12 against 0.36).
    EXPECT_GT (enlargedSum / (4.0 * samples), 2.0 * reducedSum / samples);
}

TEST (EditorZoom, SizesKeepTheRatioAndTheLimits)
{
    ScopedConfigHome config;
    TarvioAudioProcessor processor;
    auto editor = makeEditor (processor);
    const auto layoutAtHundred = [&]
    {
        std::vector<juce::Rectangle<int>> bounds;

        for (auto* child : editor->getChildren())
            bounds.push_back (child->getBounds());

        return bounds;
    }();

    struct Case
    {
        double asked, zoom;
        int width, height;
    };

    // Every step of the menu, a step between them, and values beyond either limit.
    const Case cases[] {
        { 1.0, 1.0, 680, 300 },
        { 1.25, 1.25, 850, 375 },
        { 1.5, 1.5, 1020, 450 },
        { 2.0, 2.0, 1360, 600 },
        { 2.5, 2.5, 1700, 750 },
        { 3.0, 3.0, 2040, 900 },
        { 1.1, 1.1, 748, 330 },
        { 0.5, 1.0, 680, 300 },
        { 7.0, 3.0, 2040, 900 },
        { std::numeric_limits<double>::quiet_NaN(), 1.0, 680, 300 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        editor->setZoom (c.asked);
        EXPECT_EQ (editor->getZoom(), c.zoom);
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);

        // The layout is the 100 % one, drawn through the zoom.
        for (int i = 0; i < editor->getNumChildComponents(); ++i)
        {
            auto* child = editor->getChildComponent (i);
            EXPECT_EQ (child->getBounds(), layoutAtHundred[(size_t) i]) << i;
            const auto shown = editor->getLocalArea (child, child->getLocalBounds().toFloat());
            const auto expected = layoutAtHundred[(size_t) i].toFloat() * (float) c.zoom;
            EXPECT_NEAR (shown.getX(), expected.getX(), 1.0e-3f) << i;
            EXPECT_NEAR (shown.getY(), expected.getY(), 1.0e-3f) << i;
            EXPECT_NEAR (shown.getRight(), expected.getRight(), 1.0e-3f) << i;
            EXPECT_NEAR (shown.getBottom(), expected.getBottom(), 1.0e-3f) << i;
        }
    }

    // Dragging the corner: the larger of the two proportional sizes, within 100 % to 300 %, and a
    // whole width of which the height follows.
    struct Drag
    {
        double start;
        float dx, dy;
        double zoom;
    };

    const Drag drags[] {
        { 1.0, 340.0f, 0.0f, 1.5 },
        { 1.0, 0.0f, 150.0f, 1.5 },
        { 1.0, 100.0f, 300.0f, 2.0 },
        { 1.0, 1.0f, 0.0f, 681.0 / 680.0 },
        { 2.0, -340.0f, -150.0f, 1.5 },
        { 2.0, -340.0f, -10.0f, 1337.0 / 680.0 },
        { 2.0, -3000.0f, -3000.0f, 1.0 },
        { 1.0, 5000.0f, 0.0f, 3.0 },
        { 1.0, -50.0f, -50.0f, 1.0 },
    };

    for (const auto& d : drags)
        EXPECT_DOUBLE_EQ (TarvioAudioEditor::zoomForCornerDrag (d.start, d.dx, d.dy), d.zoom) << d.start << " + (" << d.dx << ", " << d.dy << ")";
}

TEST_F (EditorInAWindow, TheCornerGripAndTheMenuResizeTheWindow)
{
    auto& input = *peerInput;

    // The grip's corner, dragged by (340, 100): 1.5 by the width, which wins over the height.
    input.drag ({ 675.0f, 295.0f }, { 1015.0f, 395.0f });
    EXPECT_EQ (editor->getZoom(), 1.5);
    EXPECT_EQ (editor->getBounds().getWidth(), 1020);
    EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), 1020);
    EXPECT_EQ (editor->getPeer()->getBounds().getHeight(), 450);
    EXPECT_EQ (editor_settings::loadZoom(), 1.5);

    // A drag elsewhere on the background resizes nothing.
    input.drag ({ 300.0f, 20.0f }, { 600.0f, 300.0f });
    EXPECT_EQ (editor->getZoom(), 1.5);

    // The menu: the six steps, the current one ticked; each item applies its zoom.
    auto menu = editor->createZoomMenu();
    std::vector<int> ids, ticked;
    juce::PopupMenu::MenuItemIterator items (menu);

    while (items.next())
    {
        auto& item = items.getItem();

        ids.push_back (item.itemID);

        if (item.isTicked)
            ticked.push_back (item.itemID);

        if (item.itemID == 250)
            item.action();
    }

    EXPECT_EQ (ids, (std::vector<int> { 100, 125, 150, 200, 250, 300 }));
    EXPECT_EQ (ticked, (std::vector<int> { 150 }));
    EXPECT_EQ (editor->getZoom(), 2.5);
    EXPECT_EQ (editor->getPeer()->getBounds().getWidth(), 1700);
    EXPECT_EQ (editor->getPeer()->getBounds().getHeight(), 750);
    EXPECT_EQ (editor_settings::loadZoom(), 2.5);
}

TEST_F (EditorInAWindow, TheZoomMenuIsDrawnAtTheZoom)
{
   #if JUCE_WINDOWS
    // Under Wine no menu window appears on the desktop for the simulated right-click within the
    // test's wait; the menu's scale is proven on Linux and through both formats' hosting.
    GTEST_SKIP() << "the simulated right-click opens no menu window under Wine";
   #endif

    auto& input = *peerInput;
    const auto& desktop = juce::Desktop::getInstance();

    // The menu a right-click on the background opens, as its window lies on the screen.
    const auto menuWindowAt = [&] (double zoom)
    {
        editor->setZoom (zoom);
        runMessageLoopFor (100);
        std::vector<juce::Component*> before;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            before.push_back (desktop.getComponent (i));

        const auto position = juce::Point<float> (600.0f, 40.0f) * (float) zoom;
        input.mouse (position, {});
        input.mouse (position, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
        runMessageLoopFor (200);
        juce::Rectangle<int> bounds;

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); std::find (before.begin(), before.end(), window) == before.end() && window->getPeer() != nullptr)
                bounds = window->getPeer()->getBounds();

        juce::PopupMenu::dismissAllActiveMenus();
        input.mouse (position, {});
        runMessageLoopFor (200);
        return bounds;
    };

    // 150 %: at 200 % the menu, with the presets and the damping item, is wider than half the test's
    // 1280-pixel screen, and JUCE narrows a menu to what the screen holds at its scale.
    const auto hundred = menuWindowAt (1.0);
    const auto larger = menuWindowAt (1.5);
    ASSERT_FALSE (hundred.isEmpty());
    EXPECT_NEAR (larger.getWidth(), 1.5 * hundred.getWidth(), 2) << hundred.toString() << " and " << larger.toString();
    EXPECT_NEAR (larger.getHeight(), 1.5 * hundred.getHeight(), 2) << hundred.toString() << " and " << larger.toString();
}

TEST (EditorZoom, HostsResizeItWithinTheRatioAndTheLimits)
{
    ScopedConfigHome config;
    TarvioAudioProcessor processor;
    auto editor = makeEditor (processor);

    // What hosts ask of JUCE's wrappers: whether the editor may be resized, and within what.
    ASSERT_TRUE (editor->isResizable());
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 680);
    EXPECT_EQ (constrainer->getMinimumHeight(), 300);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2040);
    EXPECT_EQ (constrainer->getMaximumHeight(), 900);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 680.0 / 300.0);

    // A size a host sets through the constrainer (JUCE's LV2 wrapper sets every size the host
    // gives it so): the largest at the ratio that fits inside it, within the limits. A size at the
    // ratio up to the rounding of its height stays as it is.
    struct Case
    {
        int askedWidth, askedHeight, width, height;
    };

    const Case frames[] {
        { 1360, 600, 1360, 600 },
        { 1000, 1000, 1000, 441 },
        { 2000, 600, 1360, 600 },
        { 1000, 300, 680, 300 },
        { 680, 600, 680, 300 },
        { 777, 333, 755, 333 },
        { 5000, 5000, 2040, 900 },
        { 100, 100, 680, 300 },
        { 681, 300, 681, 300 },
        { 1337, 590, 1337, 590 },
    };

    for (const auto& c : frames)
    {
        SCOPED_TRACE (std::to_string (c.askedWidth) + " x " + std::to_string (c.askedHeight));
        editor->setSize (680, 300);
        editor->setBoundsConstrained ({ 0, 0, c.askedWidth, c.askedHeight });
        EXPECT_EQ (editor->getWidth(), c.width);
        EXPECT_EQ (editor->getHeight(), c.height);
        EXPECT_EQ (editor->getZoom(), c.width / 680.0);

        // The 100 % layout, drawn at the zoom: the last knob ends where it ends at 100 %.
        const auto& last = knobOf (*editor, 4);
        EXPECT_EQ (last.getRight(), 638);
        EXPECT_NEAR (editor->getLocalArea (&last, last.getLocalBounds().toFloat()).getRight(), 638.0f * (float) editor->getZoom(), 1.0e-3f);
    }

    // A host that sets a size off the ratio: drawn at the smaller of the two zooms, the layout
    // filling the rest as it would at that size unzoomed.
    struct FreeCase
    {
        int width, height;
        double zoom;
        int layoutWidth, layoutHeight;
    };

    const FreeCase freeSizes[] {
        { 1400, 500, 500.0 / 300.0, 840, 300 },
        { 2040, 300, 1.0, 2040, 300 },
        { 1000, 600, 1000.0 / 680.0, 680, 408 },
        { 4000, 900, 3.0, 1333, 300 },
    };

    for (const auto& c : freeSizes)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        TarvioAudioProcessor other;
        auto unzoomed = makeEditor (other);
        unzoomed->setSize (c.layoutWidth, c.layoutHeight);
        ASSERT_EQ (unzoomed->getZoom(), 1.0);

        editor->setSize (c.width, c.height);
        EXPECT_DOUBLE_EQ (editor->getZoom(), c.zoom);

        for (int i = 0; i < editor->getNumChildComponents(); ++i)
            EXPECT_EQ (editor->getChildComponent (i)->getBounds(), unzoomed->getChildComponent (i)->getBounds()) << i;
    }

    // Far beyond the limits at the ratio, 300 % is the most it draws at.
    editor->setSize (3000, 1324);
    EXPECT_EQ (editor->getZoom(), 3.0);
}

TEST (EditorZoom, ASizeTheHostSetsIsRememberedOnceItHolds)
{
    ScopedConfigHome config;
    TarvioAudioProcessor processor;

    {
        auto editor = makeEditor (processor);

        // Each step of a drag of the host's frame is a size; the one it stops at is remembered.
        for (const auto width : { 700, 800, 900, 1020 })
            editor->setBoundsConstrained ({ 0, 0, width, width * 300 / 680 });

        ASSERT_EQ (editor->getHeight(), 450);
        EXPECT_EQ (editor_settings::loadZoom(), 1.0);
        runMessageLoopFor (800);
        EXPECT_EQ (editor_settings::loadZoom(), 1.5);

        // One set just before the editor closes is remembered as it closes.
        editor->setBoundsConstrained ({ 0, 0, 1360, 600 });
    }

    EXPECT_EQ (editor_settings::loadZoom(), 2.0);
    auto editor = makeEditor (processor);
    EXPECT_EQ (editor->getWidth(), 1360);
    EXPECT_EQ (editor->getHeight(), 600);
}

TEST (EditorZoom, TheSizeIsRememberedPerUserAndNeverInTheState)
{
    ScopedConfigHome config;
    TarvioAudioProcessor processor;
    juce::MemoryBlock stateBefore, stateAfter;
    processor.getStateInformation (stateBefore);

    {
        auto editor = makeEditor (processor);
        EXPECT_EQ (editor->getZoom(), 1.0);
        editor->setZoom (1.5);
    }

    processor.getStateInformation (stateAfter);
    EXPECT_EQ (stateBefore, stateAfter);

    // A new editor, of this processor or of another one, opens at the size last chosen.
    {
        auto editor = makeEditor (processor);
        EXPECT_EQ (editor->getZoom(), 1.5);
        EXPECT_EQ (editor->getWidth(), 1020);
        EXPECT_EQ (editor->getHeight(), 450);
    }

    // The file is all that carries the size, so a restart reads what this one wrote: one written
    // by another process shows the same way.
    config.write ("zoom=2\n");
    TarvioAudioProcessor other;
    auto editor = makeEditor (other);
    EXPECT_EQ (editor->getWidth(), 1360);
    EXPECT_EQ (editor->getHeight(), 600);
}

TEST (EditorZoom, TheSizeIsRememberedInAFolderNamedBeyondAscii)
{
    // A user's folder may be named in any script: Latin letters with a diaeresis, a script that no
    // Western ANSI code page holds, and plain ASCII beside them.
    for (const auto* name : { "Zoë", "設定", "tarvio-config" })
    {
        SCOPED_TRACE (name);
        ScopedConfigHome config (juce::String::fromUTF8 (name));
        ASSERT_TRUE (config.folder.getFileName().startsWith (juce::String::fromUTF8 (name)));

        {
            TarvioAudioProcessor processor;
            makeEditor (processor)->setZoom (1.5);
        }

        EXPECT_TRUE (config.settings().existsAsFile());
        EXPECT_EQ (editor_settings::settingsFile(), config.settings());
        EXPECT_EQ (editor_settings::loadZoom(), 1.5);

        TarvioAudioProcessor processor;
        auto editor = makeEditor (processor);
        EXPECT_EQ (editor->getWidth(), 1020);
        EXPECT_EQ (editor->getHeight(), 450);
    }
}

TEST (EditorSettings, ReadsOnlyAWellFormedZoom)
{
    struct Case
    {
        const char* text;
        double zoom;
    };

    const Case cases[] {
        { "zoom=2\n", 2.0 },
        { "# comment\n  zoom = 1.25  \n\n", 1.25 },
        { "zoom=3", 3.0 },
        { "zoom=1", 1.0 },
        { "", 1.0 },
        { "zoom=", 1.0 },
        { "zoom=abc", 1.0 },
        { "zoom=2x", 1.0 },
        { "zoom=0.5", 1.0 },
        { "zoom=3.01", 1.0 },
        { "zoom=-2", 1.0 },
        { "zoom=nan", 1.0 },
        { "zoom=inf", 1.0 },
        { "zoom=1e308", 1.0 },
        { "zoom=2\nzoom=2", 1.0 },
        { "zoom=2\nsize=9", 1.0 },
        { "zoom 2", 1.0 },
        { "zoom=0x2", 1.0 },
        { "zoom=2.000000000000000000001", 1.0 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (editor_settings::parseZoom (c.text), c.zoom) << c.text;
}

TEST (EditorSettings, AHostileFileFallsBackToHundredPercent)
{
    ScopedConfigHome config;
    const auto file = config.settings();
    file.getParentDirectory().createDirectory();

    const auto expectHundred = [&] (const char* what)
    {
        TarvioAudioProcessor processor;
        auto editor = makeEditor (processor);
        EXPECT_EQ (editor->getZoom(), 1.0) << what;
        EXPECT_EQ (editor->getWidth(), 680) << what;
        EXPECT_EQ (editor->getHeight(), 300) << what;
    };

    expectHundred ("no file");

    // Too long: a valid line followed by padding past the size cap is not read at all.
    file.replaceWithText ("zoom=2\n" + juce::String::repeatedString ("#", editor_settings::maximumFileSize));
    expectHundred ("too long");

    // Binary junk, including NULs.
    {
        const char junk[] { 'z', 'o', 'o', 'm', '=', '2', 0, '\xff', '\xfe', 0, '\n' };
        file.replaceWithData (junk, sizeof (junk));
        expectHundred ("binary");
    }

    // A large file: only its size is looked at.
    {
        juce::MemoryBlock big (8 * 1024 * 1024, true);
        file.replaceWithData (big.getData(), big.getSize());
        expectHundred ("8 MiB of zeros");
    }

    // Not a regular file: a folder, a FIFO that no one writes (which must not hang), a device.
    file.deleteFile();
    file.createDirectory();
    expectHundred ("folder");
    file.deleteRecursively();

#if ! defined(_WIN32)
    // The rest is Linux's: a FIFO, a link to a device, file modes and the folder from HOME.
    ASSERT_EQ (mkfifo (file.getFullPathName().toRawUTF8(), 0600), 0);
    expectHundred ("FIFO");
    file.deleteFile();

    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (file, true));
    expectHundred ("link to /dev/zero");
    file.deleteFile();

    // Unreadable.
    file.replaceWithText ("zoom=2\n");
    chmod (file.getFullPathName().toRawUTF8(), 0);

    if (geteuid() != 0)
        expectHundred ("unreadable");

    chmod (file.getFullPathName().toRawUTF8(), 0600);

    // A relative XDG_CONFIG_HOME is ignored: only an absolute path names a settings folder.
    setEnvironmentVariable ("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ (editor_settings::settingsFile(), juce::File ("~/.config/Tarvio/editor.conf"));

    // Then the folder comes from HOME alone: a ~/.config/user-dirs.dirs (where a desktop names its
    // folders, and which anyone may plant) does not move it.
    const auto* previousHome = std::getenv ("HOME");
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    const auto home = config.settings().getParentDirectory().getParentDirectory().getChildFile ("home");
    ASSERT_TRUE (home.getChildFile ("elsewhere").createDirectory());
    ASSERT_TRUE (home.getChildFile (".config").createDirectory());
    ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_CONFIG_HOME=\"$HOME/elsewhere\"\n"));
    setEnvironmentVariable ("HOME", home.getFullPathName().toRawUTF8());
    EXPECT_EQ (editor_settings::settingsFile(), home.getChildFile (".config/Tarvio/editor.conf"));
    setEnvironmentVariable ("HOME", savedHome.c_str());
#endif
}

//==============================================================================
TEST_F (EditorInAWindow, EachKeyMovesTheFocusedKnobByItsStepAsOneGesture)
{
    auto& input = *peerInput;
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    struct Case
    {
        int knob;
        int key;
        juce::ModifierKeys modifiers;
        float expected;
    };

    // From the defaults: room size 0.5, damping 0.4, width 0.8 (shown as %), mix 30 %, pre-delay
    // 20 ms. A step is 1 % or 1 ms, a fine step a tenth of it (pre-delay holds whole ms only, so
    // its fine step stays 1 ms), a page ten steps.
    const Case cases[] {
        { 0, juce::KeyPress::upKey, {}, 0.51f },
        { 0, juce::KeyPress::rightKey, {}, 0.51f },
        { 0, juce::KeyPress::downKey, {}, 0.49f },
        { 0, juce::KeyPress::leftKey, {}, 0.49f },
        { 0, juce::KeyPress::upKey, shift, 0.501f },
        { 0, juce::KeyPress::downKey, shift, 0.499f },
        { 0, juce::KeyPress::pageUpKey, {}, 0.6f },
        { 0, juce::KeyPress::pageDownKey, {}, 0.4f },
        { 0, juce::KeyPress::homeKey, {}, 0.0f },
        { 0, juce::KeyPress::endKey, {}, 1.0f },
        { 1, juce::KeyPress::leftKey, {}, 0.39f },
        { 2, juce::KeyPress::pageUpKey, {}, 0.9f },
        { 3, juce::KeyPress::upKey, {}, 31.0f },
        { 3, juce::KeyPress::downKey, shift, 29.9f },
        { 3, juce::KeyPress::pageDownKey, {}, 20.0f },
        { 3, juce::KeyPress::endKey, {}, 100.0f },
        { 4, juce::KeyPress::upKey, {}, 21.0f },
        { 4, juce::KeyPress::downKey, shift, 19.0f },
        { 4, juce::KeyPress::pageUpKey, {}, 30.0f },
        { 4, juce::KeyPress::homeKey, {}, 0.0f },
        { 4, juce::KeyPress::endKey, {}, 250.0f },
    };

    for (const auto& c : cases)
    {
        const auto* id = knobIds[c.knob];
        SCOPED_TRACE (std::string (id) + " " + juce::KeyPress (c.key, c.modifiers, 0).getTextDescription().toStdString());
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        knobOf (*editor, c.knob).slider.grabKeyboardFocus();
        ASSERT_TRUE (knobOf (*editor, c.knob).slider.hasKeyboardFocus (false));

        ParameterGestureLog log (*parameter);
        input.key (c.key, c.modifiers);
        EXPECT_NEAR (parameterValue (processor, id), c.expected, 1.0e-5f);
        EXPECT_EQ (log.events, "[v]");
    }

    // At an end a key changes nothing and begins no gesture; with Ctrl or Alt it is not the knob's.
    auto* mix = processor.apvts.getParameter (ParamIDs::mix);
    knobOf (*editor, 3).slider.grabKeyboardFocus();
    input.key (juce::KeyPress::endKey);
    {
        ParameterGestureLog log (*mix);
        input.key (juce::KeyPress::upKey);
        input.key (juce::KeyPress::downKey, juce::ModifierKeys::ctrlModifier);
        input.key (juce::KeyPress::downKey, juce::ModifierKeys::altModifier);
        EXPECT_EQ (log.events, "");
        EXPECT_EQ (parameterValue (processor, ParamIDs::mix), 100.0f);
    }
}

TEST_F (EditorInAWindow, TabWalksTheFiveKnobsAndTheFocusShows)
{
    auto& input = *peerInput;
    const auto focusedKnob = [&]
    {
        for (int i = 0; i < 5; ++i)
            if (knobOf (*editor, i).slider.hasKeyboardFocus (false))
                return i;

        return -1;
    };

    editor->grabKeyboardFocus();
    ASSERT_EQ (focusedKnob(), -1);
    const auto unmarked = render (*editor);

    std::vector<int> walk;

    for (int i = 0; i < 6; ++i)
    {
        input.key (juce::KeyPress::tabKey);
        walk.push_back (focusedKnob());
    }

    for (int i = 0; i < 2; ++i)
    {
        input.key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier);
        walk.push_back (focusedKnob());
    }

    EXPECT_EQ (walk, (std::vector<int> { 0, 1, 2, 3, 4, 0, 4, 3 }));
    EXPECT_TRUE (editor->isFocusMarkShown());

    // The mark: a ring in the accent colour around the focused knob (the mix knob, x 398 to 518),
    // and nothing else changed elsewhere.
    const auto marked = render (*editor);
    const auto knob = knobOf (*editor, 3).getBounds();
    const auto ringLeft = knob.getX() + 2;
    const auto middle = knob.getCentreY();
    EXPECT_LT (marked.getPixelAt (ringLeft, middle).getGreen(), 0x80) << marked.getPixelAt (ringLeft, middle).toDisplayString (false);
    EXPECT_EQ (unmarked.getPixelAt (ringLeft, middle).withAlpha ((juce::uint8) 255), juce::Colour (0xFFFBF6E9));

    int changedOutside = 0;

    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 680; ++x)
            if (! knob.contains (x, y) && marked.getPixelAt (x, y) != unmarked.getPixelAt (x, y))
                ++changedOutside;

    EXPECT_EQ (changedOutside, 0);

    // A click on a knob moves the focus there without the keyboard's mark; a key brings it back.
    const auto dial = editor->getLocalArea (&knobOf (*editor, 1).slider, knobOf (*editor, 1).slider.getLocalBounds()).getCentre().toFloat();
    input.click (dial);
    EXPECT_EQ (focusedKnob(), 1);
    EXPECT_FALSE (editor->isFocusMarkShown());
    input.key (juce::KeyPress::upKey);
    EXPECT_TRUE (editor->isFocusMarkShown());
}

TEST (EditorKeys, DoubleClickGivesTheDefaultAndShiftDragMovesFinely)
{
    ScopedConfigHome config;

    for (const auto zoom : { 1.0, 2.0 })
    {
        SCOPED_TRACE (zoom);
        TarvioAudioProcessor processor;
        auto editor = showTarvioEditor (processor);

        if (editor == nullptr)
            GTEST_SKIP() << "no X display";

        editor->setZoom (zoom);
        PeerInput input (*editor);

        for (int i = 0; i < 5; ++i)
        {
            const auto* id = knobIds[i];
            SCOPED_TRACE (id);
            auto* parameter = processor.apvts.getParameter (id);
            const auto& range = parameter->getNormalisableRange();
            auto& slider = knobOf (*editor, i).slider;
            const auto dial = editor->getLocalArea (&slider, slider.getLocalBounds()).getCentre().toFloat();

            // A drag of 100 pixels up, at 100 %, turns the knob by 100 / 250 of its range; with
            // Shift held by 100 / 2500. Pixels are the editor's own, so at 200 % it takes twice
            // as many on the screen.
            const auto drag = [&] (juce::ModifierKeys keys)
            {
                parameter->setValueNotifyingHost (0.3f);
                ParameterGestureLog log (*parameter);
                input.drag (dial, dial.translated (0.0f, -100.0f * (float) zoom), keys);
                EXPECT_EQ (log.events.front(), '[');
                EXPECT_EQ (log.events.back(), ']');
                EXPECT_EQ (std::count (log.events.begin(), log.events.end(), '['), 1) << log.events;
                return parameter->getValue();
            };

            EXPECT_NEAR (drag ({}), range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (0.3f + 0.4f))), 1.0e-4f);
            EXPECT_NEAR (drag (juce::ModifierKeys::shiftModifier), range.convertTo0to1 (range.snapToLegalValue (range.convertFrom0to1 (0.3f + 0.04f))), 1.0e-4f);

            // A double-click returns to the default. Each click is a gesture of its own without a
            // change; the change is one gesture of its own after them.
            ParameterGestureLog log (*parameter);
            input.click (dial);
            input.click (dial);
            EXPECT_NEAR (parameter->getValue(), parameter->getDefaultValue(), 1.0e-6f);
            EXPECT_EQ (log.events, "[][][v]");
        }
    }
}

TEST (Knob, OwnsItsKeysAndItsFineDragWithoutAnEditor)
{
    // The knob alone in a window, as another editor would hold it.
    if (! internWindowManagerAtoms())
        GTEST_SKIP() << "no X display";

    TarvioAudioProcessor processor;
    TarvioLookAndFeel lookAndFeel (Palette {});
    AttachedSlider knob (processor.apvts, ParamIDs::roomSize, "Tamano", lookAndFeel);
    AttachedSlider predelay (processor.apvts, ParamIDs::predelay, "Pre-delay", lookAndFeel);
    juce::Component window;
    window.setSize (240, 142);
    knob.setBounds (0, 0, 120, 142);
    predelay.setBounds (120, 0, 120, 142);
    window.addAndMakeVisible (knob);
    window.addAndMakeVisible (predelay);
    window.addToDesktop (0);
    window.setVisible (true);
    PeerInput input (window);
    int keysTaken = 0;
    knob.onKeyTaken = [&]
    { ++keysTaken; };

    struct Case
    {
        AttachedSlider* knob;
        int key;
        juce::ModifierKeys modifiers;
        float expected;
    };

    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const Case cases[] {
        { &knob, juce::KeyPress::upKey, {}, 0.51f },
        { &knob, juce::KeyPress::leftKey, shift, 0.499f },
        { &knob, juce::KeyPress::pageDownKey, {}, 0.4f },
        { &knob, juce::KeyPress::endKey, {}, 1.0f },
        { &predelay, juce::KeyPress::upKey, shift, 21.0f },
        { &predelay, juce::KeyPress::pageUpKey, {}, 30.0f },
    };

    for (const auto& c : cases)
    {
        const auto* id = c.knob == &knob ? ParamIDs::roomSize : ParamIDs::predelay;
        SCOPED_TRACE (std::string (id) + " " + juce::KeyPress (c.key, c.modifiers, 0).getTextDescription().toStdString());
        auto* parameter = processor.apvts.getParameter (id);
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
        c.knob->slider.grabKeyboardFocus();
        ASSERT_TRUE (c.knob->slider.hasKeyboardFocus (false));

        ParameterGestureLog log (*parameter);
        input.key (c.key, c.modifiers);
        EXPECT_NEAR (parameterValue (processor, id), c.expected, 1.0e-5f);
        EXPECT_EQ (log.events, "[v]");
    }

    EXPECT_EQ (keysTaken, 4);

    // A drag of 100 pixels turns it by 100 / 250 of its range, with Shift by 100 / 2500.
    auto* parameter = processor.apvts.getParameter (ParamIDs::roomSize);
    const auto dial = knob.slider.getBounds().getCentre().toFloat();

    for (const auto& [keys, expected] : { std::pair { juce::ModifierKeys(), 0.7f }, std::pair { shift, 0.34f } })
    {
        parameter->setValueNotifyingHost (0.3f);
        ParameterGestureLog log (*parameter);
        input.drag (dial, dial.translated (0.0f, -100.0f), keys);
        EXPECT_NEAR (parameter->getValue(), expected, 1.0e-4f) << keys.isShiftDown();
        EXPECT_EQ (log.events.front(), '[');
        EXPECT_EQ (log.events.back(), ']');
    }
}
