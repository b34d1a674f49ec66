// SPDX-License-Identifier: GPL-3.0-or-later
#include "PluginEditor.h"

#include "EditorSettings.h"
#include "MFont.h"
#include "Parameters.h"

namespace
{
Palette makePalette()
{
    Palette palette;
    palette.panel = juce::Colour (0xFFFBF6E9);
    palette.border = juce::Colour (0xFFDCD0B8);
    palette.text = juce::Colour (0xFF1A1A1A);
    palette.textMuted = juce::Colour (0xFF8A8374);
    palette.accent = juce::Colour (0xFF1A1A1A);
    palette.track = juce::Colour (0xFFD5C9AF);
    palette.background = juce::Colour (0xFFF2EBD9);
    palette.textOnAccent = juce::Colour (0xFFFBF6E9);
    palette.spare = juce::Colour (0xFF1A1A1A);
    return palette;
}

// The parameters of the knobs, in the knobs' order.
const char* const knobParameterIds[] { ParamIDs::roomSize, ParamIDs::damping, ParamIDs::width, ParamIDs::mix, ParamIDs::predelay };

// Pixels of a vertical drag that turn a knob through its whole range; Shift makes it ten times finer.
constexpr int dragPixelsForFullRange = 250;
constexpr int fineDragPixelsForFullRange = 2500;

// The corner grip's side, in the editor's unzoomed pixels.
constexpr float cornerGripSize = 18.0f;

/** One key step of a parameter: one unit of what its value box shows. Percentages (a 0..1 fraction
    shown as 0..100, or 0..100 itself) step by 1 % of the range; the others by 1 of their unit
    (ms). The fine step is a tenth of that, but never finer than the parameter's own interval.
*/
struct KeySteps
{
    double step;
    double fine;
};

KeySteps keyStepsOf (const juce::RangedAudioParameter& parameter)
{
    const auto& range = parameter.getNormalisableRange();
    const auto step = parameter.getLabel() == "%" ? (double) (range.end - range.start) / 100.0 : 1.0;
    return { step, juce::jmax (step / 10.0, (double) range.interval) };
}
} // namespace

TarvioAudioEditor::TarvioAudioEditor (TarvioAudioProcessor& p) :
    AudioProcessorEditor (&p),
    processorRef (p),
    parameterState (p.apvts),
    palette (makePalette()),
    lookAndFeel (palette),
    roomSizeKnob (parameterState, ParamIDs::roomSize, "Tamano", lookAndFeel),
    dampingKnob (parameterState, ParamIDs::damping, "Amortiguacion", lookAndFeel),
    widthKnob (parameterState, ParamIDs::width, "Ancho", lookAndFeel),
    mixKnob (parameterState, ParamIDs::mix, "Mix", lookAndFeel),
    predelayKnob (parameterState, ParamIDs::predelay, "Pre-delay", lookAndFeel)
{
    setSize (baseWidth, baseHeight);

    titleLabel.setText ("Tarvio", juce::dontSendNotification);
    titleLabel.setFont (mshared::makeFont (24.0f, "Bold"));
    titleLabel.setColour (juce::Label::textColourId, palette.text);

    subtitleLabel.setText ("reverberador  -  algoritmo con predelay", juce::dontSendNotification);
    subtitleLabel.setFont (mshared::makeFont (11.0f));
    subtitleLabel.setColour (juce::Label::textColourId, palette.textMuted);

    for (auto* child : std::initializer_list<juce::Component*> { &titleLabel,
                                                                 &subtitleLabel,
                                                                 &roomSizeKnob,
                                                                 &dampingKnob,
                                                                 &widthKnob,
                                                                 &mixKnob,
                                                                 &predelayKnob })
        addAndMakeVisible (child);

    // A right-click on the title or subtitle is a right-click on the background.
    titleLabel.setInterceptsMouseClicks (false, false);
    subtitleLabel.setInterceptsMouseClicks (false, false);

    // The editor takes the focus when nothing in it has it, so that Tab reaches the knobs.
    setWantsKeyboardFocus (true);

    for (auto* knob : knobsInOrder())
    {
        knob->slider.setWantsKeyboardFocus (true);
        knob->slider.addKeyListener (this);
        knob->addMouseListener (this, true);
    }

    juce::Desktop::getInstance().addFocusChangeListener (this);
    applyZoom (editor_settings::loadZoom());
}

