/*
 * Waits for the device on a timer and, once it opens, brings the engine and pages up and starts a
 * thread that polls the device. When a poll fails, the thread closes the device, posts deviceLost
 * and ends; deviceLost() undoes the arrival and restarts the timer, so timer and thread take
 * turns. Nothing happens before start(). The thread touches only the device and the message hub,
 * leaving engine and page calls to the other methods.
 */
#include "DeviceSupervisor.h"
#include "MessageRoutes.h"
#include "MyMessage.h"

DeviceSupervisor::DeviceSupervisor (MyDevice& d, EngineControl& e, ConnectionActions& a, juce::MessageListener& h)
    : juce::Thread ({}), device (d), engine (e), actions (a), hub (h)
{
}

DeviceSupervisor::~DeviceSupervisor()
{
    // The watch thread uses device and hub by reference, so this waits without limit until run()
    // has returned.
    stopThread (-1);
    stopTimer();
}

void DeviceSupervisor::start()
{
    startTimer (firstWaitMs);
}

int DeviceSupervisor::sendSettings (const ctl::SettingsPacket& request, ctl::SettingsPacket& reply)
{
    // Callers reuse one packet for several requests; clearing it keeps an earlier reply from being
    // read as the new one.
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

    if (!device.isOpen())
        return;

    ctl::SettingsPacket reply{};

    // A failed request skips only its own step.
    if (sendSettings (ctl::makeSettingsGet (ctl::GetDeviceInfo), reply) > 0)
    {
        const auto info = ctl::decodeDeviceInfo (reply);
        actions.setProductLogo (info.vendorId == ctl::settings::productVendorId &&
                                info.productId == ctl::settings::productProductId);
    }

    if (device.isOpen())
        sendSettings (ctl::makeSettingsSet (ctl::SetSwitchProcessMusic, 1), reply);

    engine.setPlaybackEnabled (true);
    engine.setSurroundMode (2);

    // The engine's error text is of no use here: the device is retried on the next loss anyway.
    if (device.isOpen() && !engine.hasCurrentAudioDevice())
        engine.initialiseDefaultDevice (4, 4);

    actions.refreshAfterArrival();

    if (device.isOpen() && sendSettings (ctl::makeSettingsGet (ctl::GetMixerState), reply) >= 0)
        actions.applyMixerState (ctl::decodeMixerState (reply));

    actions.setConnected (true);
    stopTimer();

    // Bit 0 of the mode decides: if the engine reports back the 2 set above, 2 & 1 is 0 and only
    // an enabled equaliser sends this, while 1 or 3 would send it too.
    if (((engine.getSurroundMode() & 1) != 0 || engine.isEqEnabled()) && device.isOpen())
        sendSettings (ctl::makeVendorRequest (ctl::settings::urbFunctionVendorDevice,
                                              ctl::settings::vendorRequestProcessingOn, 1, 0),
                      reply);

    // Started last, so the watch thread's polls do not mix with the arrival requests above.
    startThread();
}

void DeviceSupervisor::deviceLost()
{
    // The watch thread has posted its last message and is ending; let it finish so that the
    // next arrival can start it again.
    waitForThreadToExit (-1);

    actions.switchOffEffectsWithoutNotification();
    engine.closeAudioDevice();
    actions.setConnected (false);
    actions.setProductLogo (false);
    startTimer (waitAfterLossMs);
}

void DeviceSupervisor::deviceAsksToStopProcessing()
{
    actions.switchOffEqualiserAndSurround();
}

void DeviceSupervisor::run()
{
    while (!threadShouldExit())
    {
        // Sleeping in 1 ms steps lets a stop request end the thread promptly instead of after a
        // whole cycle.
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
            // Closed before the message goes out: checkForArrival() stops its timer when it finds
            // the device open, so the search would end at once.
            device.close();
            hub.postMessage (new MyMessage (MessageCodes::deviceLost));
            return;
        }
    }
}

bool DeviceSupervisor::deviceStillThere()
{
    ctl::SettingsPacket reply{};

    // No reply or a positive stop value means gone; a stop field that cannot be read counts as 0,
    // still running.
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
