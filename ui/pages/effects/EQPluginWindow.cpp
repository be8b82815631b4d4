#include "EQPluginWindow.h"
#include "base/BoundedBase64.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/plugins/PluginSlot.h"

namespace zel
{

namespace
{
/** The stored block, when there is one that decodes to something: an empty block would reset a
    plug-in to nothing rather than leave its current state. */
std::optional<juce::MemoryBlock> storedState()
{
    auto* store = SettingsStore::userSettings();
    if (store == nullptr || !store->containsKey (SettingsKeys::equaliserEditorState))
        return std::nullopt;

    auto block = decodeBoundedBase64 (store->getValue (SettingsKeys::equaliserEditorState));
    if (!block || block->getSize() == 0)
        return std::nullopt;

    return block;
}
} // namespace

EQPluginWindow::EQPluginWindow()
    : juce::DocumentWindow (
          "EQ", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);

    if (auto* plugin = eqInstance.get())
    {
        if (const auto state = storedState())
            plugin->setStateInformation (state->getData(), (int)state->getSize());

        if (auto* editor = plugin->createEditorIfNeeded())
            setContentOwned (editor, true);
    }

    // Centred on the main window; the size is the editor's when there is one.
    auto* parent =
        juce::TopLevelWindow::getNumTopLevelWindows() > 0 ? juce::TopLevelWindow::getTopLevelWindow (0) : nullptr;
    const bool hasEditor = getContentComponent() != nullptr;
    centreAroundComponent (parent == this ? nullptr : parent, hasEditor ? getWidth() : 400,
                           hasEditor ? getHeight() : 300);

    setVisible (true);
}

EQPluginWindow::~EQPluginWindow()
{
    storeState();
    // The editor goes before the window, while the plug-in it shows is still there.
    clearContentComponent();
}

void EQPluginWindow::closeButtonPressed()
{
    storeState();
    setVisible (false);
}

void EQPluginWindow::storeState()
{
    auto* store = SettingsStore::userSettings();
    if (store == nullptr)
        return;

    juce::MemoryBlock state;
    if (auto* plugin = eqInstance.get())
        plugin->getStateInformation (state);

    SettingsReadings::setBlock (*store, SettingsKeys::equaliserEditorState, state);
    SettingsStore::saveIfNeeded();
}

} // namespace zel
