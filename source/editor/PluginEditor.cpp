// SPDX-License-Identifier: GPL-3.0-or-later
#include "editor/PluginEditor.h"

#include "VersionCompat.h"
#include "editor/EditorSettings.h"
#include "state/Parameters.h"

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
    palette.unused = juce::Colour (0xFF1A1A1A);
    return palette;
}

// The right-click menu's item IDs for the presets, from here on; the zoom steps' are their
// percentages.
constexpr int presetItemIDs = 1000;
constexpr int sameDampingItemID = 2000;

// The corner grip's side, in the editor's unzoomed pixels.
constexpr float cornerGripSize = 18.0f;

// A size the host sets is remembered once it has held this long, not at every step of a drag of
// the host's window frame.
constexpr int rememberSizeAfterMs = 400;
} // namespace

juce::AudioProcessorEditor* TarvioAudioProcessor::createEditor()
{
    return new TarvioAudioEditor (*this);
}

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

    // Hosts may resize the editor, within the constrainer; the grip stays the editor's own, drawn
    // only while the mouse is over the editor.
    constrainer.setSizeLimits (juce::roundToInt (baseWidth * editor_settings::minimumZoom),
                               juce::roundToInt (baseHeight * editor_settings::minimumZoom),
                               juce::roundToInt (baseWidth * editor_settings::maximumZoom),
                               juce::roundToInt (baseHeight * editor_settings::maximumZoom));
    constrainer.setFixedAspectRatio ((double) baseWidth / (double) baseHeight);
    setConstrainer (&constrainer);
    setResizable (true, false);

    titleLabel.setText ("Tarvio", juce::dontSendNotification);
    titleLabel.setFont (compat::makeFont (24.0f, "Bold"));
    titleLabel.setColour (juce::Label::textColourId, palette.text);

    subtitleLabel.setText ("reverberador  -  algoritmo con predelay", juce::dontSendNotification);
    subtitleLabel.setFont (compat::makeFont (11.0f));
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
        knob->slider.addKeyListener (this);
        knob->addMouseListener (this, true);
        knob->onKeyTaken = [this]
        { showFocusMark(); };
    }

    juce::Desktop::getInstance().addFocusChangeListener (this);
    processorRef.addListener (this);
    applyZoom (editor_settings::loadZoom());
    rememberedZoom = zoom;
    stopTimer();
}

TarvioAudioEditor::~TarvioAudioEditor()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
    processorRef.removeListener (this);

    if (isTimerRunning())
        rememberZoom();

    // The constrainer goes before the base class, which a peer might still ask.
    setConstrainer (nullptr);

    for (auto* knob : knobsInOrder())
    {
        knob->slider.removeKeyListener (this);
        knob->removeMouseListener (this);
    }
}

std::array<AttachedSlider*, 5> TarvioAudioEditor::knobsInOrder()
{
    return { &roomSizeKnob, &dampingKnob, &widthKnob, &mixKnob, &predelayKnob };
}

void TarvioAudioEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette.background);

    if (compat::exactlyEqual (zoom, 1.0))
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
    zoom = zoomForSize (getWidth(), getHeight());

    // A size the host or the grip chose is remembered once it holds still.
    if (! compat::exactlyEqual (zoom, rememberedZoom))
        startTimer (rememberSizeAfterMs);

    layOut (juce::roundToInt (getWidth() / zoom), juce::roundToInt (getHeight() / zoom));

    // The children keep their unzoomed bounds; the transform draws them, and takes their clicks,
    // at the zoomed size.
    const auto transform = compat::exactlyEqual (zoom, 1.0) ? juce::AffineTransform() : juce::AffineTransform::scale ((float) zoom);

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
    rememberZoom();
}

void TarvioAudioEditor::applyZoom (double newZoom)
{
    const auto limited = juce::jlimit (editor_settings::minimumZoom, editor_settings::maximumZoom, std::isfinite (newZoom) ? newZoom : 1.0);
    const auto width = juce::roundToInt (baseWidth * limited);
    const auto height = juce::roundToInt (baseHeight * limited);

    // Resizing lays the editor out and takes the zoom from the size; an unchanged size may still
    // have been laid out at another zoom (off the ratio, say).
    if (width == getWidth() && height == getHeight())
        resized();
    else
        setSize (width, height);

    repaint();
}

