#include "vqctlApplication.h"
#include "app/start/StartOptions.h"
#include "app/supervision/ProgramDevice.h"
#include "app/window/MainComponent.h"
#include "base/LanguageTables.h"
#include "base/Pictures.h"
#include "base/ProgramFolder.h"
#include "base/SettingsStore.h"
#include "engine/plugins/ComponentPlugins.h"
#include <iostream>

namespace zel
{

namespace
{
// How long a second start waits for the running instance to finish its own start-up.
constexpr int activationTimeoutMs = 10000;

// How long the normal shutdown may take after Ctrl-C or SIGTERM before the process just ends.
// Each request to a stalled driver waits at most its time limit, but several may come in a row.
constexpr int quitGraceMs = 3000;
} // namespace

vqctlApplication::vqctlApplication()
{
    // The texts ship with the program and are only read: a newer installation's are seen at once.
    languageTables().load (ProgramFolder::file ("setting/lang.xml"),
                           ProgramFolder::writableFile ("setting/lang-set.xml"));
}

bool vqctlApplication::moreThanOneInstanceAllowed()
{
    // The instance guard keeps to one instance per user and reaches the running one. The
    // framework's own lock would be one for the whole machine, and cannot reach the running
    // instance here.
    return true;
}

vqctlApplication& vqctlApplication::getApp()
{
    auto* app = dynamic_cast<vqctlApplication*> (juce::JUCEApplication::getInstance());
    jassert (app != nullptr);
    return *app;
}

void vqctlApplication::initialise (const juce::String& commandLine)
{
    // The framework's own Ctrl-C handling waits for the message loop; this does not.
    quitSignals = QuitSignals::watch (
        []
        {
            juce::MessageManager::callAsync (
                []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
        },
        quitGraceMs);

    instanceGuard = InstanceGuard::createForCurrentUser (getApplicationName());

    const auto claim = instanceGuard->claim();

    switch (claim)
    {
    case InstanceGuard::Claim::secondary:
        if (!instanceGuard->activateRunningInstance (activationTimeoutMs))
            std::cerr << "ZEL Audio is already running but did not answer" << std::endl;

        quit();
        return;

    case InstanceGuard::Claim::unavailable:
        std::cerr << "ZEL Audio: no single-instance guard (" << instanceGuard->getProblem() << ")" << std::endl;
        break;

    case InstanceGuard::Claim::primary:
        break;
    }

    // Read while the settings, the splash and the product's plug-ins come up; none of them
    // uses a font.
    auto chineseTypeface = MainLook::loadChineseCapableTypefaceInBackground();

    look.applyStartupColours();

    properties = std::make_unique<juce::ApplicationProperties>();
    properties->setStorageParameters (SettingsStore::makeOptions());
    SettingsStore::setCurrent (properties.get());

    splash.reset();
    splash = std::make_unique<MyFlashWindow>();

    // The product's plug-ins from "comps"; the splash stays up while they load.
    loadComponentPlugins();

    // Every text finds its typeface through the default look, in every window; the main
    // window's pages are the first to measure any.
    if (!MainLook::useChineseCapableTypeface (juce::LookAndFeel::getDefaultLookAndFeel(), chineseTypeface.get()))
        std::cerr << "ZEL Audio: no font with Chinese and Latin glyphs is installed" << std::endl;

    mainWindow.reset();
    {
        // Its pictures are decoded on threads of their own while the window is made.
        const auto windowPictures = MainComponent::decodePicturesAhead();
        mainWindow = std::make_unique<MainWindow> (createProgramDevice());
    }

    if (&mainWindow->getLookAndFeel() != &look)
        mainWindow->setLookAndFeel (&look);

    splash.reset();

    tray = std::make_unique<MyTray> (mainWindow.get());
    mainWindow->onClose = [this] { tray->closeWindow(); };
    mainWindow->onTextsChanged = [this] { tray->textsChanged(); };

    if (startsHidden (commandLine))
        tray->startHidden();

    // Only now that the window exists does a second start find someone to talk to.
    if (claim == InstanceGuard::Claim::primary &&
        !instanceGuard->listenForActivation ([this] { anotherInstanceStarted ({}); }))
        std::cerr << "ZEL Audio: " << instanceGuard->getProblem() << std::endl;

    // The pages have already asked for their effect presets, and loading those takes a while:
    // the window shows its pages before that instead of staying empty until the loads are done.
    if (mainWindow->isShowing())
        if (auto* peer = mainWindow->getPeer())
            peer->performAnyPendingRepaintsNow();
}

void vqctlApplication::shutdown()
{
    if (mainWindow != nullptr)
    {
        mainWindow->onClose = nullptr;
        mainWindow->onTextsChanged = nullptr;
    }
    tray.reset();

    if (mainWindow != nullptr)
        mainWindow->setLookAndFeel (nullptr);

    mainWindow.reset();
    SettingsStore::setCurrent (nullptr);
    properties.reset();
    unloadComponentPlugins();
    instanceGuard.reset();
    quitSignals.reset();
}

void vqctlApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow != nullptr)
        MyTray::bringBack (*mainWindow);
}

void vqctlApplication::systemRequestedQuit()
{
    quit();
}

} // namespace zel
