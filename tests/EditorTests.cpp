// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "TestSignals.h"
#include "editor/AttachedSlider.h"
#include "editor/PluginEditor.h"
#include "editor/TarvioLookAndFeel.h"
#include "plugin/PluginProcessor.h"
#include "state/Parameters.h"

#include "TestPlatform.h"
#include <limits>
#include <thread>

using namespace testing_helpers;
using juce::Rectangle;

namespace
{
// The tests build their own look-and-feel objects from this palette and also compare the real
// editor's pixels and label colours with it, so it has to hold the same colours the editor uses.
// The initialisers are positional and all of one type: reordering the members of Palette would
// shift colours here without a compile error.
const Palette palette { juce::Colour (0xFFFBF6E9), juce::Colour (0xFFDCD0B8), juce::Colour (0xFF1A1A1A), juce::Colour (0xFF8A8374), juce::Colour (0xFF1A1A1A), juce::Colour (0xFFD5C9AF), juce::Colour (0xFFF2EBD9), juce::Colour (0xFFFBF6E9), juce::Colour (0xFF1A1A1A) };

// The position in this array is the knob's index throughout: captions, EditorParts::knobs and
// Case::knobX use the same order, so 2 is the width knob and 4 the pre-delay in all of them.
const char* const knobIds[] { "roomSize", "damping", "width", "mix", "predelay" };
const char* const captions[] { "Tamano", "Amortiguacion", "Ancho", "Mix", "Pre-delay" };

/** The editor's children in the order it adds them: title, subtitle, then the five knobs. */
struct EditorParts
{
    // Only EXPECT can be used here, because the ASSERT macros return from the function and do not
    // compile in a constructor. Construction therefore goes on after a wrong child count, and a
    // missing child or one of another type leaves a null pointer.
    explicit EditorParts (juce::Component& editor)
    {
        // Two labels and five knobs. A child added before or between them would shift the indices
        // used below.
        EXPECT_EQ (editor.getNumChildComponents(), 7);
        title = dynamic_cast<juce::Label*> (editor.getChildComponent (0));
        subtitle = dynamic_cast<juce::Label*> (editor.getChildComponent (1));

        for (int i = 0; i < 5; ++i)
            knobs[i] = dynamic_cast<AttachedSlider*> (editor.getChildComponent (2 + i));
    }

    // These pointers own nothing: the editor owns the components, so they dangle as soon as it is
    // destroyed.
    juce::Label* title = nullptr;
    juce::Label* subtitle = nullptr;
    AttachedSlider* knobs[5] {};
};

/** Records the colour and the bounds of every filled shape while rendering as usual. */
class RecordingContext : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    struct Fill
    {
        juce::Colour colour;
        Rectangle<float> bounds;
    };

    // The image is what the base class draws on; the tests look at the recorded fills and not at
    // its pixels.
    explicit RecordingContext (const juce::Image& image) :
        LowLevelGraphicsSoftwareRenderer (image)
    {
    }

    // The colour is kept as it was set, before any blending with the image, which is why alpha can
    // be compared exactly later.
    void setFill (const juce::FillType& fill) override
    {
        colour = fill.colour;
        LowLevelGraphicsSoftwareRenderer::setFill (fill);
    }

    // Pairs the shape with the colour set last. A stroked arc arrives as the outline of its
    // stroke, so its bounds include half the line's thickness on either side. Only path fills are
    // recorded.
    void fillPath (const juce::Path& path, const juce::AffineTransform& transform) override
    {
        fills.push_back ({ colour, path.getBoundsTransformed (transform) });
        LowLevelGraphicsSoftwareRenderer::fillPath (path, transform);
    }

    // Carries the colour from setFill to the fillPath calls that follow it; several shapes may
    // share one setting.
    juce::Colour colour;
    std::vector<Fill> fills;
};

