// The notice the driver's control panel shows: the driver has no settings of its own (rate and
// buffer size are device settings), so it only tells its version.
#pragma once

/** Shows the notice without an owner window when the program has a message loop; safe to call
    from any thread, returns at once. */
void showAsioControlPanelNotice();
