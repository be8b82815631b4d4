// The icon as a StatusNotifierItem on the D-Bus session bus, with its menu as a
// com.canonical.dbusmenu object: what KDE Plasma, Xfce, LXQt, Cinnamon, Budgie and GNOME with
// AppIndicator support show.
#pragma once

#include "app/tray/SystemTray.h"

#include <memory>

namespace zel
{

/** Owns the name "org.kde.StatusNotifierItem-<pid>-<n>" with the item at /StatusNotifierItem and
    its menu at /MenuBar, and registers it with org.kde.StatusNotifierWatcher, again whenever a
    watcher takes that name later. It shows while a watcher holds the registration and says a
    host is registered. All bus work runs on a thread of its own; nothing here waits for the bus
    on the message thread. */
class StatusNotifierTray final : public SystemTray
{
public:
    /** Connects to the session bus ($DBUS_SESSION_BUS_ADDRESS) on its thread. */
    StatusNotifierTray (const juce::Image& icon, const Actions& actions);
    ~StatusNotifierTray() override;

    const char* kind() const override { return "StatusNotifierItem"; }
    bool isShowing() const override { return showing; }
    bool hasAnswered() const override { return answered; }
    void setAllowed (bool allowed) override;
    void textsChanged() override;

    /** The bus name the item is registered under. */
    const juce::String& getServiceName() const { return serviceName; }

private:
    class Connection;
    struct Link;

    Actions actions;
    juce::String serviceName;
    bool showing = false, answered = false;
    std::shared_ptr<Link> link;
    std::unique_ptr<Connection> connection;

    void update (bool nowShowing, bool nowAnswered);
};

} // namespace zel
