/*
 * Surrounds the effect graph editor with what it needs to run: plug-in formats, the list of known
 * plug-ins, menus, keyboard commands and a window for editing the list. Commands arrive in
 * perform() and plain menu items in menuItemSelected(), and both act mainly on the graph document.
 * Effect requests and replies pass through handleMessage(), which relays them between the graph
 * document and the effects page. Menu IDs are offsets into lists that are built again when an item
 * is chosen, so building and choosing must use the same order. User settings may be absent, and
 * each use checks for that.
 */
#include "MainHostWindow.h"

#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/BackgroundPluginFormat.h"

#include <algorithm>

namespace zel
{

//==============================================================================
PluginListWindow::PluginListWindow (MainHostWindow& ownerGiven, juce::AudioPluginFormatManager& formats,
                                    juce::KnownPluginList& known)
    : DocumentWindow ("Available Plugins", juce::Colours::lightgrey,
                      juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton),
      owner (ownerGiven)
{
    auto* settings = SettingsStore::userSettings();
    const auto settingsFolder = settings != nullptr ? settings->getFile().getParentDirectory()
                                                    : juce::File::getSpecialLocation (juce::File::tempDirectory);
    // The file named here is where JUCE notes the plug-in being scanned, so that one which crashed
    // the program can be recognised at the next scan. Without settings it goes to the temp folder.
    // The window owns the component and takes its size.
    setContentOwned (new juce::PluginListComponent (
                         formats, known, settingsFolder.getChildFile ("RecentlyCrashedPluginsList"), settings, true),
                     true);
    setResizable (true, false);
    setResizeLimits (300, 400, 800, 1500);
    setTopLeftPosition (60, 60);
    // Comes after the default position and limits, so that a stored window state replaces the
    // default.
    if (settings != nullptr)
        restoreWindowStateFromString (settings->getValue (SettingsKeys::pluginListWindowPosition));
    setVisible (true);
}

PluginListWindow::~PluginListWindow()
{
    // Saved in the destructor so that the position is kept both when the user closes the window
    // and when the host goes away with it open.
    if (auto* settings = SettingsStore::userSettings())
        settings->setValue (SettingsKeys::pluginListWindowPosition, getWindowStateAsString());
    // Deletes the list component while the window around it is still complete.
    clearContentComponent();
}

void PluginListWindow::closeButtonPressed()
{
    // Not deleted inside its own button's callback.
    juce::MessageManager::callAsync (
        [safe = juce::WeakReference<MainHostWindow> (&owner)]
        {
            // The callback runs later, when the host may have been destroyed, so it holds a weak
            // reference to the host and not to this window. If the window has already gone by
            // then, closing it again does nothing.
            if (safe != nullptr)
                safe->closePluginListWindow();
        });
}

//==============================================================================
namespace
{
bool readFlag (const char* key)
{
    const auto* settings = SettingsStore::userSettings();
    // Without settings, or for a key not stored yet, the flag reads as false.
    return settings != nullptr && settings->getBoolValue (key);
}

void writeFlag (const char* key, bool value)
{
    if (auto* settings = SettingsStore::userSettings())
    {
        settings->setValue (key, value);
        // Written out at once, so a switched option does not depend on a later save.
        SettingsStore::saveIfNeeded();
    }
}

juce::String sortKey (const juce::PluginDescription& d, int method)
{
    // These numbers are also what the settings file stores, so giving a case a new number would
    // change the meaning of choices already saved.
    switch (method)
    {
    case 1:
        return d.name;
    case 2:
        // The group comes first and the name second, so plug-ins of one category stay together and
        // are ordered by name within it.
        return d.category + "\n" + d.name;
    case 3:
        return d.manufacturerName + "\n" + d.name;
    case 5:
        return d.fileOrIdentifier;
    default:
        // Equal keys for any other method; the stable sort then leaves the list order as it was.
        return {};
    }
}
} // namespace

MainHostWindow::MainHostWindow (SpecialAudioMgr& engineGiven, juce::MessageListener* page, const juce::File& folder,
                                juce::ApplicationCommandManager* commands)
    : effectsPage (page), engine (engineGiven), commandManager (commands)
{
    // The format manager takes ownership of each format passed to it, which is why the smart
    // pointers below are released into it.
    formatManager.addFormat (new juce::VST3PluginFormat());
    // Made while the window comes up; the first LV2 plug-in of a graph waits for it.
    formatManager.addFormat (makeLv2FormatInBackground().release());
    auto internal = std::make_unique<InternalPluginFormat>();
    // Read before the release two steps on, after which this pointer is empty.
    internalTypes = internal->getAllTypes();
    formatManager.addFormat (internal.release());

    if (const auto* settings = SettingsStore::userSettings())
    {
        const auto stored = settings->getIntValue (SettingsKeys::pluginSortMethod, SettingsKeys::integerDefault);
        // A stored number that is not one of the known methods is ignored and the default stays,
        // so the menu has an entry to tick.
        if (std::find (std::begin (sortMethods), std::end (sortMethods), stored) != std::end (sortMethods))
            sortMethod = stored;
    }

    // Made after the formats are registered, since it works with this same format manager.
    graphDocument = std::make_unique<GraphDocumentComponent> (formatManager, engine, knownPlugins, this, folder);
    addAndMakeVisible (*graphDocument);

    if (commandManager != nullptr)
    {
        commandManager->registerAllCommandsForTarget (this);
        // Commands go to this component whichever child has the keyboard focus.
        commandManager->setFirstCommandTarget (this);
        addKeyListener (commandManager->getKeyMappings());
    }
    knownPlugins.addChangeListener (this);
}

MainHostWindow::~MainHostWindow()
{
    // The application's command manager outlives the host.
    if (commandManager != nullptr)
    {
        removeKeyListener (commandManager->getKeyMappings());
        // Cleared only while it still points here, so a target set by someone else in the meantime
        // is left alone.
        if (commandManager->getFirstCommandTarget (0) == this)
            commandManager->setFirstCommandTarget (nullptr);
    }
    knownPlugins.removeChangeListener (this);
    // Both objects were given the format manager and the plug-in list, so they are destroyed
    // explicitly before the members they refer to.
    pluginListWindow.reset();
    graphDocument.reset();
}

void MainHostWindow::resized()
{
    graphDocument->setBounds (getLocalBounds());
}

void MainHostWindow::handleMessage (const juce::Message& message)
{
    // Messages of another type are ignored.
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr)
        return;

