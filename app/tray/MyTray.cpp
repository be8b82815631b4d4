/*
 * Decides what closing or hiding the main window means, depending on whether some kind of tray
 * icon shows. The kinds report changes through presenceChanged(), which lets the first kind that
 * shows hold back those after it, logs the outcome and brings back a window that was hidden with
 * no icon to reach it by. Two timers bound the waiting: one for the first answer after start, one
 * for an icon that went away. Everything runs on the message thread, so plain flags are enough to
 * handle calls that arrive while a choice is being made.
 */
#include "MyTray.h"
#include "base/Pictures.h"
#include "base/ProgramFolder.h"

#include <iostream>

namespace zel
{

namespace
{
void quitApplication()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
} // namespace

MyTray::MyTray (juce::DocumentWindow* window, std::function<void()> quit, const juce::File& programFolder,
                const Kinds& makeKinds)
    : mainWindow (window), quitAction (quit != nullptr ? std::move (quit) : std::function<void()> (quitApplication))
{
    const auto icon = loadPicture (programFolder != juce::File() ? programFolder : ProgramFolder::get(), iconPath);
    // A missing picture is not fatal: the kinds are still made, and closing the window then quits
    // the program.
    if (!icon.isValid())
        std::cerr << "ZEL Audio: " << iconPath << " is missing; no tray icon is shown" << std::endl;

    SystemTray::Actions actions;
    actions.showWindow = [this]
    {
        if (mainWindow != nullptr)
            bringBack (*mainWindow);
    };
    actions.quit = [this] { quitAction(); };
    actions.presenceChanged = [this] { presenceChanged(); };

    // The kinds may tell of their first look while they are made: that is taken once all are there.
    choosing = true;
    // While choosing is set, a call to presenceChanged() returns early, so it never walks the list
    // before the list is assigned. The call at the end of the constructor catches up.
    kinds = makeKinds (icon, actions);
    choosing = false;

    answerLimit.action = [this, alive = std::weak_ptr<bool> (alive)]
    {
        // Behind whatever answers are already queued for the message thread: a start that keeps
        // that thread busy past the limit must not take an answer that came in time for none.
        juce::MessageManager::callAsync (
            [this, alive]
            {
                if (alive.expired())
                    return;
                limitPassed = true;
                presenceChanged();
            });
    };
    answerLimit.startTimer (answerLimitMs);
    returnGrace.action = [this] { showHiddenWindow ("the tray icon left its notification area"); };

    presenceChanged();
}

MyTray::~MyTray()
{
    alive.reset();
    answerLimit.stopTimer();
    returnGrace.stopTimer();
    // A kind going says nothing any more.
    choosing = true;
    // Kinds may report while they are destroyed; choosing makes presenceChanged() return before it
    // touches the half-cleared list.
    kinds.clear();
}

const SystemTray* MyTray::showingKind() const
{
    for (const auto& k : kinds)
        if (k->isShowing())
            return k.get();
    return nullptr;
}

bool MyTray::hasAnswered() const
{
    if (limitPassed || isShowingIcon())
        return true;
    // An empty list of kinds counts as answered.
    for (const auto& k : kinds)
        if (!k->hasAnswered())
            return false;
    return true;
}

void MyTray::presenceChanged()
{
    // Allowing or holding back a kind may change what it shows, and so call here again.
    if (choosing)
    {
        chooseAgain = true;
        return;
    }
    choosing = true;
    // Example with two kinds: the second shows, then the first starts to. The pass allows the
    // first, sees it showing and disallows the second. If that changes a kind's state at once,
    // chooseAgain asks for another pass.
    do
    {
        chooseAgain = false;
        bool earlierShows = false;
        for (auto& k : kinds)
        {
            k->setAllowed (!earlierShows);
            earlierShows = earlierShows || k->isShowing();
        }
    } while (chooseAgain);
    choosing = false;

    if (!hasAnswered())
        return;

    const auto* shown = showingKind();
    // toldShowing starts empty, which equals neither true nor false, so the first verdict is
    // logged whichever it is.
    if (toldShowing != (shown != nullptr))
    {
        toldShowing = shown != nullptr;
        if (shown != nullptr)
            std::cerr << "ZEL Audio: the tray icon shows as a " << shown->kind() << "; closing the window hides it"
                      << std::endl;
        else
            std::cerr << "ZEL Audio: no notification area shows the tray icon; closing the window ends the program"
                      << std::endl;
    }

    if (shown != nullptr)
    {
        returnGrace.stopTimer();
    }
    else if (mainWindow != nullptr && !mainWindow->isVisible())
    {
        // The first answer gets no grace period. Later losses do, and a grace already running is
        // not restarted by further reports.
        if (waitingForFirstAnswer)
            showHiddenWindow ("started with \"hide\", but no notification area shows the tray icon");
        else if (!returnGrace.isTimerRunning())
            returnGrace.startTimer (returnGraceMs);
    }
    waitingForFirstAnswer = false;
}

void MyTray::showHiddenWindow (const char* why)
{
    // Checked again because the icon or the window may have come back while the grace period ran.
    if (isShowingIcon() || mainWindow == nullptr || mainWindow->isVisible())
        return;

    std::cerr << "ZEL Audio: " << why << ": the window is shown" << std::endl;
    bringBack (*mainWindow);
}

void MyTray::closeWindow()
{
    if (isShowingIcon())
    {
        if (mainWindow != nullptr)
            mainWindow->setVisible (false);
    }
    else
    {
        quitAction();
    }
}

void MyTray::startHidden()
{
    if (mainWindow == nullptr)
        return;

    mainWindow->setVisible (false);
    // Without an answer yet, the window stays hidden and presenceChanged() settles it later.
    if (hasAnswered())
        showHiddenWindow ("started with \"hide\", but no notification area shows the tray icon");
}

void MyTray::textsChanged()
{
    for (auto& k : kinds)
        k->textsChanged();
}

void MyTray::bringBack (juce::DocumentWindow& window)
{
    if (window.isMinimised())
        window.setMinimised (false);

    if (!window.isVisible())
        window.setVisible (true);
}

} // namespace zel