void TarvioAudioEditor::rememberZoom()
{
    stopTimer();
    rememberedZoom = zoom;
    editor_settings::saveZoom (zoom);
}

void TarvioAudioEditor::timerCallback()
{
    rememberZoom();
}

bool TarvioAudioEditor::hasTheRatio (int width, int height) noexcept
{
    // |height - width * 300 / 680| <= 1/2, in whole numbers.
    return std::abs ((juce::int64) height * baseWidth - (juce::int64) width * baseHeight) * 2 <= baseWidth;
}

double TarvioAudioEditor::zoomForSize (int width, int height)
{
    const auto byWidth = width / (double) baseWidth;
    const auto byHeight = height / (double) baseHeight;
    const auto zoomHere = hasTheRatio (width, height) ? byWidth : juce::jmin (byWidth, byHeight);
    return juce::jlimit (editor_settings::minimumZoom, editor_settings::maximumZoom, zoomHere);
}

void TarvioAudioEditor::FittingConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                         const juce::Rectangle<int>& previousBounds,
                                                         const juce::Rectangle<int>&,
                                                         bool isStretchingTop,
                                                         bool isStretchingLeft,
                                                         bool,
                                                         bool)
{
    auto width = juce::jlimit (getMinimumWidth(), getMaximumWidth(), bounds.getWidth());
    auto height = juce::jlimit (getMinimumHeight(), getMaximumHeight(), bounds.getHeight());

    // The limits lie at the ratio, so the size fitted to it stays within them.
    if (! hasTheRatio (width, height))
    {
        if ((juce::int64) width * baseHeight > (juce::int64) height * baseWidth)
            width = juce::roundToInt (height * (double) baseWidth / baseHeight);
        else
            height = juce::roundToInt (width * (double) baseHeight / baseWidth);
    }

    // Dragged by its left or top edge, the editor keeps its right or bottom edge where it was.
    bounds = { isStretchingLeft ? previousBounds.getRight() - width : bounds.getX(),
               isStretchingTop ? previousBounds.getBottom() - height : bounds.getY(),
               width,
               height };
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

juce::PopupMenu TarvioAudioEditor::createPresetMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    const auto* inUse = presetInUse();

    // Item IDs apart from the zoom steps' (their percentages); each item's action does its work.
    auto itemID = presetItemIDs;

    for (const auto& preset : FactoryPresets::all())
    {
        juce::PopupMenu::Item item (preset.name);
        item.setID (itemID++);
        item.setTicked (&preset == inUse);
        item.setAction ([editor = SafePointer<TarvioAudioEditor> (this), chosen = &preset]
                        {
                            if (editor != nullptr)
                                editor->applyPreset (*chosen); });
        menu.addItem (std::move (item));
    }

    return menu;
}

juce::PopupMenu TarvioAudioEditor::createContextMenu()
{
    auto menu = createZoomMenu();
    menu.addSeparator();
    menu.addSubMenu ("Presets", createPresetMenu());

    // Settings of the sound that are ticked on or off, below the presets. Not host parameters: a
    // host that fills in missing parameters with defaults must not switch an old session.
    menu.addSeparator();
    juce::PopupMenu::Item sameDamping ("Same damping at every sample rate");
    sameDamping.setID (sameDampingItemID);
    sameDamping.setTicked (processorRef.rateIndependentDamping());
    sameDamping.setAction ([editor = SafePointer<TarvioAudioEditor> (this)]
                           {
                               if (editor != nullptr)
                                   editor->processorRef.setRateIndependentDamping (! editor->processorRef.rateIndependentDamping()); });
    menu.addItem (std::move (sameDamping));

    return menu;
}

namespace
{
struct PresetValue
{
    const char* id;
    float value;
};

std::array<PresetValue, 4> valuesOf (const FactoryPresets::Preset& preset)
{
    return { { { ParamIDs::roomSize, preset.roomSize },
               { ParamIDs::damping, preset.damping },
               { ParamIDs::width, preset.width },
               { ParamIDs::predelay, preset.predelayMs } } };
}
} // namespace

