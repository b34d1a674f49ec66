// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "editor/AttachedSlider.h"
#include "editor/TarvioLookAndFeel.h"
#include "plugin/PluginProcessor.h"
#include "state/FactoryPresets.h"

/** The editor: a title, a subtitle and one knob per parameter on a light rounded panel.

    It is laid out for 680 × 300 and drawn at the user's zoom (1 to 3, remembered per user): the
    children keep their 680 × 300 bounds under a scale transform and the panel is painted under
    the same scale, so everything stays vector-drawn. A host's scale comes on top of it through
    AudioProcessorEditor::setScaleFactor.

    Hosts may resize it: its constrainer holds it from 680 × 300 to 2040 × 900 at the ratio
    680 : 300, and the host's window frame, the host's own size requests, the corner grip and the
    zoom menu all lead to a size, from which resized() takes the zoom (see zoomForSize).

    A right-click on the background opens a menu of the zoom steps and the factory presets.
    Ctrl+Z and Ctrl+Shift+Z undo and redo the changes made here, one step per gesture (a drag, a
    key, a double-click, a preset), through the parameter state's UndoManager.
*/
class TarvioAudioEditor final : public juce::AudioProcessorEditor, private juce::KeyListener, private juce::FocusChangeListener, private juce::Timer, private juce::AudioProcessorListener
{
public:
    explicit TarvioAudioEditor (TarvioAudioProcessor&);
    ~TarvioAudioEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The size the editor is laid out for at a zoom of 1. */
    static constexpr int baseWidth = 680;
    static constexpr int baseHeight = 300;

    /** The user's zoom: 1 shows the editor at 680 × 300. */
    double getZoom() const noexcept
    {
        return zoom;
    }

    /** Resizes the editor to the zoom (limited to 1..3) and remembers it for new editors. */
    void setZoom (double newZoom);

    /** The zoom the editor shows at a size: the width's share of 680 at the ratio 680 : 300 (up
        to the rounding of the height), else the smaller of the width's and the height's shares,
        the layout then filling the rest; limited to 1..3.
    */
    static double zoomForSize (int width, int height);

    /** Whether a size has the ratio 680 : 300, up to the rounding of its height. */
    static bool hasTheRatio (int width, int height) noexcept;

    /** The zoom a drag of the corner grip by (dx, dy) pixels leads to from `startZoom`: the larger
        of the two proportional sizes, limited to 1..3 and rounded to a whole editor width.
    */
    static double zoomForCornerDrag (double startZoom, float dx, float dy);

    /** The right-click menu of zoom steps; each item applies its zoom when chosen. */
    juce::PopupMenu createZoomMenu();

    /** The menu of the factory presets by name, the one the knobs hold ticked; each item applies
        its preset when chosen.
    */
    juce::PopupMenu createPresetMenu();

    /** The right-click menu: the zoom steps, then the presets in a submenu. */
    juce::PopupMenu createContextMenu();

    /** Sets the room size, damping, width and pre-delay to the preset's, leaving the mix: one
        step to undo, one change gesture per parameter for the host.
    */
    void applyPreset (const FactoryPresets::Preset&);

    /** The preset whose room size, damping, width and pre-delay the parameters hold, whatever
        the mix; null when none does.
    */
    const FactoryPresets::Preset* presetInUse() const;

    /** Undoes or redoes the last change made in the editor; false when there is none. */
    bool undo();
    bool redo();

    /** How the right-click menu is shown: at the mouse, scaled as the editor is drawn. */
    juce::PopupMenu::Options zoomMenuOptions();

    /** Whether the focus mark shows on the knob whose slider has the keyboard focus. */
    bool isFocusMarkShown() const noexcept
    {
        return focusMarkShown;
    }

    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    /** The editor's constrainer: its limits and ratio, with which JUCE's VST3 wrapper answers a
        host's checkSizeConstraint, and a rule of its own for the sizes set through it (the LV2
        wrapper sets the host's there, the grip its own): of a size off the ratio, the largest at
        the ratio that fits inside it, so that a host that sizes its window freely finds the editor
        within the window. JUCE's own rule lets the side dragged less follow the other, beyond
        the window.
    */
    struct FittingConstrainer final : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds,
                          const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits,
                          bool isStretchingTop,
                          bool isStretchingLeft,
                          bool isStretchingBottom,
                          bool isStretchingRight) override;
    };

    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;
    void globalFocusChanged (juce::Component*) override;
    void timerCallback() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override
    {
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override
    {
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override;
    void settleStateToParameters();

    void paintPanel (juce::Graphics&, int width, int height);
    void layOut (int width, int height);
    void applyZoom (double newZoom);
    void rememberZoom();
    std::array<AttachedSlider*, 5> knobsInOrder();
    int indexOfKnobWith (const juce::Component*);
    void focusKnob (int index);
    void showFocusMark();
    juce::Rectangle<float> cornerGripArea() const;

    TarvioAudioProcessor& processorRef;
    juce::AudioProcessorValueTreeState& parameterState;

    // The palette comes before the look-and-feel built from it, and the look-and-feel before
    // every component that draws with it, so that it outlives them all.
    FittingConstrainer constrainer;

    Palette palette;
    TarvioLookAndFeel lookAndFeel;

    juce::Label titleLabel;
    juce::Label subtitleLabel;

    AttachedSlider roomSizeKnob;
    AttachedSlider dampingKnob;
    AttachedSlider widthKnob;
    AttachedSlider mixKnob;
    AttachedSlider predelayKnob;

    double zoom = 1.0;
    double rememberedZoom = 1.0;
    double zoomAtDragStart = 1.0;
    bool draggingCorner = false;
    bool cornerGripShown = false;
    bool focusMarkShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvioAudioEditor)
};