// Calls the drawing method directly, without a window or a layout, and returns the fills in
// drawing order. The result is a copy, since the context ends with this function.
std::vector<RecordingContext::Fill> drawKnob (TarvioLookAndFeel& lookAndFeel, juce::Slider& slider, int width, int height, float position)
{
    // The image is at least one pixel each way so that an empty knob can be tested: the drawing
    // method below still receives the width or height of 0.
    juce::Image image (juce::Image::ARGB, juce::jmax (width, 1), juce::jmax (height, 1), true);
    RecordingContext context (image);
    juce::Graphics g (context);
    const auto pi = juce::MathConstants<float>::pi;
    // The angles run clockwise from the top, over 1.6 pi in all. Position 0.5 gives 1.2 pi + 0.8
    // pi = 2 pi, which points straight up.
    lookAndFeel.drawRotarySlider (g, 0, 0, width, height, position, 1.2f * pi, 2.8f * pi, slider);
    return context.fills;
}

// Paints the component and its children into memory at its current size, so no window or display
// is needed.
juce::Image renderEditor (juce::Component& editor)
{
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    juce::Graphics g (image);
    editor.paintEntireComponent (g, false);
    return image;
}

// The ASSERT leaves only this helper, so the calling test carries on with its next component after
// a null pointer. The label names the case in the failure message, as many cases share this one
// line.
void expectBounds (const juce::Component* component, Rectangle<int> expected, const std::string& label)
{
    ASSERT_NE (component, nullptr) << label;
    EXPECT_EQ (component->getBounds(), expected) << label << ": " << component->getBounds().toString() << " instead of " << expected.toString();
}
} // namespace

// One editor goes through all the sizes in turn, so the layout must follow from the present size
// alone and not from the sizes before it.
TEST (Editor, LayoutAtEverySize)
{
    struct Case
    {
        int width, height;
        Rectangle<int> title, subtitle;
        // The left edge of each knob; the width, top and height after it are common to all five.
        int knobX[5];
        int knobWidth, rowTop, rowHeight;
    };

    // The five knobs share the width less 80, starting at x 38: (680 - 80) / 5 = 120 and (1000 -
    // 80) / 5 = 184. Widths 76 and 0 leave less than nothing, so the knobs get width 0, not a
    // negative one. The labels are 240 wide at most and otherwise the width less 56: 76 - 56 = 20.
    // At height 60 the title keeps 16 pixels and the subtitle and knobs none.
    const Case cases[] {
        { 680, 300, { 28, 22, 240, 30 }, { 28, 52, 240, 18 }, { 38, 158, 278, 398, 518 }, 120, 84, 142 },
        { 1000, 300, { 28, 22, 240, 30 }, { 28, 52, 240, 18 }, { 38, 222, 406, 590, 774 }, 184, 84, 142 },
        { 76, 300, { 28, 22, 20, 30 }, { 28, 52, 20, 18 }, { 38, 38, 38, 38, 38 }, 0, 84, 142 },
        { 0, 0, { 28, 22, 0, 0 }, { 28, 22, 0, 0 }, { 38, 38, 38, 38, 38 }, 0, 26, 0 },
        { 680, 60, { 28, 22, 240, 16 }, { 28, 38, 240, 0 }, { 38, 158, 278, 398, 518 }, 120, 42, 0 },
    };

    // Declared before the editor, which refers to it, so that it is destroyed after it.
    TarvioAudioProcessor processor;
    TarvioAudioEditor editor (processor);
    // The size the editor opens with, checked before the loop changes it.
    EXPECT_EQ (editor.getWidth(), 680);
    EXPECT_EQ (editor.getHeight(), 300);
    EXPECT_TRUE (editor.isResizable());

    EditorParts parts (editor);

    for (const auto& c : cases)
    {
        const auto label = std::to_string (c.width) + " x " + std::to_string (c.height);
        // Lays the children out before it returns. The first case equals the opening size, so it
        // checks the layout made at construction.
        editor.setSize (c.width, c.height);

        expectBounds (parts.title, c.title, label + " title");
        expectBounds (parts.subtitle, c.subtitle, label + " subtitle");

        for (int i = 0; i < 5; ++i)
            expectBounds (parts.knobs[i], { c.knobX[i], c.rowTop, c.knobWidth, c.rowHeight }, label + " " + captions[i]);
    }
}

