/*
 * Hosts an effect graph whose player runs as a callback of the audio engine, and ties it to its
 * editor, the buttons and the plug-in lists. The constructor builds the graph first, since the
 * window factory and the editor refer to it, and connects the player last; the destructor
 * disconnects it before anything is taken down. Loading runs from a message through loadPreset
 * into the graph, saving from the button through an address and an overwrite question to writeTo.
 * Dialogs and loads finish later, so their callbacks hold a weak reference and do nothing once the
 * component is gone. Results go to the host listener as posted messages.
 */
#include "GraphDocumentComponent.h"

#include "base/AsyncDialogs.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SettingsKeys.h"
#include "base/SettingsStore.h"
#include "ui/pages/effects/EffectDialogs.h"
#include "ui/pages/effects/EffectPresets.h"

namespace zel
{

namespace
{
// The literals here hold Chinese text, and juce::String's plain char constructor expects ASCII, so
// they have to be decoded explicitly.
juce::String utf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Raw UTF-8, so it has to go through utf8() before it is used as a string.
const char* const newGraphName = "[新建效果]";
// Written by the list model and tested by isInterestedInDragSource, so both sides have to use this
// one constant.
const char* const pluginDragPrefix = "PLUGIN";

/** The 0-based row of a "PLUGIN: n" description, if it names one. */
std::optional<int> rowOfPluginDescription (const juce::String& description)
{
    // "PLUGIN: 12" gives "12" and so row 12. Without a colon the result is empty, which the next
    // check turns down.
    const auto number = description.fromFirstOccurrenceOf (":", false, false).trim();
    // Nine digits at most keep the value at 999999999 or less, within an int. Allowing digits only
    // also rules out a minus sign, so the row is never negative.
    if (number.isEmpty() || number.length() > 9 || !number.containsOnly ("0123456789"))
        return std::nullopt;
    return number.getIntValue();
}
} // namespace

//==============================================================================
void PluginListBoxModel::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected)
{
    g.fillAll (juce::Colour (selected ? 0xff42a2c8 : 0xff263238));
    // getTypes returns a copy, so the range check and the lookup see the same list even if the
    // known plug-ins change meanwhile.
    const auto types = known.getTypes();
    if (!juce::isPositiveAndBelow (row, types.size()))
        return;
    const auto text = selected ? juce::Colours::white
                               : juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::Label::textColourId);
    g.setColour (text);
    g.drawText (types.getReference (row).name, 0, 0, width, height, juce::Justification::centred);
    // 102 of 255 is 40 percent. The cast picks the overload that takes 0 to 255, not the one that
    // takes a fraction.
    g.setColour (text.withAlpha ((juce::uint8)102));
    g.fillRect (0, height - 1, width, 1);
}

// Describes only the first selected row, however many are selected. An empty result tells the list
// box not to start a drag.
juce::var PluginListBoxModel::getDragSourceDescription (const juce::SparseSet<int>& rows)
{
    if (rows.isEmpty())
        return {};
    return juce::String (pluginDragPrefix) + ": " + juce::String (rows[0]);
}

