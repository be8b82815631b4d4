// One kind of notification-area icon, and the kinds this platform offers.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace zel
{

/** An icon with a menu of two items, "Show Main Window" and "Exit". Each kind watches for a
    notification area of its own sort, shows itself when one appears and tells its owner. Made,
    used and destroyed on the message thread; the actions are called there too. */
class SystemTray
{
public:
    /** What the icon asks of the program. */
    struct Actions
    {
        std::function<void()> showWindow;
        std::function<void()> quit;
        /** isShowing() or hasAnswered() changed. */
        std::function<void()> presenceChanged;
    };

    /** The menu's texts in the language tables. */
    static constexpr int showWindowText = 74;
    static constexpr int exitText = 75;

    /** Menu item ids, shared by every kind: the menu shows them in this order. */
    static constexpr int showItem = 3;
    static constexpr int exitItem = 2;

    virtual ~SystemTray() = default;

    /** A short name for the log. */
    virtual const char* kind() const = 0;

    /** True while a notification area shows the icon. */
    virtual bool isShowing() const = 0;

    /** False until the first look for a notification area has an answer, either way. */
    virtual bool hasAnswered() const = 0;

    /** While false the icon stays out of every notification area (another kind already shows);
        it still watches, so that it can step in at once. True at first. */
    virtual void setAllowed (bool allowed) = 0;

    /** The language changed: the menu and the tooltip read their texts again. */
    virtual void textsChanged() = 0;

    /** What a menu choice does: exitItem quits, showItem shows the window, anything else nothing. */
    static void choose (int itemId, const Actions& actions)
    {
        if (itemId == exitItem && actions.quit)
            actions.quit();
        else if (itemId == showItem && actions.showWindow)
            actions.showWindow();
    }

    /** The kinds this platform offers, the one to prefer first. `icon` may be invalid (a
        missing picture): the kinds that need one then never show. */
    static std::vector<std::unique_ptr<SystemTray>> createAll (const juce::Image& icon, const Actions& actions);
};

} // namespace zel
