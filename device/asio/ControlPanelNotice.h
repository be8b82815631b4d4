// The notice the driver's control panel shows: the driver has no settings of its own (rate and
// buffer size are device settings), so it only tells its version. The driver itself knows no
// windows; the program installs the window that shows it.
#pragma once

namespace zel
{

using AsioControlPanelNotice = void (*)();

/** Installs what controlPanel() shows (nullptr: nothing); returns the previous one. */
AsioControlPanelNotice setAsioControlPanelNotice (AsioControlPanelNotice notice) noexcept;

/** Shows the installed notice, if any. */
void showAsioControlPanelNotice();

/** The program's notice: a message box without owner, caption "提示", text "Version v1.1",
    an OK button. Safe from any thread; it appears once the message loop runs. Lives in
    zel_asio_notice, which needs JUCE. */
void showAsioVersionMessageBox();

} // namespace zel
