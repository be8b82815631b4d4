/*
 * Turns a message code into a destination with one stateless switch and leaves delivery to the
 * caller; the seven page codes share a route, and a code without a case comes back as ignored.
 */
#include "MessageRoutes.h"

namespace zel
{

MessageRoute routeMainMessage (int code)
{
    switch (code)
    {
    case MessageCodes::showSettings:
    case MessageCodes::showEffects:
    case MessageCodes::showAbout:
    case MessageCodes::showVolume:
    case MessageCodes::showEqualiser:
    case MessageCodes::showSurround:
    case MessageCodes::showMicrophone:
        return MessageRoute::toRightPanel;

    case MessageCodes::deviceLost:
        return MessageRoute::deviceLost;

    case MessageCodes::deviceAsksToStopProcessing:
        return MessageRoute::deviceAsksToStopProcessing;

    default:
        return MessageRoute::ignored;
    }
}

} // namespace zel