//==============================================================================
GraphDocumentComponent::GraphDocumentComponent (juce::AudioPluginFormatManager& formats, SpecialAudioMgr& engineGiven,
                                                juce::KnownPluginList& known, juce::MessageListener* host,
                                                const juce::File& folderGiven)
    : engine (engineGiven), knownPlugins (known), hostListener (host), folder (folderGiven),
      newButton (utf8 ("新建效果")), saveButton (utf8 ("保存")), saveForOthersButton (utf8 ("保存给他人使用"))
{
    const auto vst = folder.getChildFile ("vst");
    // First of all, because the window factory and the editor panel below are built on *graph.
    graph = std::make_unique<PluginGraph> (formats, knownPlugins, vst);
    // The plug-in windows of every kind; built-in nodes without an editor ask for nothing more.
    windows = std::make_unique<PluginWindowFactoryForEditor> (*graph);
    // The graph gets a plain pointer; the windows member keeps ownership.
    graph->setWindowFactory (windows.get());
    editorPanel = std::make_unique<GraphEditorPanel> (*graph, knownPlugins, vst);
    addAndMakeVisible (*editorPanel);

    // Created for the player's MIDI, not shown.
    keyboard =
        std::make_unique<juce::MidiKeyboardComponent> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);

    for (auto* button : {&newButton, &saveButton, &saveForOthersButton})
    {
        button->addListener (this);
        addAndMakeVisible (*button);
    }

    pluginList = std::make_unique<MyPluginList> (knownPlugins, folder);
    addAndMakeVisible (*pluginList);

    auto listBox = std::make_unique<juce::ListBox> ("plugins", &pluginListModel);
    listBox->setRowHeight (40);
    // The panel takes over the list box and deletes it. The box points to pluginListModel, which
    // is declared before the panels and therefore outlives them.
    pluginsPanel.setContent (listBox.release(), true);
    settingsPanel.setContent (new juce::Label ({}, utf8 ("效果图的播放由音频引擎设置")), true);
    addChildComponent (settingsPanel);
    addChildComponent (pluginsPanel);

    // Default ways of asking; setSaveDialog and setQuestion replace them, so save and saveAsPreset
    // must go through these members and not open a dialog directly.
    saveDialog = [] (juce::Point<int> topLeft, const juce::File& effectFolder,
                     std::function<void (const juce::String&)> onResult)
    { EffectDialogWindow::showSaveToDirectory (topLeft, effectFolder, std::move (onResult)); };
    question = [this] (const juce::String& text, std::function<void (bool)> onAnswer)
    {
        showOkCancelAsync (juce::MessageBoxIconType::QuestionIcon, utf8 ("保存音效"), text, utf8 ("确定"),
                           utf8 ("取消"), this, std::move (onAnswer));
    };

    auto& player = graph->getPlayer();
    const auto* settings = SettingsStore::userSettings();
    // Done before the player joins the engine below. Without a settings store, processing stays in
    // single precision.
    player.setDoublePrecisionProcessing (settings != nullptr && settings->getBoolValue (SettingsKeys::doublePrecision));
    // The on-screen keyboard and the engine's MIDI input feed the same collector. Each
    // registration here has its removal in the destructor, with the same arguments.
    keyboardState.addListener (&player.getMidiMessageCollector());
    engine.addMidiInputDeviceCallback ({}, &player.getMidiMessageCollector());
    // The engine tells a callback added while its device runs that the device is starting.
    engine.addAudioCallback (&player);
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    auto& player = graph->getPlayer();
    // The engine has to let go of the player first, while the graph that owns it is still whole.
    engine.removeAudioCallback (&player);
    engine.removeMidiInputDeviceCallback ({}, &player.getMidiMessageCollector());
    keyboardState.removeListener (&player.getMidiMessageCollector());
    // The editor refers to the graph and goes before it. The plug-in windows are then closed while
    // the graph and the window factory both still exist.
    editorPanel.reset();
    graph->closeAnyOpenPluginWindows();
}

void GraphDocumentComponent::resized()
{
    // The left 150 pixels belong to the buttons and the plug-in list. itemDropped reads this
    // position back, so the offset need not be repeated there.
    editorPanel->setBounds (150, 0, getWidth() - 150, getHeight());
    newButton.setBounds (0, 0, 75, 20);
    saveButton.setBounds (75, 0, 75, 20);
    saveForOthersButton.setBounds (0, 20, 150, 20);
    pluginList->setBounds (0, 40, 150, getHeight() - 40);
}

void GraphDocumentComponent::setDoublePrecision (bool doublePrecision)
{
    // Skips the rebuild when nothing changes. Otherwise the flag is set first, so that the rebuild
    // already works in the new precision.
    if (doublePrecision == graph->getPlayer().getDoublePrecisionProcessing())
        return;
    graph->getPlayer().setDoublePrecisionProcessing (doublePrecision);
    graph->rebuild();
}

//==============================================================================
void GraphDocumentComponent::handleMessage (const juce::Message& message)
{
    // Messages of another type or with another code are ignored.
    if (const auto* m = dynamic_cast<const MyMessage*> (&message);
        m != nullptr && m->code == MessageCodes::effectByName)
        loadPreset (m->text1);
}

void GraphDocumentComponent::report (int code, const juce::String& address, const LoadOutcome& outcome)
{
    if (hostListener == nullptr)
        return;
    // Callers that leave out the outcome, newGraph and writeTo, report a default one.
    auto message = std::make_unique<MyMessage> (code, address);
    message->args[0] = (int)outcome.failure;
    message->text2 = outcome.loaded() ? juce::String() : PluginGraph::loadFailureText (outcome);
    // postMessage takes ownership, hence the release, and the listener hears of it later from the
    // message loop, not within this call.
    hostListener->postMessage (message.release());
}

void GraphDocumentComponent::loadPreset (const juce::String& address)
{
    // The address travels by message: only a file of the preset tree is ever opened.
    const auto file = EffectPresets::fileOf (getEffectFolder(), address);
    // Turns down an address that fileOf rejects as well as a missing file or a folder. Both are
    // reported as unreadableFile, and the graph is not touched.
    if (!file.has_value() || !file->existsAsFile())
    {
        const LoadOutcome missing{LoadFailure::unreadableFile, "no preset " + address.quoted()};
        juce::Logger::writeToLog ("ZEL Audio: effect not loaded, the previous one plays on: " + missing.detail);
        report (MessageCodes::effectLoadFailed, address, missing);
        return;
    }

    graph->loadInSlices (
        *file,
        [safe = juce::WeakReference<GraphDocumentComponent> (this), address] (const LoadOutcome& outcome)
        {
            if (safe == nullptr)
                return;
            // Runs after a failed load too, so the editor shows whatever graph is then in place.
            safe->editorPanel->updateComponents();
            safe->editorPanel->repaint();
            safe->report (outcome.loaded() ? MessageCodes::effectCurrent : MessageCodes::effectLoadFailed, address,
                          outcome);
        });
}

