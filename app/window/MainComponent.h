// The main window's content: the three areas, the device object and its supervision, and the
// message hub of the pages.
#pragma once

#include "app/supervision/ConnectionActions.h"
#include "app/supervision/DeviceSupervisor.h"
#include "device/MyDevice.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <memory>

namespace zel
{

class LeftPanel;
class PicturePreload;
class RightPanel;
class TopPanel;

class MainComponent : public juce::Component, public juce::MessageListener, public ConnectionActions
{
public:
    /** Takes the program's one device object (not yet open). */
    explicit MainComponent (std::unique_ptr<MyDevice> device);
    ~MainComponent() override;

    /** Starts decoding the pictures that the window and its panels show, on threads of their
        own, so that making them later takes them ready. Kept until the window is made. */
    static std::unique_ptr<PicturePreload> decodePicturesAhead();

    void paint (juce::Graphics& g) override;
    void resized() override;
    void handleCommandMessage (int commandId) override;
    void handleMessage (const juce::Message& message) override;

    MyDevice& getDevice() noexcept { return *device; }
    LeftPanel& getLeftPanel() noexcept { return *leftPanel; }
    RightPanel& getRightPanel() noexcept { return *rightPanel; }
    TopPanel& getTopPanel() noexcept { return *topPanel; }
    DeviceSupervisor& getSupervisor() noexcept { return *supervisor; }

    // What the device supervision asks of the panels.
    void setProductLogo (bool isOurProduct) override;
    void refreshAfterArrival() override;
    void applyMixerState (const ctl::MixerState& state) override;
    void setConnected (bool isConnected) override;
    void showAudioProblem (const juce::String& problem) override;
    void switchOffEffectsWithoutNotification() override;
    void switchOffEqualiserAndSurround() override;

private:
    std::unique_ptr<MyDevice> device;
    std::unique_ptr<LeftPanel> leftPanel;
    std::unique_ptr<RightPanel> rightPanel;
    std::unique_ptr<TopPanel> topPanel;
    std::unique_ptr<DeviceSupervisor> supervisor;
    juce::Image background;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

} // namespace zel