TarvioAudioEditor::~TarvioAudioEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);

    for (auto* knob : knobsInOrder())
    {
        knob->slider.removeKeyListener (this);
        knob->removeMouseListener (this);
    }
}

std::array<mshared::MKnob*, 5> TarvioAudioEditor::knobsInOrder()
{
    return { &roomSizeKnob, &dampingKnob, &widthKnob, &mixKnob, &predelayKnob };
}

void TarvioAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette.background);

    if (zoom == 1.0)
    {
        paintPanel (g, getWidth(), getHeight());
        return;
    }

    g.addTransform (juce::AffineTransform::scale ((float) zoom));
    paintPanel (g, juce::roundToInt (getWidth() / zoom), juce::roundToInt (getHeight() / zoom));
}

void TarvioAudioEditor::paintPanel (juce::Graphics& g, int width, int height)
{
    const auto panel = juce::Rectangle<int> (width, height).toFloat().reduced (14.0f, 10.0f);
    const auto panelBounds = juce::Rectangle<float> (14.0f,
                                                     10.0f,
                                                     juce::jmax (panel.getWidth(), 0.0f),
                                                     juce::jmax (panel.getHeight(), 0.0f));

    g.setColour (palette.panel);
    g.fillRoundedRectangle (panelBounds, 14.0f);
    g.setColour (palette.border);
    g.drawRoundedRectangle (panelBounds, 14.0f, 1.0f);

    g.setColour (palette.accent);
    g.fillRoundedRectangle (30.0f, 86.0f, 66.0f, 3.0f, 1.5f);
    g.setColour (palette.border);
    g.fillRoundedRectangle (150.0f, 86.0f, 360.0f, 2.0f, 1.0f);
}

void TarvioAudioEditor::paintOverChildren (juce::Graphics& g)
{
    const auto knobs = knobsInOrder();
    const auto focused = std::find_if (knobs.begin(), knobs.end(), [] (auto* knob)
                                       { return knob->slider.hasKeyboardFocus (false); });
    const auto markFocus = focusMarkShown && focused != knobs.end();

    if (! markFocus && ! cornerGripShown)
        return;

    g.addTransform (juce::AffineTransform::scale ((float) zoom));

    if (markFocus)
    {
        g.setColour (palette.accent);
        g.drawRoundedRectangle ((*focused)->getBounds().toFloat().reduced (2.0f), 8.0f, 1.5f);
    }

    if (cornerGripShown)
    {
        // Three short diagonals in the bottom-right corner, below and right of the panel's corner.
        const auto right = (float) getWidth() / (float) zoom - 3.0f;
        const auto bottom = (float) getHeight() / (float) zoom - 3.0f;
        g.setColour (palette.textMuted);

        for (const auto length : { 4.0f, 8.0f, 12.0f })
            g.drawLine (right - length, bottom, right, bottom - length, 1.0f);
    }
}

void TarvioAudioEditor::resized()
{
    layOut (juce::roundToInt (getWidth() / zoom), juce::roundToInt (getHeight() / zoom));

    // The children keep their unzoomed bounds; the transform draws them, and takes their clicks,
    // at the zoomed size.
    const auto transform = zoom == 1.0 ? juce::AffineTransform() : juce::AffineTransform::scale ((float) zoom);

    for (auto* child : getChildren())
        child->setTransform (transform);
}

void TarvioAudioEditor::layOut (int width, int height)
{
    const auto contentWidth = juce::jmax (width - 56, 0);
    const auto contentHeight = juce::jmax (height - 44, 0);
    const auto headerHeight = juce::jmin (contentHeight, 58);
    const auto rest = contentHeight - headerHeight;
    const auto textWidth = juce::jmin (contentWidth, 240);
    const auto titleHeight = juce::jmin (headerHeight, 30);

    titleLabel.setBounds (28, 22, textWidth, titleHeight);
    subtitleLabel.setBounds (28, 22 + titleHeight, textWidth, juce::jmin (headerHeight - titleHeight, 18));

    // The knobs fill the band right under the header, inset by 4 at its top and bottom.
    const auto rowTop = 26 + headerHeight;
    const auto rowHeight = juce::jmax (juce::jmin (rest, 150) - 8, 0);
    const auto rowWidth = juce::jmax (contentWidth - 20, 0);
    const auto share = rowWidth / 5;
    auto left = 38;
    auto remaining = rowWidth;

    for (auto* knob : knobsInOrder())
    {
        const auto knobWidth = juce::jmin (share, remaining);
        knob->setBounds (left, rowTop, knobWidth, rowHeight);
        left += knobWidth;
        remaining -= knobWidth;
    }
}