TEST (Editor, LabelsAndKnobsSayWhatTheyShould)
{
    TarvioAudioProcessor processor;
    TarvioAudioEditor editor (processor);
    EditorParts parts (editor);

    // Stops the test here on a null pointer, which the next lines would dereference.
    ASSERT_NE (parts.title, nullptr);
    EXPECT_EQ (parts.title->getText(), "Tarvio");
    EXPECT_EQ (parts.title->getFont().getHeight(), 24.0f);
    EXPECT_TRUE (parts.title->getFont().isBold());
    EXPECT_EQ (parts.title->findColour (juce::Label::textColourId), palette.text);
    EXPECT_EQ (parts.title->getJustificationType(), juce::Justification::centredLeft);

    ASSERT_NE (parts.subtitle, nullptr);
    EXPECT_EQ (parts.subtitle->getText(), "reverberador  -  algoritmo con predelay");
    EXPECT_EQ (parts.subtitle->getFont().getHeight(), 11.0f);
    EXPECT_FALSE (parts.subtitle->getFont().isBold());
    EXPECT_EQ (parts.subtitle->findColour (juce::Label::textColourId), palette.textMuted);

    for (int i = 0; i < 5; ++i)
    {
        auto* knob = parts.knobs[i];
        ASSERT_NE (knob, nullptr) << i;
        EXPECT_EQ (knob->captionLabel.getText(), captions[i]);
        // The name joins the caption and the parameter's ID, for example "Tamano roomSize".
        EXPECT_EQ (knob->slider.getName(), juce::String (captions[i]) + " " + knobIds[i]);
        EXPECT_EQ (knob->slider.getTooltip(), captions[i]);
        EXPECT_EQ (knob->slider.getHelpText(), captions[i]);
        EXPECT_EQ (knob->slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob->slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        // The box under the dial only displays the value; typing into it is not possible.
        EXPECT_FALSE (knob->slider.isTextBoxEditable());
        EXPECT_EQ (knob->captionLabel.getFont().getHeight(), 11.0f);
        EXPECT_TRUE (knob->captionLabel.getFont().isBold());
        EXPECT_EQ (knob->captionLabel.getJustificationType(), juce::Justification::centred);
        EXPECT_EQ (knob->captionLabel.findColour (juce::Label::textColourId), palette.textMuted);

        // Both start as true, so the false expected below can only have been written by the call,
        // which returns its answers through these references.
        bool allowsClick = true, allowsClickOnChildren = true;
        knob->captionLabel.getInterceptsMouseClicks (allowsClick, allowsClickOnChildren);
        EXPECT_FALSE (allowsClick);
        EXPECT_FALSE (allowsClickOnChildren);

        // The value box shows the parameter's own text.
        EXPECT_EQ (knob->slider.getTextFromValue (knob->slider.getValue()), processor.apvts.getParameter (knobIds[i])->getCurrentValueAsText());
    }
}

TEST (Knob, CaptionAndSliderAtEveryHeight)
{
    struct Case
    {
        int height;
        Rectangle<int> caption, slider;
    };

    // The caption sits at the bottom, 14 to 18 pixels high depending on the knob's height, and the
    // slider takes the rest: 142 - 18 = 124, and 120 - 17 = 103. Below 14 pixels the caption takes
    // all there is and the slider's height is 0.
    const Case cases[] {
        { 40, { 0, 26, 120, 14 }, { 0, 0, 120, 26 } },
        { 98, { 0, 84, 120, 14 }, { 0, 0, 120, 84 } },
        { 120, { 0, 103, 120, 17 }, { 0, 0, 120, 103 } },
        { 142, { 0, 124, 120, 18 }, { 0, 0, 120, 124 } },
        { 13, { 0, 0, 120, 13 }, { 0, 0, 120, 0 } },
        { 0, { 0, 0, 120, 0 }, { 0, 0, 120, 0 } },
    };

    TarvioAudioProcessor processor;
    TarvioLookAndFeel lookAndFeel (palette);
    // The tooltip differs from the caption here, unlike in the editor, which shows that tooltip
    // and help text come from the last argument while the name is built from the caption.
    AttachedSlider knob (processor.apvts, ParamIDs::mix, "Mix", lookAndFeel, "Mezcla");

    EXPECT_EQ (knob.slider.getTooltip(), "Mezcla");
    EXPECT_EQ (knob.slider.getHelpText(), "Mezcla");
    EXPECT_EQ (knob.slider.getName(), "Mix mix");

    for (const auto& c : cases)
    {
        knob.setSize (120, c.height);
        expectBounds (&knob.captionLabel, c.caption, "caption at " + std::to_string (c.height));
        expectBounds (&knob.slider, c.slider, "slider at " + std::to_string (c.height));
    }
}

// First from slider to parameter, knob by knob, then from a restored state back to the sliders.
TEST (Knob, MovesItsParameterBothWays)
{
    TarvioAudioProcessor processor;
    TarvioAudioEditor editor (processor);
    EditorParts parts (editor);

    for (int i = 0; i < 5; ++i)
    {
        auto& slider = parts.knobs[i]->slider;
        auto* parameter = processor.apvts.getParameter (knobIds[i]);
        const auto& range = parameter->getNormalisableRange();

        // Slider and parameter work in the same units, so values pass between them without
        // conversion.
        EXPECT_EQ (slider.getMinimum(), range.start);
        EXPECT_EQ (slider.getMaximum(), range.end);

        // Turning the knob sets the parameter.
        const auto turned = range.convertFrom0to1 (0.8f);
        // The synchronous notification reaches the parameter before setValue returns, which lets
        // the next line read it without running a message loop.
        slider.setValue (turned, juce::sendNotificationSync);
        EXPECT_NEAR (parameterValue (processor, knobIds[i]), turned, 1.0e-4) << knobIds[i];

        // Double-click returns to the parameter's default.
        EXPECT_TRUE (slider.isDoubleClickReturnEnabled());
        // The parameter gives its default as a proportion from 0 to 1, so it is converted to the
        // slider's units before comparing.
        EXPECT_NEAR (slider.getDoubleClickReturnValue(), range.convertFrom0to1 (parameter->getDefaultValue()), 1.0e-4) << knobIds[i];
    }

    // A restored state turns the knobs.
    juce::MemoryBlock block;
    {
        // A second processor makes the state and is gone before it is used; only the bytes in the
        // block are carried over. Both values differ from what the loop above left behind, so
        // finding them on the knobs proves the restore.
        TarvioAudioProcessor other;
        setParameter (other, ParamIDs::width, 0.25f);
        setParameter (other, ParamIDs::predelay, 99.0f);
        other.getStateInformation (block);
    }

    processor.setStateInformation (block.getData(), (int) block.getSize());
    // Read straight after the restore with no message loop in between: the knobs must have
    // followed within the call.
    EXPECT_NEAR (parts.knobs[2]->slider.getValue(), 0.25, 1.0e-4);
    EXPECT_NEAR (parts.knobs[4]->slider.getValue(), 99.0, 1.0e-4);
}

TEST (Knob, UnknownParameterBindsNothing)
{
    TarvioAudioProcessor processor;
    TarvioLookAndFeel lookAndFeel (palette);
    AttachedSlider knob (processor.apvts, "volume", "Volumen", lookAndFeel);
    // A juce::Slider ranges from 0 to 10 unless told otherwise, so 5 is kept as it is and not
    // clamped.
    knob.slider.setValue (5.0);
    EXPECT_EQ (knob.slider.getValue(), 5.0);
    // The mix is still at its default of 30, so moving the unbound slider has not reached it.
    EXPECT_FLOAT_EQ (parameterValue (processor, ParamIDs::mix), 30.0f);
}

TEST (LookAndFeel, SetsItsSixteenColours)
{
    TarvioLookAndFeel lookAndFeel (palette);

    // The last entry gives labels the muted colour by default, while the editor's title is
    // expected in the full text colour, so the title needs a colour of its own.
    const std::pair<int, juce::Colour> expected[] {
        { juce::Slider::rotarySliderFillColourId, palette.accent },
        { juce::Slider::rotarySliderOutlineColourId, palette.track },
        { juce::Slider::textBoxTextColourId, palette.text },
        { juce::Slider::textBoxBackgroundColourId, palette.background },
        { juce::Slider::textBoxOutlineColourId, palette.border },
        { juce::ComboBox::backgroundColourId, palette.background },
        { juce::ComboBox::outlineColourId, palette.border },
        { juce::ComboBox::textColourId, palette.text },
        { juce::ComboBox::arrowColourId, palette.textMuted },
        { juce::PopupMenu::backgroundColourId, palette.background },
        { juce::PopupMenu::textColourId, palette.text },
        { juce::PopupMenu::highlightedBackgroundColourId, palette.accent },
        { juce::PopupMenu::highlightedTextColourId, palette.textOnAccent },
        { juce::ToggleButton::textColourId, palette.text },
        { juce::ToggleButton::tickColourId, palette.accent },
        { juce::Label::textColourId, palette.textMuted },
    };

    // The ID is printed in hexadecimal, the form in which JUCE's headers declare colour IDs.
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (lookAndFeel.findColour (id), colour) << std::hex << id;

    // Everything else is the framework's dark scheme.
    juce::LookAndFeel_V4 plain;
    // Two colours outside the list, compared with an untouched LookAndFeel_V4 as samples of what
    // must stay unchanged.
    EXPECT_EQ (lookAndFeel.findColour (juce::TextButton::buttonColourId), plain.findColour (juce::TextButton::buttonColourId));
    EXPECT_EQ (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId), plain.findColour (juce::ResizableWindow::backgroundColourId));
}

