#include "MyTray.h"
#include "SystemTray.h"
#include "base/LanguageTables.h"
#include "base/Pictures.h"
#include "base/ProgramFolder.h"

#include <atomic>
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

MyTray::MyTray (juce::DocumentWindow* window, std::function<void()> quit, const juce::File& programFolder)
    : mainWindow (window), quitAction (quit != nullptr ? std::move (quit) : std::function<void()> (quitApplication))
{
    const auto icon = loadPicture (programFolder != juce::File() ? programFolder : ProgramFolder::get(), iconPath);

    // With no tray host the framework would show the icon as a stray window of its own. Without an
    // icon the program is still reachable by starting it a second time.
    if (icon.isValid() && SystemTray::isAvailable())
    {
        setIconImage (icon, icon);
    }
    else
    {
        // The framework puts every tray component on the desktop at once; without an icon it
        // keeps no window at all.
        setIconImage ({}, {});
        removeFromDesktop();

        static std::atomic<bool> told{false};

        if (!told.exchange (true))
            std::cerr << "ZEL Audio: "
                      << (icon.isValid() ? "no notification area is running" : juce::String (iconPath) + " is missing")
                      << "; no tray icon is shown" << std::endl;
    }

    setIconTooltip (langText (52));
    juce::Desktop::getInstance().addGlobalMouseListener (&blockedClicks);
}

MyTray::~MyTray()
{
    juce::Desktop::getInstance().removeGlobalMouseListener (&blockedClicks);
}

void MyTray::BlockedClicks::mouseDown (const juce::MouseEvent& e)
{
    // Clicks the icon was given itself come here as well; only the blocked ones are taken.
    if (e.eventComponent == &tray && tray.isCurrentlyBlockedByAnotherModalComponent())
        tray.mouseDown (e);
}

void MyTray::mouseDown (const juce::MouseEvent& e)
{
    if (e.mods.isRightButtonDown())
        startTimer (50);

    if (e.mods.isLeftButtonDown() && mainWindow != nullptr)
        bringBack (*mainWindow);
}

void MyTray::timerCallback()
{
    stopTimer();

    juce::PopupMenu menu;
    menu.addItem (showItem, "Show Main Window");
    menu.addItem (exitItem, "Exit");

    // The menu outlives this call; the tray may be gone when it closes.
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safeThis = juce::Component::SafePointer<MyTray> (this)] (int itemId)
                        {
                            if (safeThis != nullptr)
                                safeThis->menuItemChosen (itemId);
                        });
}

void MyTray::menuItemChosen (int itemId)
{
    if (itemId == exitItem)
        quitAction();
    else if (itemId == showItem && mainWindow != nullptr)
        bringBack (*mainWindow);
}

void MyTray::bringBack (juce::DocumentWindow& window)
{
    if (window.isMinimised())
        window.setMinimised (false);

    if (!window.isVisible())
        window.setVisible (true);
}

} // namespace zel
