#include "DeviceSupervisor.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include <utility>

namespace zel
{

DeviceSupervisor::DeviceSupervisor (MyDevice& d, EngineControl& e, ConnectionActions& a, juce::MessageListener& h)
    : juce::Thread ({}), device (d), engine (e), actions (a), hub (h)
{
}

DeviceSupervisor::~DeviceSupervisor()
{
    stopThread (-1);
    stopTimer();
}

void DeviceSupervisor::start()
{
    startTimer (firstWaitMs);
}

int DeviceSupervisor::sendSettings (const ctl::SettingsPacket& request, ctl::SettingsPacket& reply)
{
    reply.fill (0);
    return device.settingsRequest (request.data(), (int)request.size(), reply.data(), (int)reply.size());
}

void DeviceSupervisor::timerCallback()
{
    checkForArrival();
}

void DeviceSupervisor::checkForArrival()
{
    if (device.isOpen())
    {
        stopTimer();
        return;
    }

    device.open();

    // The next tick comes a full interval from now: a connection or request that waited out its
    // time limit must not be followed at once by a tick the timer finds overdue.
    if (!device.isOpen())
    {
        startTimer (getTimerInterval());
        return;
    }

    ctl::SettingsPacket reply{};

    // A driver that does not give its device information is of no use: the watch thread's first
    // poll would find it gone at once. It is treated as absent (a stalled driver costs one
    // request's time limit per tick, not one per arrival step); waiting goes on.
    if (sendSettings (ctl::makeSettingsGet (ctl::GetDeviceInfo), reply) <= 0)
    {
        device.close();
        startTimer (getTimerInterval());
        return;
    }

    const auto info = ctl::decodeDeviceInfo (reply);
    actions.setProductLogo (info.vendorId == ctl::settings::productVendorId &&
                            info.productId == ctl::settings::productProductId);

    if (device.isOpen())
        sendSettings (ctl::makeSettingsSet (ctl::SetSwitchProcessMusic, 1), reply);

    engine.deviceArrived();

    if (device.isOpen() && !engine.hasCurrentAudioDevice())
        openEngine();

    actions.refreshAfterArrival();

    if (device.isOpen() && sendSettings (ctl::makeSettingsGet (ctl::GetMixerState), reply) >= 0)
        actions.applyMixerState (ctl::decodeMixerState (reply));

    actions.setConnected (true);
    stopTimer();

    if (((engine.getSurroundMode() & 1) != 0 || engine.isEqEnabled()) && device.isOpen())
        sendSettings (ctl::makeVendorRequest (ctl::settings::urbFunctionVendorDevice,
                                              ctl::settings::vendorRequestProcessingOn, 1, 0),
                      reply);

    startThread();
}

void DeviceSupervisor::openEngine()
{
    // Without its device the engine processes nothing while the top panel shows the device
    // connected: the reason is shown and logged once, and the engine keeps trying (the stream
    // may be held by another program until it ends).
    const auto error = engine.openDeviceRetrying (
        [this]
        {
            juce::Logger::writeToLog ("ZEL Audio: the audio engine opened its device");
            showingAudioProblem = false;
            actions.showAudioProblem ({});
        });

    if (error.isEmpty())
        return;

    juce::Logger::writeToLog ("ZEL Audio: the audio engine could not open its device (" + error +
                              "); trying again until it can");
    showingAudioProblem = true;
    actions.showAudioProblem (error);
}

void DeviceSupervisor::deviceLost()
{
    // The watch thread has posted its last message and is ending; let it finish so that the
    // next arrival can start it again.
    waitForThreadToExit (-1);

    actions.switchOffEffectsWithoutNotification();
    engine.closeAudioDevice();

    if (std::exchange (showingAudioProblem, false))
        actions.showAudioProblem ({});

    actions.setConnected (false);
    actions.setProductLogo (false);
    startTimer (waitAfterLossMs);
}

void DeviceSupervisor::reopenEngine()
{
    // The device the engine holds belongs to the stream the driver is replacing; without a new
    // open the engine would stay closed until the next arrival.
    engine.closeAudioDevice();

    if (std::exchange (showingAudioProblem, false))
        actions.showAudioProblem ({});

    if (device.isOpen())
        openEngine();
}

void DeviceSupervisor::deviceAsksToStopProcessing()
{
    actions.switchOffEqualiserAndSurround();
}

void DeviceSupervisor::run()
{
    while (!threadShouldExit())
    {
        for (int i = 0; i < watchCycleMs; ++i)
        {
            juce::Thread::sleep (1);

            if (threadShouldExit())
                return;
        }

        if (!device.isOpen())
            continue;

        if (!deviceStillThere())
        {
            device.close();
            hub.postMessage (new MyMessage (MessageCodes::deviceLost));
            return;
        }
    }
}

bool DeviceSupervisor::deviceStillThere()
{
    ctl::SettingsPacket reply{};

    if (sendSettings (ctl::makeSettingsGet (ctl::GetDeviceInfo), reply) <= 0 ||
        ctl::readI32 (reply, ctl::settings::infoStopped).value_or (0) > 0)
        return false;

    if (device.isOpen())
    {
        sendSettings (ctl::makeVendorRequest (ctl::settings::urbFunctionVendorDevice,
                                              ctl::settings::vendorRequestDeviceEvent, 0, 0),
                      reply);

        if (reply[0] != 0)
            hub.postMessage (new MyMessage (MessageCodes::deviceAsksToStopProcessing));
    }

    return true;
}

} // namespace zel