    switch (m->code)
    {
    case MessageCodes::effectByName:
        // postMessage() takes over the object it is given, so a relay posts a new message and not
        // the received one, which belongs to the sender's queue.
        graphDocument->postMessage (new MyMessage (m->code, m->text1));
        break;
    case MessageCodes::effectCurrent:
    case MessageCodes::effectLoadFailed:
        // Replies go the other way, from the graph document to the page, with their arguments and
        // second text. Without a page they are dropped.
        if (effectsPage != nullptr)
        {
            auto reply = std::make_unique<MyMessage> (m->code, m->text1);
            reply->args = m->args;
            reply->text2 = m->text2;
            effectsPage->postMessage (reply.release());
        }
        break;
    default:
        break;
    }
}

void MainHostWindow::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The plug-in submenu is built from the known list, so a change there makes the menus out of
    // date.
    menuItemsChanged();
}

void MainHostWindow::closePluginListWindow()
{
    pluginListWindow.reset();
}

//==============================================================================
juce::Array<juce::PluginDescription> MainHostWindow::getPluginMenuTypes() const
{
    // A copy, so sorting for the menu leaves the order of the known list itself alone; the editor
    // panel's row numbers depend on that order.
    auto known = knownPlugins.getTypes();
    // Method 0 keeps the list order. The sort is stable, so plug-ins with equal keys also stay in
    // list order, and natural comparison puts "EQ 2" before "EQ 10".
    if (sortMethod != 0)
        std::stable_sort (known.begin(), known.end(),
                          [this] (const auto& a, const auto& b)
                          { return sortKey (a, sortMethod).compareNatural (sortKey (b, sortMethod)) < 0; });
    // Built-in types come first and are not sorted. With 3 of them, the first known plug-in has
    // index 3 and the menu ID firstPluginItem + 3.
    auto types = internalTypes;
    types.addArray (known);
    return types;
}