//==============================================================================
void TarvioAudioEditor::setZoom (double newZoom)
{
    applyZoom (newZoom);
    editor_settings::saveZoom (zoom);
}

void TarvioAudioEditor::applyZoom (double newZoom)
{
    zoom = juce::jlimit (editor_settings::minimumZoom, editor_settings::maximumZoom, std::isfinite (newZoom) ? newZoom : 1.0);
    const auto newBounds = getLocalBounds().withSize (juce::roundToInt (baseWidth * zoom), juce::roundToInt (baseHeight * zoom));

    // Resizing lays the editor out; at an unchanged size the new zoom still needs a layout.
    if (newBounds.getWidth() == getWidth() && newBounds.getHeight() == getHeight())
        resized();
    else
        setSize (newBounds.getWidth(), newBounds.getHeight());

    repaint();
}

double TarvioAudioEditor::zoomForCornerDrag (double startZoom, float dx, float dy)
{
    const auto wanted = juce::jmax ((startZoom * baseWidth + dx) / baseWidth, (startZoom * baseHeight + dy) / baseHeight);
    const auto limited = juce::jlimit (editor_settings::minimumZoom, editor_settings::maximumZoom, std::isfinite (wanted) ? wanted : startZoom);
    return juce::roundToInt (limited * baseWidth) / (double) baseWidth;
}

juce::PopupMenu TarvioAudioEditor::createZoomMenu()
{
    juce::PopupMenu menu;
    // The palette's menu colours; the items speak for themselves, so no header.
    menu.setLookAndFeel (&lookAndFeel);

    for (const auto percent : editor_settings::zoomMenuPercents)
    {
        juce::PopupMenu::Item item (juce::String (percent) + " %");
        item.setID (percent);
        item.setTicked (juce::roundToInt (zoom * 100.0) == percent);
        item.setAction ([editor = SafePointer<TarvioAudioEditor> (this), percent]
                        {
                            if (editor != nullptr)
                                editor->setZoom (percent / 100.0); });
        menu.addItem (std::move (item));
    }

    return menu;
}

juce::Rectangle<float> TarvioAudioEditor::cornerGripArea() const
{
    const auto side = cornerGripSize * (float) zoom;
    return { (float) getWidth() - side, (float) getHeight() - side, side, side };
}

//==============================================================================
void TarvioAudioEditor::mouseDown (const juce::MouseEvent& e)
{
    if (const auto knob = indexOfKnobWith (e.eventComponent); knob >= 0)
    {
        auto& slider = knobsInOrder()[(size_t) knob]->slider;

        if (e.eventComponent == &slider || slider.isParentOf (e.eventComponent))
        {
            // A drag begun with Shift held moves the knob ten times more finely. The slider has
            // taken the mouse-down already, but moves only on the drags that follow.
            slider.setMouseDragSensitivity (e.mods.isShiftDown() ? fineDragPixelsForFullRange : dragPixelsForFullRange);
            focusMarkShown = false;
            repaint();
            return;
        }
    }

    if (e.mods.isPopupMenu())
    {
        createZoomMenu().showMenuAsync (juce::PopupMenu::Options().withMousePosition());
        return;
    }

    if (e.eventComponent == this && cornerGripArea().contains (e.position))
    {
        draggingCorner = true;
        zoomAtDragStart = zoom;
    }
}

void TarvioAudioEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (draggingCorner)
        applyZoom (zoomForCornerDrag (zoomAtDragStart, (float) e.getDistanceFromDragStartX(), (float) e.getDistanceFromDragStartY()));
}

void TarvioAudioEditor::mouseUp (const juce::MouseEvent&)
{
    if (std::exchange (draggingCorner, false))
        editor_settings::saveZoom (zoom);
}

