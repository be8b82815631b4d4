// Whether the desktop has a notification area to put an icon in.
#pragma once

namespace zel
{

namespace SystemTray
{
/** False when no notification area is running (for example on a bare X server); the tray icon
    then shows nothing rather than a stray window of its own. */
bool isAvailable();
} // namespace SystemTray

} // namespace zel
