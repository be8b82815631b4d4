// What the pages and the top panel do when the device arrives, goes away, or asks for processing
// to stop.
#pragma once

#include "protocol/ControlPacket.h"
#include <juce_core/juce_core.h>

namespace zel
{

/** Called by the device supervision on the message thread. */
class ConnectionActions
{
public:
    virtual ~ConnectionActions() = default;

    /** The volume page's product-logo flag, then a repaint of the page. */
    virtual void setProductLogo (bool isOurProduct) = 0;

    /** After arrival: the effects page refreshes its mixer, then the settings page its controls. */
    virtual void refreshAfterArrival() = 0;

    /** After arrival: the volume page shows the driver's mixer state without notification. */
    virtual void applyMixerState (const ctl::MixerState& state) = 0;

    /** The top panel's connected logo and mask. */
    virtual void setConnected (bool isConnected) = 0;

    /** The top panel says why the audio engine does not run while the device is connected (the
        engine's open error text); empty: it runs, or there is nothing to say. */
    virtual void showAudioProblem (const juce::String& problem) = 0;

    /** On loss: the effects page's engine, monitor and ducking switches go off without
        notification. */
    virtual void switchOffEffectsWithoutNotification() = 0;

    /** The device asked for processing to stop: the equaliser and virtual 7.1 switches go off
        with notification, so their usual off-handling runs. */
    virtual void switchOffEqualiserAndSurround() = 0;
};

} // namespace zel