void TarvioAudioEditor::mouseMove (const juce::MouseEvent& e)
{
    mouseEnter (e);

    if (e.eventComponent == this)
        setMouseCursor (cornerGripArea().contains (e.position) ? juce::MouseCursor::BottomRightCornerResizeCursor
                                                               : juce::MouseCursor::NormalCursor);
}

void TarvioAudioEditor::mouseEnter (const juce::MouseEvent&)
{
    // The grip shows while the mouse is over the editor or any of its children: leaving one for
    // another sends an exit and then an enter.
    if (! std::exchange (cornerGripShown, true))
        repaint (cornerGripArea().getSmallestIntegerContainer());
}

void TarvioAudioEditor::mouseExit (const juce::MouseEvent&)
{
    if (cornerGripShown && ! draggingCorner)
    {
        cornerGripShown = false;
        repaint (cornerGripArea().getSmallestIntegerContainer());
    }
}

//==============================================================================
int TarvioAudioEditor::indexOfKnobWith (const juce::Component* component)
{
    const auto knobs = knobsInOrder();

    for (size_t i = 0; i < knobs.size(); ++i)
        if (component == knobs[i] || knobs[i]->isParentOf (component))
            return (int) i;

    return -1;
}

void TarvioAudioEditor::focusKnob (int index)
{
    const auto count = (int) knobsInOrder().size();
    knobsInOrder()[(size_t) ((index % count + count) % count)]->slider.grabKeyboardFocus();
    focusMarkShown = true;
    repaint();
}

bool TarvioAudioEditor::keyPressed (const juce::KeyPress& key)
{
    // With the focus on the editor itself, Tab goes to the first knob and Shift+Tab to the last.
    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isCommandDown() && ! key.getModifiers().isAltDown())
    {
        focusKnob (key.getModifiers().isShiftDown() ? -1 : 0);
        return true;
    }

    return false;
}

bool TarvioAudioEditor::keyPressed (const juce::KeyPress& key, juce::Component* origin)
{
    const auto index = indexOfKnobWith (origin);

    if (index < 0)
        return false;

    if (key.getKeyCode() == juce::KeyPress::tabKey && ! key.getModifiers().isCommandDown() && ! key.getModifiers().isAltDown())
    {
        focusKnob (index + (key.getModifiers().isShiftDown() ? -1 : 1));
        return true;
    }

    return moveKnobByKey (*knobsInOrder()[(size_t) index], key);
}

bool TarvioAudioEditor::moveKnobByKey (mshared::MKnob& knob, const juce::KeyPress& key)
{
    const auto modifiers = key.getModifiers();

    if (modifiers.isCommandDown() || modifiers.isCtrlDown() || modifiers.isAltDown())
        return false;

    const auto index = (size_t) indexOfKnobWith (&knob);
    auto* parameter = parameterState.getParameter (knobParameterIds[index]);

    if (parameter == nullptr)
        return false;

    auto& slider = knob.slider;
    const auto steps = keyStepsOf (*parameter);
    const auto arrowStep = modifiers.isShiftDown() ? steps.fine : steps.step;
    const auto value = slider.getValue();
    const auto code = key.getKeyCode();
    double target = 0.0;

    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        target = value + arrowStep;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        target = value - arrowStep;
    else if (code == juce::KeyPress::pageUpKey)
        target = value + 10.0 * steps.step;
    else if (code == juce::KeyPress::pageDownKey)
        target = value - 10.0 * steps.step;
    else if (code == juce::KeyPress::homeKey)
        target = slider.getMinimum();
    else if (code == juce::KeyPress::endKey)
        target = slider.getMaximum();
    else
        return false;

    focusMarkShown = true;
    repaint();
    target = juce::jlimit (slider.getMinimum(), slider.getMaximum(), target);

    // The drag notification makes the slider's attachment begin and end one change gesture, so a
    // host records the key as one automation step and undoes it in one.
    if (target != value)
    {
        const juce::Slider::ScopedDragNotification gesture (slider);
        slider.setValue (target, juce::sendNotificationSync);
    }

    return true;
}

void TarvioAudioEditor::globalFocusChanged (juce::Component*)
{
    repaint();
}
