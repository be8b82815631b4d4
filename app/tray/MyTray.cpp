#include "MyTray.h"
#include "SystemTray.h"
#include "base/LanguageTables.h"
#include "base/ProgramFolder.h"

namespace zel
{

MyTray::MyTray (juce::DocumentWindow* window)
    : mainWindow (window), icon (ProgramFolder::loadImage ("imgs/icon/logo30x30.png"))
{
    // Without a notification area the framework would show the icon as a window of its own.
    if (icon.isValid() && SystemTray::isAvailable())
        setIconImage (icon, icon);
    else
        setIconImage ({}, {});

    setIconTooltip (langText (52));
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
    {
        if (auto* app = juce::JUCEApplication::getInstance())
            app->systemRequestedQuit();
    }
    else if (itemId == showItem && mainWindow != nullptr)
    {
        bringBack (*mainWindow);
    }
}

void MyTray::bringBack (juce::DocumentWindow& window)
{
    if (window.isMinimised())
        window.setMinimised (false);

    if (!window.isVisible())
        window.setVisible (true);
}

} // namespace zel