TEST (LookAndFeel, DrawsTheWorkedExample)
{
    TarvioLookAndFeel lookAndFeel (palette);
    juce::Slider slider;
    // The slider has no colours of its own, so those it looks up while being drawn come from this
    // look-and-feel.
    slider.setLookAndFeel (&lookAndFeel);

    const auto fills = drawKnob (lookAndFeel, slider, 100, 80, 0.5f);
    // The checks below index the list, so any other count ends the test here.
    ASSERT_EQ (fills.size(), 3u);

    // Track arc, value arc, dot: all fully opaque in the look-and-feel's colours.
    EXPECT_EQ (fills[0].colour, palette.track);
    EXPECT_EQ (fills[1].colour, palette.accent);
    EXPECT_EQ (fills[2].colour, palette.accent);

    const auto dot = fills[2].bounds;
    // Half the shorter side is 40 and the arc's radius 40 * 0.68 = 27.2. The dot's centre lies at
    // 0.72 of that, straight up from (50, 40): 40 - 19.584 = 20.416. The dot is 5 across, so its
    // corner is at 50 - 2.5 = 47.5 and 20.416 - 2.5 = 17.916.
    EXPECT_NEAR (dot.getX(), 47.5f, 1.0e-3f);
    EXPECT_NEAR (dot.getY(), 17.916f, 1.0e-3f);
    EXPECT_NEAR (dot.getWidth(), 5.0f, 1.0e-4f);
    EXPECT_NEAR (dot.getHeight(), 5.0f, 1.0e-4f);

    // The track arc of radius 27.2 about (50, 40), 2.5 thick: from 1.2 pi round the top to 2.8 pi.
    const auto track = fills[0].bounds;
    EXPECT_NEAR (track.getCentreX(), 50.0f, 0.1f);
    EXPECT_NEAR (track.getY(), 40.0f - 27.2f - 1.25f, 0.1f);
    // The sweep passes both the leftmost and the rightmost point of the circle, so the arc is as
    // wide as the whole ring: 54.4 + 2.5 = 56.9.
    EXPECT_NEAR (track.getWidth(), 2.0f * 27.2f + 2.5f, 0.1f);

    // The value arc ends at the top: its right edge is the round cap at x 50 + 1.25.
    EXPECT_NEAR (fills[1].bounds.getRight(), 51.25f, 0.1f);

    // A non-square area takes its radius from the shorter side; an empty one draws the dot only.
    const auto wide = drawKnob (lookAndFeel, slider, 100, 60, 0.5f);
    // The dot is drawn last, hence back(). The shorter side of 60 gives a radius of 30 * 0.68 =
    // 20.4, and the dot's centre lies at 30 - 14.688 = 15.312.
    EXPECT_NEAR (wide.back().bounds.getCentreY(), 30.0f - 20.4f * 0.72f, 1.0e-3f);

    const auto empty = drawKnob (lookAndFeel, slider, 0, 80, 0.5f);
    ASSERT_EQ (empty.size(), 1u);
    // With width 0 the radius is 0 and the centre (0, 40), so the 5-pixel dot reaches 2.5 to each
    // side of that point.
    EXPECT_EQ (empty[0].bounds, Rectangle<float> (-2.5f, 37.5f, 5.0f, 5.0f));

    // A failed ASSERT above skips this line; the slider is still destroyed before the
    // look-and-feel, being declared after it.
    slider.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, DisabledSlidersAreTranslucentAndColoursStayPerSlider)
{
    TarvioLookAndFeel lookAndFeel (palette);
    juce::Component parent;
    // Two sliders on one look-and-feel, to show that what is set on one does not leak into the
    // other.
    juce::Slider first, second;
    parent.addAndMakeVisible (first);
    parent.addAndMakeVisible (second);
    first.setLookAndFeel (&lookAndFeel);
    second.setLookAndFeel (&lookAndFeel);

    // Only the parent is disabled. A JUCE component counts as disabled whenever one of its parents
    // is, so the sliders must be drawn as such.
    parent.setEnabled (false);

    // Inside a disabled parent: alpha 89, red, green and blue as they were.
    const auto disabled = drawKnob (lookAndFeel, first, 100, 80, 0.3f);
    ASSERT_EQ (disabled.size(), 3u);
    EXPECT_EQ (disabled[0].colour, palette.track.withAlpha ((juce::uint8) 89));
    EXPECT_EQ (disabled[1].colour, palette.accent.withAlpha ((juce::uint8) 89));
    EXPECT_EQ (disabled[2].colour, palette.accent.withAlpha ((juce::uint8) 89));

    // Enabled again, or the checks for opaque colours below would meet the translucent drawing.
    parent.setEnabled (true);

    // A translucent colour on one slider: that slider alone changes, and is drawn opaque.
    first.setColour (juce::Slider::rotarySliderFillColourId, juce::Colour (0x80FF0000));
    const auto coloured = drawKnob (lookAndFeel, first, 100, 80, 0.3f);
    // Drawn after the coloured slider on purpose: a colour that the shared look-and-feel had kept
    // from the first drawing would show up here.
    const auto plain = drawKnob (lookAndFeel, second, 100, 80, 0.3f);

    // The slider's own alpha of 0x80 is replaced by full opacity; red, green and blue stay as they
    // were set.
    EXPECT_EQ (coloured[1].colour, juce::Colour (0xFFFF0000));
    EXPECT_EQ (coloured[2].colour, juce::Colour (0xFFFF0000));
    // The track is looked up under another colour ID, so the new fill colour leaves it alone.
    EXPECT_EQ (coloured[0].colour, palette.track);
    EXPECT_EQ (plain[1].colour, palette.accent);
    EXPECT_EQ (plain[2].colour, palette.accent);

    first.setLookAndFeel (nullptr);
    second.setLookAndFeel (nullptr);
}