juce::StringArray MainHostWindow::getMenuBarNames()
{
    return {"File", "Plugins", "Options", "Windows"};
}

juce::PopupMenu MainHostWindow::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu menu;
    auto* commands = commandManager;
    const auto addCommand = [&] (int id, const juce::String& name, bool ticked = false)
    {
        // With a command manager the text, tick and shortcut come from getCommandInfo(), so the
        // name and tick passed here count only without one.
        if (commands != nullptr)
            menu.addCommandItem (commands, id);
        else
            menu.addItem (juce::PopupMenu::Item (name).setID (id).setTicked (ticked));
    };

    // The indices follow the order of getMenuBarNames(); moving a name there means moving its
    // branch here.
    if (index == 0)
    {
        addCommand (newFile, "New");
        addCommand (openFile, "Open...");
        juce::RecentlyOpenedFilesList recent;
        if (const auto* settings = SettingsStore::userSettings())
            recent.restoreFromString (settings->getValue (SettingsKeys::recentGraphFiles));
        juce::PopupMenu recentMenu;
        // Shows full paths and leaves out files that no longer exist. IDs still count places in
        // the whole list, so a skipped file does not shift the ones after it, and openRecentFile()
        // can use the offset directly.
        recent.createPopupMenuItems (recentMenu, firstRecentFile, true, true);
        menu.addSubMenu ("Open recent file", recentMenu);
        addCommand (saveFile, "Save");
        addCommand (saveFileAs, "Save As...");
    }
    else if (index == 1)
    {
        juce::PopupMenu create;
        const auto types = getPluginMenuTypes();
        for (int i = 0; i < types.size(); ++i)
            create.addItem (firstPluginItem + i, types.getReference (i).name);
        menu.addSubMenu ("Create Plug-in", create);
        menu.addSeparator();
        menu.addItem (deleteAllPlugins, "Delete All Plug-ins");
    }
    else if (index == 2)
    {
        addCommand (showPluginListEditor, "Edit the List of Available Plug-ins...");
        juce::PopupMenu sortMenu;
        // Runs parallel to sortMethods: entry i here names method i there, so the two need the
        // same length and order.
        const char* const sortNames[]{"List Plug-ins in Default Order", "List Plug-ins in Alphabetical Order",
                                      "List Plug-ins by Category", "List Plug-ins by Manufacturer",
                                      "List Plug-ins Based on the Directory Structure"};
        for (int i = 0; i < (int)std::size (sortMethods); ++i)
            sortMenu.addItem (firstSortItem + i, sortNames[i], true, sortMethod == sortMethods[i]);
        menu.addSubMenu ("Plug-in Menu Type", sortMenu);
        addCommand (showAudioSettings, "Change the Audio Device Settings");
        addCommand (toggleDoublePrecision, "Double Floating-Point Precision Rendering",
                    readFlag (SettingsKeys::doublePrecision));
        addCommand (autoScalePluginWindows, "Auto-Scale Plug-in Windows",
                    readFlag (SettingsKeys::autoScalePluginWindows));
        menu.addSeparator();
        addCommand (aboutBox, "About...");
    }
    else if (index == 3)
    {
        addCommand (allWindowsForward, "All Windows Forward");
    }
    return menu;
}

