// Waits for the device and watches it once it is there.
#pragma once

#include "ConnectionActions.h"
#include "device/MyDevice.h"
#include "engine/manager/EngineControl.h"
#include <juce_events/juce_events.h>

namespace zel
{

/** Two states. Waiting: a timer on the message thread tries to open the device (first after
    500 ms, after a loss every 1000 ms); when it opens and gives its device information, the
    arrival steps run and watching starts. When the engine cannot open its device at arrival,
    the reason is shown and the engine tries again until it can or the device is lost.
    Watching: a thread polls the driver every 50 ms; when the device is gone it closes it and posts
    code 66 to the hub, and when the device asks for processing to stop it posts code 72. The hub
    (the main window's message listener) hands those codes back to deviceLost() and
    deviceAsksToStopProcessing() on the message thread.

    The watch thread uses only isOpen, settingsRequest and close of the device; everything else
    runs on the message thread. */
class DeviceSupervisor : private juce::Timer, private juce::Thread
{
public:
    static constexpr int firstWaitMs = 500;
    static constexpr int waitAfterLossMs = 1000;
    static constexpr int watchCycleMs = 50;

    DeviceSupervisor (MyDevice& device, EngineControl& engine, ConnectionActions& actions, juce::MessageListener& hub);

    /** Stops the watch thread and the timer. The thread ends within one request's time limit,
        as every request it makes has one. */
    ~DeviceSupervisor() override;

    /** Enters the waiting state. */
    void start();

    /** One tick of the waiting state: open the device and, once it is open, run the arrival
        steps and start watching. */
    void checkForArrival();

    /** Code 66: the engine closes its device (and stops trying to open it), the pages show the
        loss, waiting starts again. */
    void deviceLost();

    /** Code 72: the equaliser and virtual 7.1 go off. */
    void deviceAsksToStopProcessing();

    /** After code 67 (the rate or ASIO buffer changed, the driver rebuilds its stream): the
        engine closes its device and, while the device is open, opens it again at the driver's
        new setting, trying again while the stream is still being rebuilt. */
    void reopenEngine();

    bool isWaiting() const { return isTimerRunning(); }
    bool isWatching() const { return isThreadRunning(); }
    int getWaitingIntervalMs() const { return getTimerInterval(); }

private:
    MyDevice& device;
    EngineControl& engine;
    ConnectionActions& actions;
    juce::MessageListener& hub;
    bool showingAudioProblem = false; // message thread only

    void timerCallback() override;
    void run() override;

    /** Arrival's engine step: open the engine's device, or show why not while it retries. */
    void openEngine();

    /** One watch cycle's checks; false when the device is gone. A driver that stops answering
        fails the poll within the channel's time limit, which is a loss like any other. */
    bool deviceStillThere();

    int sendSettings (const ctl::SettingsPacket& request, ctl::SettingsPacket& reply);

    JUCE_DECLARE_NON_COPYABLE (DeviceSupervisor)
};

} // namespace zel
