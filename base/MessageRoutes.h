// Where the main window's message hub sends each MyMessage code.
#pragma once

namespace zel
{

namespace MessageCodes
{
// Page messages, forwarded to the right panel.
constexpr int effectByName = 3;
constexpr int showSettings = 63;
constexpr int showEffects = 64;
constexpr int showAbout = 65;
constexpr int effectsReset = 67;
constexpr int showVolume = 68;
constexpr int showEqualiser = 69;
constexpr int showSurround = 70;
constexpr int showMicrophone = 71;

// From the graph host to the effects page, each with the preset's name: it is now the current
// effect (loaded, or a new or saved graph), or it failed to load and the previous one plays on.
// A failure carries why in args[0] (effectFailure*) and an English reason for the log in text2;
// the effects page passes both replies on to the microphone page.
constexpr int effectCurrent = 45;
constexpr int effectLoadFailed = 47;
constexpr int effectFailureFile = 1;          // missing, unreadable or not an effect graph
constexpr int effectFailurePluginMissing = 2; // a plug-in it needs is not there
constexpr int effectFailurePluginRefused = 3; // a plug-in it names is from outside the allowed places
constexpr int effectFailurePluginFailed = 4;  // a plug-in could not be started
constexpr int effectFailureTooLarge = 5;      // over the bounds of a load

// From the device watch thread.
constexpr int deviceLost = 66;
constexpr int deviceAsksToStopProcessing = 72;
} // namespace MessageCodes

namespace CommandIds
{
// Command messages handled by the main window.
constexpr int minimiseWindow = 1001;
constexpr int hideWindow = 1002;
constexpr int reloadTexts = 8001;
} // namespace CommandIds

enum class MessageRoute
{
    toRightPanel,
    deviceLost,
    deviceAsksToStopProcessing,
    ignored
};

/** The main window's routing table. */
MessageRoute routeMainMessage (int code);

} // namespace zel
