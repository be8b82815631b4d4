// The application object of ZEL Audio: start-up, shutdown and the single running instance.
#pragma once

#include "app/start/InstanceGuard.h"
#include "app/start/QuitSignals.h"
#include "app/tray/MyTray.h"
#include "app/window/MainLook.h"
#include "app/window/MainWindow.h"
#include "app/window/MyFlashWindow.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

// Holds the look, the command manager, the windows, the tray and the instance guard for the whole
// run. The framework drives it through the overridden callbacks, with initialise() before
// shutdown(). Members are destroyed in reverse order of declaration, so the look, being first,
// outlives the windows drawn with it.
class vqctlApplication : public juce::JUCEApplication
{
public:
    /** Loads the language tables from "setting" beside the program. */
    vqctlApplication();

    const juce::String getApplicationName() override { return "ZEL"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override;

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    // Dereferences the pointer unchecked, so it may be called only while properties holds an
    // object; the pointer starts out null.
    juce::ApplicationProperties& getProperties() { return *properties; }
    juce::ApplicationCommandManager& getCommandManager() { return commandManager; }

    static vqctlApplication& getApp();

private:
    MainLook look;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::ApplicationProperties> properties;
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<MyFlashWindow> splash;
    std::unique_ptr<MyTray> tray;
    std::unique_ptr<InstanceGuard> instanceGuard;
    std::unique_ptr<QuitSignals> quitSignals;
};

} // namespace zel