TEST (Editor, PaintsPanelBarsAndText)
{
    TarvioAudioProcessor processor;
    TarvioAudioEditor editor (processor);
    const auto image = renderEditor (editor);

    struct Probe
    {
        int x, y;
        juce::Colour colour;
        const char* what;
    };

    // Positions for the opening size of 680 x 300. They lie inside flat areas, since antialiasing
    // blends the colours at the edges of shapes. The pairs at y 87 and 90, and at y 87 and 89, fix
    // where the bar and the rule end.
    const Probe probes[] {
        { 3, 3, palette.background, "window corner" },
        { 676, 150, palette.background, "right of the panel" },
        { 340, 295, palette.background, "under the panel" },
        { 20, 250, palette.panel, "panel" },
        { 650, 40, palette.panel, "panel, top right" },
        { 60, 87, palette.accent, "short bar" },
        { 31, 87, palette.accent, "short bar, left end" },
        { 300, 86, palette.border, "rule" },
        { 300, 87, palette.border, "rule" },
        { 60, 90, palette.panel, "under the bar" },
        { 300, 89, palette.panel, "under the rule" },
    };

    for (const auto& p : probes)
        EXPECT_EQ (image.getPixelAt (p.x, p.y).withAlpha ((juce::uint8) 255), p.colour)
            << p.what << " at " << p.x << ", " << p.y << ": " << image.getPixelAt (p.x, p.y).toDisplayString (false);

    // The panel's one-pixel outline runs along x 14: darker than both fills next to it.
    const auto edge = juce::jmin (image.getPixelAt (13, 150).getGreen(), image.getPixelAt (14, 150).getGreen());
    // The darker of the two neighbouring pixels is taken, so the line may fall on either column.
    // It must be more than 5 levels darker than the background, yet never darker than the border
    // colour itself, which blending cannot exceed.
    EXPECT_LT (edge, palette.background.getGreen() - 5);
    EXPECT_GE (edge, palette.border.getGreen());

    // Dark title text and lighter subtitle text where the labels are.
    auto darkest = [&image] (Rectangle<int> area)
    {
        // Starts at the brightest level, so an empty area counts as having nothing dark in it. The
        // green channel alone serves as the measure of brightness.
        int value = 255;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                value = juce::jmin (value, (int) image.getPixelAt (x, y).getGreen());

        return value;
    };

    EXPECT_LT (darkest ({ 28, 22, 240, 30 }), 0x50);
    EXPECT_LT (darkest ({ 28, 52, 240, 18 }), 0xD0);
    // Blended text pixels lie between the paper and the ink, so the darkest one may not fall below
    // the muted colour by more than a small margin of 8 levels.
    EXPECT_GE (darkest ({ 28, 52, 240, 18 }), palette.textMuted.getGreen() - 8);

    // Each knob shows its value arc in the accent colour somewhere in its dial.
    for (int i = 0; i < 5; ++i)
        EXPECT_LT (darkest (editor.getChildComponent (2 + i)->getBounds().withHeight (100)), 0x50) << captions[i];
}

