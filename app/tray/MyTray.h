// The program's notification-area icon, of whichever kind the desktop shows, and what closing or
// hiding the main window does with or without one.
#pragma once

#include "app/tray/SystemTray.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zel
{

/** Holds the kinds of icon the platform offers (SystemTray::createAll) and lets one show at a
    time, the first in their order that finds a notification area. Hiding the main window is only
    offered while an icon shows: without one, closing the window quits, and a hidden window is
    shown again, so the program can always be reached and ended. Every change is said once in the
    log. */
class MyTray
{
public:
    /** The icon's picture below the program's folder. */
    static constexpr const char* iconPath = "imgs/icon/logo30x30.png";

    /** How long the kinds may take to find a notification area at start before the program
        takes it that there is none. */
    static constexpr int answerLimitMs = 3000;

    /** How long a hidden window waits for an icon to show again after it left its notification
        area (one that restarts, or a switch between kinds), before it is shown. */
    static constexpr int returnGraceMs = 2000;

    using Kinds =
        std::function<std::vector<std::unique_ptr<SystemTray>> (const juce::Image&, const SystemTray::Actions&)>;

    /** `mainWindow` is borrowed; the tray is normally deleted before it. `quitAction` is what
        "Exit" and closing without an icon do (by default the application's
        systemRequestedQuit()). The icon is read from `programFolder` (by default the program's
        own); `kinds` makes the icons (by default the platform's). */
    explicit MyTray (juce::DocumentWindow* mainWindow, std::function<void()> quitAction = {},
                     const juce::File& programFolder = {}, const Kinds& kinds = SystemTray::createAll);
    ~MyTray();

    /** The kind of icon a notification area shows now, or null. */
    const SystemTray* showingKind() const;
    bool isShowingIcon() const { return showingKind() != nullptr; }

    /** True once it is known whether an icon shows: a kind shows, every kind has answered, or
        answerLimitMs have passed. */
    bool hasAnswered() const;

    /** What the window's close button does: hides the window while an icon shows, otherwise
        quits. */
    void closeWindow();

    /** The start asked for no window: it stays hidden while an icon shows, and is shown as soon
        as it is clear that none does. */
    void startHidden();

    /** The language changed. */
    void textsChanged();

    /** Un-minimises the window if it is minimised and makes it visible if it is not. */
    static void bringBack (juce::DocumentWindow& window);

    /** The kinds, in their order (for tests). */
    const std::vector<std::unique_ptr<SystemTray>>& getKinds() const { return kinds; }

private:
    struct Delay final : public juce::Timer
    {
        std::function<void()> action;
        void timerCallback() override
        {
            stopTimer();
            action();
        }
    };

    // The window may go first when the program quits from another path.
    juce::Component::SafePointer<juce::DocumentWindow> mainWindow;
    std::function<void()> quitAction;
    std::vector<std::unique_ptr<SystemTray>> kinds;
    Delay answerLimit, returnGrace;
    // Posts to the message thread find the tray gone once this is.
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);
    bool limitPassed = false, waitingForFirstAnswer = true, choosing = false, chooseAgain = false;
    std::optional<bool> toldShowing;

    void presenceChanged();
    void showHiddenWindow (const char* why);
};

} // namespace zel