void GraphDocumentComponent::newGraph()
{
    graph->newDocument();
    editorPanel->updateComponents();
    // The display name stands in for an address here, as a new graph has no preset file.
    report (MessageCodes::effectCurrent, utf8 (newGraphName));
}

void GraphDocumentComponent::save()
{
    const auto current = graph->getFile();
    // An empty File means the graph has no file yet; only then is the user asked for a name.
    if (current != juce::File())
    {
        // The changed flag is cleared only on success, so after a failure the graph still counts
        // as unsaved.
        const auto result = graph->saveDocument (current);
        if (result.wasOk())
            graph->setChangedFlag (false);
        else
            showMessageAsync (juce::MessageBoxIconType::WarningIcon, utf8 ("保存失败"), result.getErrorMessage(),
                              utf8 ("确定"), this, {});
        return;
    }

    // Puts the dialog right under the save button, whose height in resized is 20.
    const auto topLeft = saveButton.getScreenPosition() + juce::Point<int> (0, 20);
    saveDialog (topLeft, getEffectFolder(),
                [safe = juce::WeakReference<GraphDocumentComponent> (this)] (const juce::String& address)
                {
                    if (safe != nullptr && address.isNotEmpty())
                        safe->saveAsPreset (address);
                });
}

void GraphDocumentComponent::saveAsPreset (const juce::String& address)
{
    // The same mapping as in loadPreset, so an address saved under here leads back to the same
    // file.
    const auto file = EffectPresets::fileOf (getEffectFolder(), address);
    if (!file.has_value())
    {
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, utf8 ("保存失败"), utf8 ("名称不可用: ") + address,
                          utf8 ("确定"), this, {});
        return;
    }
    // exists() is also true for a folder, so a folder of that name reaches writeTo, which refuses
    // it.
    if (!file->exists())
    {
        writeTo (*file, address);
        return;
    }
    // The answer may come after this method has returned, so the file and the address are copied
    // into the callback.
    question (utf8 ("\"") + address + utf8 ("\" 已存在, 要覆盖它吗?"),
              [safe = juce::WeakReference<GraphDocumentComponent> (this), target = *file, address] (bool yes)
              {
                  if (safe != nullptr && yes)
                      safe->writeTo (target, address);
              });
}

void GraphDocumentComponent::writeTo (const juce::File& file, const juce::String& address)
{
    const auto result =
        file.isDirectory() ? juce::Result::fail (utf8 ("同名的文件夹已存在")) : graph->saveDocument (file);
    if (result.failed())
    {
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, utf8 ("保存失败"), result.getErrorMessage(),
                          utf8 ("确定"), this, {});
        return;
    }
    // Only after a successful write does the graph take on the file. From then on save() writes
    // straight to it without asking.
    graph->setFile (file);
    graph->setChangedFlag (false);
    graph->setLastDocumentOpened (file);
    report (MessageCodes::effectCurrent, address);
}

void GraphDocumentComponent::saveForOthers()
{
    // The empty file together with the second true makes JUCE ask for a location. The other two
    // flags warn before overwriting and show a message on failure.
    graph->saveAsAsync ({}, true, true, true, nullptr);
}

void GraphDocumentComponent::buttonClicked (juce::Button* button)
{
    if (button == &newButton)
        newGraph();
    else if (button == &saveButton)
        save();
    else if (button == &saveForOthersButton)
        saveForOthers();
}

//==============================================================================
bool GraphDocumentComponent::isInterestedInDragSource (const SourceDetails& details)
{
    auto* source = details.sourceComponent.get();
    // The drag may start from the list box itself or from a component inside it, so the parents
    // are searched as well. The source can be null if it was deleted during the drag.
    const auto fromListBox = dynamic_cast<juce::ListBox*> (source) != nullptr ||
                             (source != nullptr && source->findParentComponentOfClass<juce::ListBox>() != nullptr);
    return fromListBox && details.description.toString().startsWith (pluginDragPrefix);
}

void GraphDocumentComponent::itemDropped (const SourceDetails& details)
{
    // The open panel lies over the editor, so letting go there means the item was never taken out
    // of the list.
    if (pluginsPanel.isPanelShowing() && pluginsPanel.getBounds().contains (details.localPosition.toInt()))
        return;
    const auto row = rowOfPluginDescription (details.description.toString());
    if (!row.has_value())
        return;
    // The drop position is relative to this component and has to be made relative to the editor:
    // with the editor at (150, 0), a drop at (400, 200) becomes (250, 200).
    editorPanel->addPluginsAt ({*row}, details.localPosition.toInt() - editorPanel->getPosition());
}

} // namespace zel