TEST (Editor, SurvivesBeingOpenedAndClosedWhileAudioRuns)
{
    TarvioAudioProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256);
    // The processor has to be prepared before the audio thread starts calling processBlock.
    processor.prepareToPlay (48000.0, 256);

    // The only flag the test's thread sends to the audio thread; the two atomics after it carry
    // results the other way.
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    // The audio thread allocates nothing, so that the heap changes only with what the editor
    // does: its input is copied from noise made before it starts.
    std::vector<juce::AudioBuffer<float>> noises;

    for (int seed = 0; seed < 8; ++seed)
        noises.push_back (makeNoise (2, 256, seed));

    // Used by the audio thread alone once it runs. It is declared before the thread, and the join
    // comes before its end of life.
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    // The thread captures the locals by reference, so it must be joined before they go. An ASSERT
    // between here and the join would return with the thread still joinable, which ends the whole
    // program; that is why the checks on the way are EXPECTs.
    std::thread audio ([&]
                       {
                           // Blocks follow each other without a pause, so the editor's work
                           // overlaps with far more of them than in real time.
                           while (running)
                           {
                               // The counter picks the noise as well: blocks 0 to 7 use the eight
                               // buffers in turn and block 8 starts over.
                               const auto& noise = noises[(size_t) blocks++ % noises.size()];

                               // processBlock works in place, so the input is copied in afresh for
                               // each block.
                               for (int channel = 0; channel < 2; ++channel)
                                   buffer.copyFrom (channel, 0, noise, channel, 0, 256);

                               processor.processBlock (buffer, midi);
                               // Once false it stays false, so a single bad block is still seen at
                               // the end.
                               finite = finite && allFiniteAndNormal (buffer);
                           } });

    auto openAndClose = [&processor] (int round)
    {
        // createEditorIfNeeded returns an already open editor if there is one, so each round has
        // to close its own before the next. The caller owns the result.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        EditorParts parts (*editor);
        // The rounds take the knobs in turn and set each to its minimum, writing parameters while
        // audio is processed. After five rounds all are there, so later rounds start from the same
        // state.
        parts.knobs[round % 5]->slider.setValue (parts.knobs[round % 5]->slider.getMinimum(), juce::sendNotificationSync);
        renderEditor (*editor);
        EXPECT_EQ (processor.getActiveEditor(), editor.get());
        // Closed before the message loop runs, so that messages still pending arrive when their
        // editor is already gone. The pointers in parts must not be used from here on.
        editor.reset();

        // Let the messages the editor posted (repaints, attachment updates) be delivered.
        runMessageLoopFor (2);
    };

    // The first rounds fill the framework's caches (fonts, glyphs, images) for good.
    for (int round = 0; round < 10; ++round)
        openAndClose (round);

    // From then on every round does what the one five before did, and the heap holds the same
    // bytes after it. A cache may still grow now and then, but a leak grows the heap in every
    // stretch of rounds: the stretch that grew least tells, by a KiB a round.
    constexpr int stretches = 4, roundsPerStretch = 40;
    // The smallest leak the test is meant to find, in bytes for each opening and closing.
    constexpr long long leakPerRound = 1024;
    long long leastGrowth = std::numeric_limits<long long>::max();
    juce::String growths;

    for (int stretch = 0; stretch < stretches; ++stretch)
    {
        // Measured anew for each stretch, so growth in one does not count against the next.
        const auto heapBefore = heapBytesInUse();

        // The numbering goes on from the ten warm-up rounds. As 10 and 40 are multiples of 5, each
        // stretch begins with the first knob and uses every knob eight times.
        for (int round = 0; round < roundsPerStretch; ++round)
            openAndClose (10 + stretch * roundsPerStretch + round);

        const auto growth = heapBytesInUse() - heapBefore;
        leastGrowth = std::min (leastGrowth, growth);
        growths << growth << " ";
    }

    // The thread finishes its current block and leaves the loop; after the join its results are
    // final.
    running = false;
    audio.join();

    EXPECT_EQ (processor.getActiveEditor(), nullptr);
    // Without at least one processed block, the check for finite output would pass without having
    // tested anything.
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite.load());
    // The limit is 40 * 1024 / 2 = 20480 bytes. A leak of 1 KiB a round adds 40960 to every
    // stretch, the smallest included, and so exceeds it twofold.
    EXPECT_LT (leastGrowth, roundsPerStretch * leakPerRound / 2) << "the heap grew by " << growths.toStdString() << "bytes in each stretch of " << roundsPerStretch << " rounds";
}