void MainHostWindow::menuItemSelected (int id, int)
{
    // The ranges with both a lower and an upper limit are tested first. Plug-in IDs have no upper
    // limit, so their test has to come last or it could catch other items.
    if (id >= firstRecentFile && id <= lastRecentFile)
        openRecentFile (id - firstRecentFile);
    else if (id >= firstSortItem && id < firstSortItem + (int)std::size (sortMethods))
    {
        // The menu offset is an index into sortMethods and not the method number itself, since
        // those numbers are not consecutive.
        sortMethod = sortMethods[id - firstSortItem];
        if (auto* settings = SettingsStore::userSettings())
        {
            settings->setValue (SettingsKeys::pluginSortMethod, sortMethod);
            SettingsStore::saveIfNeeded();
        }
        // The order of plug-ins has changed and their IDs with it, so the menus have to be built
        // again.
        menuItemsChanged();
    }
    else if (id == deleteAllPlugins)
        graphDocument->getGraph().clear();
    else if (id >= firstPluginItem)
    {
        const auto types = getPluginMenuTypes();
        // The list is built again here and may be shorter than when the menu opened, so the index
        // is checked before use.
        if (juce::isPositiveAndBelow (id - firstPluginItem, types.size()))
            addPluginAtRandomPoint (types.getReference (id - firstPluginItem));
    }
}

void MainHostWindow::addPluginAtRandomPoint (const juce::PluginDescription& description)
{
    // The factor lies between 0.3 and 0.9, so at width 1000 the point falls between 300 and 900.
    // The spread keeps plug-ins added one after another from landing in one pile.
    const auto x = juce::roundToInt (getWidth() * (0.3 + 0.6 * random.nextDouble()));
    const auto y = juce::roundToInt (getHeight() * (0.3 + 0.6 * random.nextDouble()));
    graphDocument->getGraph().addPlugin (description, graphDocument->getEditorPanel().toFraction ({x, y}));
}

void MainHostWindow::openRecentFile (int index)
{
    juce::RecentlyOpenedFilesList recent;
    if (const auto* settings = SettingsStore::userSettings())
        recent.restoreFromString (settings->getValue (SettingsKeys::recentGraphFiles));
    const auto file = recent.getFile (index);
    // An index outside the list gives an empty file, and there is nothing to load.
    if (file == juce::File())
        return;
    auto& graph = graphDocument->getGraph();
    // Asks about unsaved changes before they are replaced. The answer comes later, so the file is
    // captured by value and the host through a weak reference.
    graph.saveIfNeededAndUserAgreesAsync (
        [safe = juce::WeakReference<MainHostWindow> (this), file] (juce::FileBasedDocument::SaveResult result)
        {
            // JUCE also reports savedOk when there was nothing to save or the user chose to
            // discard the changes. Cancelling or a failed save leaves the current graph open.
            if (safe != nullptr && result == juce::FileBasedDocument::savedOk)
                safe->graphDocument->getGraph().loadFrom (file, true);
        });
}

//==============================================================================
void MainHostWindow::getAllCommands (juce::Array<juce::CommandID>& commands)
{
    // Registration with the command manager asks for this list, so a new command needs an entry
    // here as well as cases in getCommandInfo() and perform().
    commands.addArray ({newFile, openFile, saveFile, saveFileAs, showPluginListEditor, showAudioSettings, aboutBox,
                        allWindowsForward, toggleDoublePrecision, autoScalePluginWindows});
}

