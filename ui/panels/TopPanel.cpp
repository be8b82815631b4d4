/*
 * Acts as the window's title strip: it shows the logo, the connection state and an audio problem,
 * moves the window when dragged and turns button clicks into actions. Close and minimise are
 * posted to the top-level window as commands, while settings and help run the callbacks onSettings
 * and onHelp. setConnected() and setAudioProblem() keep the new state and repaint, and paint()
 * chooses the logo and the text from it. Dragging and constrainWindowDrag() take their limits from
 * the same helper, so both follow one rule.
 */
#include "TopPanel.h"
#include "base/MessageRoutes.h"
#include "base/Pictures.h"
#include "ui/pages/about/AboutDlg.h"
#include "ui/pages/settings/SetDlg.h"

namespace zel
{

namespace
{
constexpr int topStripHeight = 80;
constexpr int minimumVisibleWidth = 100;

// For a window 600 high, 600 pixels must stay visible when it is pushed past the top, while 80 are
// enough at the bottom and 100 at either side.
void keepTopStripReachable (juce::ComponentBoundsConstrainer& constrainer, int windowHeight)
{
    // Nothing may leave at the top; at the bottom, left and right the strip's height or
    // width stays visible.
    constrainer.setMinimumOnscreenAmounts (windowHeight, minimumVisibleWidth, topStripHeight, minimumVisibleWidth);
}

// Draws the pictures at their own size. The normal picture has opacity 0.8 at rest and 1.0 while
// pressed; the one passed as `down` appears at 0.9 while the mouse is over the button.
void setUnscaledImages (juce::ImageButton& button, const juce::Image& normal, const juce::Image& down)
{
    const juce::Colour noOverlay (0x00000000);
    button.setImages (false, false, true, normal, 0.8f, noOverlay, down, 0.9f, noOverlay, normal, 1.0f, noOverlay);
}
} // namespace

TopPanel::TopPanel (const juce::File& programFolder)
    : logo (loadPicture (programFolder, "imgs/top/logo.png")),
      logoDisabled (loadPicture (programFolder, "imgs/top/logo-dis.png")),
      maskEnabled (loadPicture (programFolder, "imgs/top/mask-logo-enable.png")),
      maskDisabled (loadPicture (programFolder, "imgs/top/mask-logo-disable.png")),
      closeButton ({}, juce::Colours::white, juce::Colours::white, juce::Colours::white),
      minimiseButton ({}, juce::Colours::white, juce::Colours::white, juce::Colours::white)
{
    juce::Path cross;
    cross.addLineSegment ({0.0f, 0.0f, 1.0f, 1.0f}, 0.15f);
    cross.addLineSegment ({1.0f, 0.0f, 0.0f, 1.0f}, 0.15f);
    closeButton.setShape (cross, false, false, true);

    // The shape is stretched to the button, so its bounds must span the unit square: a bare bar
    // would be stretched into a filled square.
    juce::Path bar;
    bar.addLineSegment ({0.0f, 0.5f, 1.0f, 0.5f}, 0.15f);
    // The two empty sub-paths draw nothing, but their points stretch the path's bounds to (0, 0)
    // and (1, 1).
    bar.startNewSubPath (0.0f, 0.0f);
    bar.startNewSubPath (1.0f, 1.0f);
    minimiseButton.setShape (bar, false, false, true);

    maskView.setImagePlacement (juce::RectanglePlacement::centred);
    maskView.setImage (maskDisabled);
    // Mouse events on the mask go through to the panel, so the window can also be dragged there.
    maskView.setInterceptsMouseClicks (false, false);

    const auto topImage = [&programFolder] (const char* name)
    { return loadPicture (programFolder, juce::String ("imgs/top/") + name); };
    setUnscaledImages (settingsButton, topImage ("btn-set-normal.png"), topImage ("btn-set-down.png"));
    setUnscaledImages (helpButton, topImage ("btn-help-normal.png"), topImage ("btn-help-down.png"));

    // The window is looked up at the click, because the panel has no parent yet while it is being
    // built.
    onSettings = [this] { SetDlg::openModal (getTopLevelComponent()); };
    onHelp = [] { AboutDlg::openModal(); };

    for (auto* b : {(juce::Button*)&closeButton, (juce::Button*)&minimiseButton})
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }

    // The two buttons lie on top of the mask view.
    addAndMakeVisible (maskView);

    for (auto* b : {&settingsButton, &helpButton})
    {
        b->addListener (this);
        addAndMakeVisible (b);
    }
}

TopPanel::~TopPanel()
{
    for (auto* b : {(juce::Button*)&closeButton, (juce::Button*)&minimiseButton, (juce::Button*)&settingsButton,
                    (juce::Button*)&helpButton})
        b->removeListener (this);
}

void TopPanel::setConnected (bool isConnected)
{
    connected = isConnected ? 1 : 0;
    maskView.setImage (isConnected ? maskEnabled : maskDisabled);
    repaint();
}

void TopPanel::setAudioProblem (const juce::String& problem)
{
    audioProblem = problem;
    repaint();
}

void TopPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffffffff));
    g.drawImageAt (connected != 0 ? logo : logoDisabled, 5, 15);

    if (audioProblem.isNotEmpty())
    {
        g.setColour (juce::Colour (0xffe5a04c));
        g.setFont (14.0f);
        // The text keeps 20 pixels clear on both sides. In a panel 900 wide the help button ends
        // at 266 and the minimise button starts at 845, so the text runs from 286 to 825.
        g.drawFittedText (audioProblem, helpButton.getRight() + 20, 20,
                          minimiseButton.getX() - helpButton.getRight() - 40, 38, juce::Justification::centredLeft, 2);
    }
}

void TopPanel::resized()
{
    // Minimise is placed from close and help from settings, so this order has to stay.
    closeButton.setBounds (getWidth() - 25, 5, 20, 20);
    minimiseButton.setBounds (closeButton.getX() - 30, 5, 20, 20);
    maskView.setBounds (160, 10, 60, 60);
    settingsButton.setBounds (180, 20, 38, 38);
    helpButton.setBounds (settingsButton.getRight() + 10, 20, 38, 38);
}

void TopPanel::mouseDown (const juce::MouseEvent& e)
{
    // Records where the drag began; mouseDrag() moves the window relative to that point.
    if (auto* window = getTopLevelComponent())
        dragger.startDraggingComponent (window, e);
}

void TopPanel::mouseDrag (const juce::MouseEvent& e)
{
    if (auto* window = getTopLevelComponent())
    {
        // The limit at the top equals the window's height, so it is set afresh at each step in
        // case the height has changed.
        keepTopStripReachable (dragLimits, window->getHeight());
        dragger.dragComponent (window, e, &dragLimits);
    }
}

juce::Rectangle<int> TopPanel::constrainWindowDrag (juce::Rectangle<int> proposed, juce::Rectangle<int> limits)
{
    juce::ComponentBoundsConstrainer constrainer;
    keepTopStripReachable (constrainer, proposed.getHeight());
    // The four false flags say that no edge is being stretched, so the position is corrected and
    // the size kept. With limits starting at (0, 0), a 900 by 600 window proposed at (-850, -50)
    // ends up at (-800, 0), with 100 pixels still visible.
    constrainer.checkBounds (proposed, proposed, limits, false, false, false, false);
    return proposed;
}

void TopPanel::buttonClicked (juce::Button* button)
{
    // The window commands are posted, so they are carried out after this click has been handled. A
    // settings or help click does nothing while its callback is empty.
    if (button == &closeButton)
        getTopLevelComponent()->postCommandMessage (CommandIds::hideWindow);
    else if (button == &minimiseButton)
        getTopLevelComponent()->postCommandMessage (CommandIds::minimiseWindow);
    else if (button == &settingsButton && onSettings)
        onSettings();
    else if (button == &helpButton && onHelp)
        onHelp();
}

} // namespace zel
