/*
 * Builds the three panels around the device object and ties them to the device supervision.
 * Messages posted here are sorted by routeMainMessage() and go on to the right panel or the
 * supervisor, while the supervisor acts on the panels through the ConnectionActions methods, which
 * pass each call to one panel. The supervisor works with the right panel's engine, so it is made
 * after the panels and destroyed before them.
 */
#include "MainComponent.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/Pictures.h"
#include "base/ProgramFolder.h"
#include "ui/panels/LeftPanel.h"
#include "ui/panels/RightPanel.h"
#include "ui/panels/TopPanel.h"

namespace zel
{

namespace
{
constexpr auto backgroundPicture = "imgs/bk/win-bk.png";

// The pictures the window asks for while it is made: the background, the longest to decode,
// first, then the panels' in the order they ask. One missing here is decoded when it is asked
// for; one listed but never asked for is let go.
juce::StringArray picturesOfTheWindow()
{
    juce::StringArray paths{backgroundPicture};
    // Four buttons with three states each give 12 paths, the first being
    // "imgs/left/vol-normal.png".
    for (const auto* button : {"vol", "eq", "7.1", "mic"})
        for (const auto* state : {"-normal.png", "-over.png", "-down.png"})
            paths.add (juce::String ("imgs/left/") + button + state);
    paths.addArray ({"imgs/btns/btn-on.png", "imgs/btns/btn-off.png", "img2/blue-wave-30x60.png", "img2/v71.png",
                     "imgs/vols/tamblor.png", "imgs/eq/eq-btn-on.png", "imgs/eq/eq-btn-off.png",
                     "imgs/v71/71-center.png", "imgs/v71/71-center-enable.png", "imgs/v71/vq.png"});
    for (const auto* room : {"small", "medium", "big"})
        for (const auto* state : {".png", "-enable.png"})
            paths.add (juce::String ("imgs/v71/71-") + room + state);
    for (const auto* name : {"logo.png", "logo-dis.png", "mask-logo-enable.png", "mask-logo-disable.png",
                             "btn-set-down.png", "btn-set-normal.png", "btn-help-down.png", "btn-help-normal.png"})
        paths.add (juce::String ("imgs/top/") + name);
    return paths;
}
} // namespace

MainComponent::MainComponent (std::unique_ptr<MyDevice> d) : device (std::move (d))
{
    leftPanel = std::make_unique<LeftPanel> (this);
    rightPanel = std::make_unique<RightPanel> (device.get());
    topPanel = std::make_unique<TopPanel>();

    addAndMakeVisible (*leftPanel);
    addAndMakeVisible (*rightPanel);
    addAndMakeVisible (*topPanel);

    // Runs resized(), which uses the three panels without a null check, so they have to exist by
    // now.
    setSize (1000, 700);

    // The device object is not open yet; the first tick of the arrival timer opens it.
    supervisor = std::make_unique<DeviceSupervisor> (*device, rightPanel->getEngine(), *this, *this);
    supervisor->start();
    // The callback dereferences supervisor, so it is set only once that object exists.
    rightPanel->onEffectsReset = [this] { supervisor->reopenEngine(); };

    // Taken ready when decodePicturesAhead() runs while the window is made, as at start.
    background = ProgramFolder::loadImage (backgroundPicture);
}

std::unique_ptr<PicturePreload> MainComponent::decodePicturesAhead()
{
    // The last argument is the processor count less one, held between 1 and 2: a single processor
    // gives 1, eight give 2.
    return std::make_unique<PicturePreload> (ProgramFolder::get(), picturesOfTheWindow(),
                                             juce::jlimit (1, 2, juce::SystemStats::getNumCpus() - 1));
}

// Takes the parts down in reverse order of their making. The supervisor goes first because it was
// handed the device, the right panel's engine and this component; the device goes after the right
// panel, which was given a plain pointer to it.
MainComponent::~MainComponent()
{
    supervisor.reset();
    topPanel.reset();
    rightPanel.reset();
    leftPanel.reset();
    device.reset();
    background = {};
}

void MainComponent::paint (juce::Graphics& g)
{
    // Gives the window a solid ground wherever the picture is missing or does not reach.
    g.fillAll (juce::Colour (0xff26282b));

    // The identity transform draws the picture at its own size from the top left corner; it is not
    // stretched to the window.
    if (background.isValid())
        g.drawImageTransformed (background, juce::AffineTransform());
}

// At 1000 x 700 the top strip gets 1000 x 80, the left area 150 x 620 and the right one the
// remaining 850 x 620.
void MainComponent::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    topPanel->setBounds (0, 0, w, 80);
    leftPanel->setBounds (0, 80, 150, h - 80);
    rightPanel->setBounds (150, 80, w - 150, h - 80);
}

void MainComponent::handleCommandMessage (int commandId)
{
    if (commandId != CommandIds::reloadTexts)
        return;

    rightPanel->reloadTexts();
    leftPanel->repaint();
}

void MainComponent::handleMessage (const juce::Message& message)
{
    // A message of another type gives nullptr here and is dropped.
    const auto* m = dynamic_cast<const MyMessage*> (&message);

    if (m == nullptr)
        return;

    switch (routeMainMessage (m->code))
    {
    case MessageRoute::toRightPanel:
        // postMessage() takes ownership, so a new message is made instead of passing on the const
        // one now being delivered. Only the code is carried over.
        rightPanel->postMessage (new MyMessage (m->code));
        break;
    case MessageRoute::deviceLost:
        supervisor->deviceLost();
        break;
    case MessageRoute::deviceAsksToStopProcessing:
        supervisor->deviceAsksToStopProcessing();
        break;
    case MessageRoute::ignored:
        break;
    }
}

void MainComponent::setProductLogo (bool isOurProduct)
{
    rightPanel->setProductLogo (isOurProduct);
}

void MainComponent::refreshAfterArrival()
{
    rightPanel->refreshAfterArrival();
}

void MainComponent::applyMixerState (const ctl::MixerState& state)
{
    rightPanel->applyMixerState (state);
}

void MainComponent::setConnected (bool isConnected)
{
    topPanel->setConnected (isConnected);
}

void MainComponent::showAudioProblem (const juce::String& problem)
{
    topPanel->setAudioProblem (problem);
}

void MainComponent::switchOffEffectsWithoutNotification()
{
    rightPanel->switchOffEffectsWithoutNotification();
}

void MainComponent::switchOffEqualiserAndSurround()
{
    rightPanel->switchOffEqualiserAndSurround();
}

} // namespace zel