void MainHostWindow::getCommandInfo (juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    const juce::String category ("General");
    // The command key on macOS and Ctrl on other systems.
    const auto cmd = juce::ModifierKeys::commandModifier;

    switch (id)
    {
    case newFile:
        result.setInfo ("New", "Creates a new filter graph file", category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('n', cmd, 0));
        break;
    case openFile:
        result.setInfo ("Open...", "Opens a filter graph file", category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('o', cmd, 0));
        break;
    case saveFile:
        result.setInfo ("Save", "Saves the current graph to a file", category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('s', cmd, 0));
        break;
    case saveFileAs:
        result.setInfo ("Save As...", "Saves a copy of the current graph to a file", category, 0);
        // Differs from Save only by the added shift key, so the modifiers must stay different.
        result.defaultKeypresses.add (juce::KeyPress ('s', juce::ModifierKeys::shiftModifier | cmd, 0));
        break;
    case showPluginListEditor:
        result.setInfo ("Edit the List of Available Plug-ins...", {}, category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('p', cmd, 0));
        break;
    case showAudioSettings:
        result.setInfo ("Change the Audio Device Settings", {}, category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('a', cmd, 0));
        break;
    case aboutBox:
        result.setInfo ("About...", {}, category, 0);
        break;
    case allWindowsForward:
        result.setInfo ("All Windows Forward", "Bring all plug-in windows forward", category, 0);
        result.defaultKeypresses.add (juce::KeyPress ('w', cmd, 0));
        break;
    case toggleDoublePrecision:
        result.setInfo ("Double Floating-Point Precision Rendering", {}, category, 0);
        // Read from the settings each time, so the tick follows what perform() wrote without a
        // second copy of the flag.
        result.setTicked (readFlag (SettingsKeys::doublePrecision));
        break;
    case autoScalePluginWindows:
        result.setInfo ("Auto-Scale Plug-in Windows", {}, category, 0);
        result.setTicked (readFlag (SettingsKeys::autoScalePluginWindows));
        break;
    default:
        break;
    }
}

bool MainHostWindow::perform (const InvocationInfo& info)
{
    auto& graph = graphDocument->getGraph();
    switch (info.commandID)
    {
    case newFile:
        graphDocument->newGraph();
        break;
    case openFile:
        graph.saveIfNeededAndUserAgreesAsync (
            [safe = juce::WeakReference<MainHostWindow> (this)] (juce::FileBasedDocument::SaveResult result)
            {
                // Runs only after unsaved changes are dealt with. Errors are shown to the user by
                // the document itself, so no callback is passed.
                if (safe != nullptr && result == juce::FileBasedDocument::savedOk)
                    safe->graphDocument->getGraph().loadFromUserSpecifiedFileAsync (true, nullptr);
            });
        break;
    case saveFile:
        // Asks for a file if the graph has none yet, and shows a message if saving fails.
        graph.saveAsync (true, true, nullptr);
        break;
    case saveFileAs:
        // With no file given the user is asked for one, and warned before an existing file is
        // overwritten.
        graph.saveAsAsync ({}, true, true, true, nullptr);
        break;
    case showPluginListEditor:
        // There is one list window at most. It is made on first use, and while it is open a
        // repeated command just brings it to the front.
        if (pluginListWindow == nullptr)
            pluginListWindow = std::make_unique<PluginListWindow> (*this, formatManager, knownPlugins);
        pluginListWindow->toFront (true);
        break;
    case showAudioSettings:
    case aboutBox:
        break;
    case allWindowsForward:
        // Counts down from the last window to index 0. Passing false raises each window without
        // giving it the keyboard focus.
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            juce::TopLevelWindow::getTopLevelWindow (i)->toFront (false);
        break;
    case toggleDoublePrecision:
    {
        const auto on = !readFlag (SettingsKeys::doublePrecision);
        writeFlag (SettingsKeys::doublePrecision, on);
        // The setting alone does not reach the running graph, so the new value is passed on here
        // as well.
        graphDocument->setDoublePrecision (on);
        menuItemsChanged();
        break;
    }
    case autoScalePluginWindows:
        writeFlag (SettingsKeys::autoScalePluginWindows, !readFlag (SettingsKeys::autoScalePluginWindows));
        // Has the menus built again so that the tick shows the new value.
        menuItemsChanged();
        break;
    default:
        // Tells JUCE that the command was not handled. The commands listed in getAllCommands() all
        // have a case above, so none of them ends here.
        return false;
    }
    return true;
}

} // namespace zel