void TarvioAudioEditor::applyPreset (const FactoryPresets::Preset& preset)
{
    // What the last gesture changed belongs to its own step, which the preset's follows.
    parameterState.copyState();
    processorRef.undoManager.beginNewTransaction (preset.name);

    for (const auto& [id, value] : valuesOf (preset))
    {
        auto* parameter = parameterState.getParameter (id);
        const auto normalised = parameter->convertTo0to1 (value);

        if (compat::exactlyEqual (parameter->getValue(), normalised))
            continue;

        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }

    parameterState.copyState();
    processorRef.undoManager.beginNewTransaction();
}

const FactoryPresets::Preset* TarvioAudioEditor::presetInUse() const
{
    const auto holds = [this] (const FactoryPresets::Preset& preset)
    {
        const auto values = valuesOf (preset);
        return std::all_of (values.begin(), values.end(), [this] (const PresetValue& entry)
                            {
                                const auto& range = parameterState.getParameter (entry.id)->getNormalisableRange();
                                const auto held = parameterState.getRawParameterValue (entry.id)->load();
                                return std::abs (held - entry.value) <= 1.0e-4f * (range.end - range.start); });
    };

    const auto& presets = FactoryPresets::all();
    const auto found = std::find_if (presets.begin(), presets.end(), holds);
    return found != presets.end() ? &*found : nullptr;
}

//==============================================================================
bool TarvioAudioEditor::undo()
{
    // The last gesture's values reach the state's tree, and so its step, only when flushed.
    parameterState.copyState();

    if (! processorRef.undoManager.undo())
        return false;

    settleStateToParameters();
    return true;
}

bool TarvioAudioEditor::redo()
{
    parameterState.copyState();

    if (! processorRef.undoManager.redo())
        return false;

    settleStateToParameters();
    return true;
}

void TarvioAudioEditor::settleStateToParameters()
{
    // Undo gives each parameter the value its tree held; the parameter holds the nearest value it
    // can (a 0..100 value through 0..1 and back may move by a float step). The tree takes that
    // value outside the history, so that the state's next flush records nothing, which would end
    // the chance to redo.
    for (auto* parameter : processorRef.getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            auto tree = parameterState.state.getChildWithProperty ("id", ranged->paramID);

            if (tree.isValid())
                tree.setProperty ("value", parameterState.getRawParameterValue (ranged->paramID)->load(), nullptr);
        }
    }
}

void TarvioAudioEditor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int)
{
    // A gesture's values go into its own step at once: the next gesture begins a new step before
    // the state would flush them on its timer.
    if (juce::MessageManager::existsAndIsCurrentThread())
        parameterState.copyState();
}

juce::PopupMenu::Options TarvioAudioEditor::zoomMenuOptions()
{
    // JUCE scales a menu by the transforms from its target component up to the desktop. The
    // children carry the zoom and the editor the host's scale, so a child is the target: the
    // title, always there. The menu opens at the mouse all the same.
    return juce::PopupMenu::Options().withTargetComponent (&titleLabel).withMousePosition();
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

        // The knob sets its own drag; a click on it hides the keyboard's mark.
        if (e.eventComponent == &slider || slider.isParentOf (e.eventComponent))
        {
            focusMarkShown = false;
            repaint();
            return;
        }
    }

    if (e.mods.isPopupMenu())
    {
        createContextMenu().showMenuAsync (zoomMenuOptions());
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
    if (! draggingCorner)
        return;

    // The grip's size goes through the constrainer, as the host's window frame does.
    const auto wanted = zoomForCornerDrag (zoomAtDragStart, (float) e.getDistanceFromDragStartX(), (float) e.getDistanceFromDragStartY());
    setBoundsConstrained (getBounds().withSize (juce::roundToInt (baseWidth * wanted), juce::roundToInt (baseHeight * wanted)));
}

void TarvioAudioEditor::mouseUp (const juce::MouseEvent&)
{
    if (std::exchange (draggingCorner, false))
        rememberZoom();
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
    showFocusMark();
}

void TarvioAudioEditor::showFocusMark()
{
    focusMarkShown = true;
    repaint();
}

bool TarvioAudioEditor::keyPressed (const juce::KeyPress& key)
{
    // Undo and redo, wherever the focus is in the editor: the knobs pass on keys with Ctrl.
    if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier, 0))
    {
        undo();
        return true;
    }

    if (key == juce::KeyPress ('z', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0))
    {
        redo();
        return true;
    }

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

    // Every other key is the knob's own.
    return false;
}

void TarvioAudioEditor::globalFocusChanged (juce::Component*)
{
    repaint();
}
