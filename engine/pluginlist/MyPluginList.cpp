#include "MyPluginList.h"

#include "Lv2BundleUris.h"
#include "PluginListFile.h"
#include "base/AsyncDialogs.h"
#include "base/AtomicFile.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"
#include "base/RegularFile.h"
#include "engine/internal/InternalPluginFormat.h"
#include "engine/plugins/BackgroundPluginFormat.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace zel
{

namespace
{
constexpr const char* rescanText = "重新扫描";
constexpr const char* scanningText = "正在扫描...";
constexpr const char* importText = "导入VST插件...";
constexpr const char* importFailedText = "以下插件未能导入:";
constexpr const char* importTitle = "请选择VST插件,如果有多个文件,请一并选择";
constexpr int maxBundleDepth = 32;

bool isInside (const std::filesystem::path& path, const std::filesystem::path& root)
{
    const auto relative = path.lexically_relative (root);
    return !relative.empty() && *relative.begin() != "..";
}

/** Copies a bundle folder, recreating the links inside it as links; a link that leads out of
    the bundle (or nowhere) refuses the whole copy, so a bundle cannot bring in a library from
    elsewhere or make the copy run in circles. Empty on success, else the reason. */
juce::String copyBundle (const std::filesystem::path& source, const std::filesystem::path& root,
                         const std::filesystem::path& target, int depth)
{
    namespace fs = std::filesystem;
    if (depth > maxBundleDepth)
        return "nested too deeply";

    std::error_code error;
    fs::create_directory (target, error);
    if (error)
        return juce::String (error.message());

    for (fs::directory_iterator it (source, error), end; !error && it != end; it.increment (error))
    {
        const auto& entry = it->path();
        const auto to = target / entry.filename();

        if (it->is_symlink (error))
        {
            const auto resolved = fs::canonical (entry, error);
            if (error || !isInside (resolved, root))
                return "the link " + juce::String (entry.string()) + " leads out of the bundle";
            fs::copy_symlink (entry, to, error);
        }
        else if (it->is_directory (error))
        {
            if (auto problem = copyBundle (entry, root, to, depth + 1); problem.isNotEmpty())
                return problem;
        }
        else if (it->is_regular_file (error))
        {
            fs::copy_file (entry, to, fs::copy_options::overwrite_existing, error);
        }
        else
        {
            return juce::String (entry.string()) + " is not a file or folder";
        }

        if (error)
            return juce::String (error.message());
    }
    return error ? juce::String (error.message()) : juce::String();
}

/** Copies one chosen file or bundle folder into `vstFolder` under its own name. The copy goes to
    a hidden name first and replaces the old one only when it is complete. */
juce::String importOne (const juce::File& chosen, const juce::File& vstFolder)
{
    namespace fs = std::filesystem;
    if (!chosen.exists())
        return "not found";

    const auto target = vstFolder.getChildFile (chosen.getFileName());
    if (target == chosen)
        return {}; // already there

    const auto partial = vstFolder.getChildFile ("." + chosen.getFileName() + ".import-" + juce::Uuid().toString());
    juce::String problem;

    if (chosen.isDirectory())
    {
        std::error_code error;
        const auto root = fs::canonical (chosen.getFullPathName().toStdString(), error);
        problem = error ? juce::String (error.message())
                        : copyBundle (root, root, partial.getFullPathName().toStdString(), 0);
    }
    else if (!chosen.copyFileTo (partial))
    {
        problem = "could not be copied";
    }

    if (problem.isEmpty())
    {
        if (target.exists() && !target.deleteRecursively (false))
            problem = "the old copy could not be removed";
        else if (!partial.moveFileTo (target))
            problem = "could not be moved into place";
    }

    if (problem.isNotEmpty())
        partial.deleteRecursively (false);
    return problem;
}

juce::String displayName (const juce::String& fileOrIdentifier)
{
    return juce::File::isAbsolutePath (fileOrIdentifier) ? juce::File (fileOrIdentifier).getFileName()
                                                         : fileOrIdentifier;
}
} // namespace

bool typeBelongsToFolder (const juce::PluginDescription& type, const juce::File& vstFolder,
                          const juce::StringArray& lv2Uris)
{
    if (type.pluginFormatName == "LV2")
        return lv2Uris.contains (type.fileOrIdentifier);

    if (type.pluginFormatName != "VST3" && type.pluginFormatName != "VST")
        return false;

    if (type.fileOrIdentifier.isEmpty() || !juce::File::isAbsolutePath (type.fileOrIdentifier))
        return false;

    const juce::File file (type.fileOrIdentifier);
    if (file.getParentDirectory() != vstFolder || !file.exists())
        return false;

    // A VST3 plug-in is a bundle folder here (a single file on older systems); a VST one a file.
    return type.pluginFormatName == "VST3" ? file.hasFileExtension ("vst3") : file.existsAsFile();
}

juce::String dragDescriptionForRows (const juce::SparseSet<int>& rows)
{
    juce::StringArray numbers;
    for (int i = 0; i < rows.size(); ++i)
        numbers.add (juce::String (rows[i] + 1));
    return numbers.joinIntoString (", ");
}

juce::Array<int> rowsFromDragDescription (const juce::String& description, int numRows)
{
    juce::Array<int> rows;
    for (auto item : juce::StringArray::fromTokens (description, ",", {}))
    {
        item = item.trim();
        if (item.isEmpty() || item.length() > 9 || !item.containsOnly ("0123456789"))
            continue;
        const int row = item.getIntValue() - 1;
        if (row >= 0 && row < numRows)
            rows.add (row);
    }
    return rows;
}

//==============================================================================
class MyPluginList::RowModel : public juce::ListBoxModel
{
public:
    explicit RowModel (juce::KnownPluginList& listToShow) : list (listToShow) {}

    int getNumRows() override { return list.getNumTypes(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        g.fillAll (selected ? juce::Colour (0xFFD3D3D3) : juce::Colours::white);

        const auto types = list.getTypes();
        if (!juce::isPositiveAndBelow (row, types.size()))
            return;

        g.setColour (juce::Colours::black);
        g.setFont ((float)height * 0.7f);
        g.drawText (types.getReference (row).name, 5, 0, width - 5, height, juce::Justification::centredLeft, true);
    }

    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override
    {
        return dragDescriptionForRows (rows);
    }

private:
    juce::KnownPluginList& list;
};

//==============================================================================
MyPluginList::MyPluginList (juce::KnownPluginList& listToFill)
    : MyPluginList (listToFill, ProgramFolder::writableFolder())
{
}

MyPluginList::MyPluginList (juce::KnownPluginList& listToFill, const juce::File& programFolder)
    : juce::Thread ("scan plugins thread"), knownList (listToFill), folder (programFolder),
      rowModel (std::make_unique<RowModel> (listToFill))
{
#if JUCE_PLUGINHOST_VST
    formatManager.addFormat (new juce::VSTPluginFormat());
#endif
#if JUCE_PLUGINHOST_VST3
    formatManager.addFormat (new juce::VST3PluginFormat());
#endif
#if JUCE_PLUGINHOST_LV2
    // Made while the window comes up; the first scan waits for it.
    formatManager.addFormat (makeLv2FormatInBackground().release());
#endif
    formatManager.addFormat (new InternalPluginFormat());

    listBox.setModel (rowModel.get());
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colours::white.withAlpha ((juce::uint8)0x80));
    listBox.setMultipleSelectionEnabled (true);
    rescanButton.setButtonText (juce::String::fromUTF8 (rescanText));
    importButton.setButtonText (juce::String::fromUTF8 (importText));
    caption.setText (juce::String::fromUTF8 (pluginListTexts.caption), juce::dontSendNotification);
    caption.setMinimumHorizontalScale (0.5f);

    for (auto* button : {&rescanButton, &importButton})
        button->addListener (this);
    for (auto* child : std::initializer_list<juce::Component*>{&rescanButton, &importButton, &caption, &listBox})
        addAndMakeVisible (child);

    const auto listFile = getListFile();
    if (!listFile.existsAsFile())
    {
        startScan();
        return;
    }

    readPluginListFile (listFile, knownList);
    knownList.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    postScanFinished();
}

MyPluginList::~MyPluginList()
{
    // The thread reads the members below; it must be gone before they are.
    stopThread (stopTimeoutMs);
    stopTimer();
    listBox.setModel (nullptr);
}

void MyPluginList::startScan()
{
    if (scanning)
        return;
    waitForThreadToExit (stopTimeoutMs); // a finished scan's thread may still be on its way out

    scanning = true;
    ++scanNumber;
    rescanButton.setButtonText (juce::String::fromUTF8 (scanningText));
    rescanButton.setEnabled (false);
    importButton.setEnabled (false); // a half-copied plug-in must never reach the scanner
    listBox.setEnabled (false);
    {
        const juce::ScopedLock sl (progressLock);
        progressText = {};
        scanOrder.clear();
    }
    startThread();
    startTimer (100);
}

void MyPluginList::stopScan()
{
    stopThread (stopTimeoutMs);
}

juce::String MyPluginList::getProgressText() const
{
    const juce::ScopedLock sl (progressLock);
    return progressText;
}

juce::StringArray MyPluginList::getLastScanOrder() const
{
    const juce::ScopedLock sl (progressLock);
    return scanOrder;
}

void MyPluginList::setProgress (int index, int total, const juce::String& name)
{
    const juce::ScopedLock sl (progressLock);
    progressText = "scanning " + juce::String (index) + " of " + juce::String (total) + ": " + name;
}

juce::StringArray MyPluginList::importFiles (const juce::Array<juce::File>& files)
{
    juce::StringArray failures;
    if (files.isEmpty())
        return failures;

    if (isScanning())
    {
        for (const auto& f : files)
            failures.add (f.getFileName() + ": a scan is running");
        return failures;
    }

    const auto vst = getPluginFolder();
    if (!vst.isDirectory() && !vst.createDirectory())
    {
        for (const auto& f : files)
            failures.add (f.getFileName() + ": the folder " + vst.getFullPathName() + " cannot be made");
    }
    else
    {
        for (const auto& f : files)
            if (auto problem = importOne (f, vst); problem.isNotEmpty())
                failures.add (f.getFileName() + ": " + problem);
    }

    startScan();
    return failures;
}

void MyPluginList::chooseFilesToImport()
{
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::canSelectDirectories |
                       juce::FileBrowserComponent::canSelectMultipleItems;
    juce::Component::SafePointer<MyPluginList> self (this);

    chooseFilesAsync (juce::String::fromUTF8 (importTitle), juce::File::getCurrentWorkingDirectory(), "*", flags,
                      [self] (const juce::Array<juce::File>& chosen)
                      {
                          if (self == nullptr || chosen.isEmpty())
                              return;
                          const auto failures = self->importFiles (chosen);
                          if (!failures.isEmpty())
                              showMessageAsync (
                                  juce::MessageBoxIconType::WarningIcon, juce::String::fromUTF8 (importText),
                                  juce::String::fromUTF8 (importFailedText) + "\n" + failures.joinIntoString ("\n"),
                                  "OK", self.getComponent(), {});
                      });
}

void MyPluginList::buttonClicked (juce::Button* button)
{
    if (button == &rescanButton)
        startScan();
    else if (button == &importButton)
        chooseFilesToImport();
}

void MyPluginList::handleMessage (const juce::Message& message)
{
    const auto* myMessage = dynamic_cast<const MyMessage*> (&message);
    if (myMessage == nullptr || myMessage->code != scanFinishedCode)
        return;

    // The end of an earlier scan (or of reading the list file) says nothing about this one.
    if (myMessage->args[0] != scanNumber)
        return;

    stopTimer();
    scanning = false;
    {
        const juce::ScopedLock sl (progressLock);
        progressText = {};
    }
    caption.setText (juce::String::fromUTF8 (pluginListTexts.caption), juce::dontSendNotification);
    rescanButton.setButtonText (juce::String::fromUTF8 (rescanText));
    rescanButton.setEnabled (true);
    importButton.setEnabled (true);
    listBox.setEnabled (true);
    listBox.updateContent();
    repaint();
}

void MyPluginList::timerCallback()
{
    if (const auto text = getProgressText(); text.isNotEmpty() && text != caption.getText())
    {
        caption.setText (text, juce::dontSendNotification);
        caption.setTooltip (text);
    }
}

void MyPluginList::run()
{
    if (scanFolder())
    {
        knownList.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
        if (auto xml = knownList.createXml())
            if (auto written = replaceFileAtomically (getListFile(), *xml); written.failed())
                std::cerr << "ZEL Audio: the plug-in list is not saved: " << written.getErrorMessage() << std::endl;
    }

    postScanFinished();
}

void MyPluginList::postScanFinished()
{
    auto message = std::make_unique<MyMessage> (scanFinishedCode);
    message->args[0] = scanNumber;
    postMessage (message.release());
}

bool MyPluginList::scanFolder()
{
    const auto vst = getPluginFolder();
    const auto lv2Uris = lv2PluginUrisInFolder (vst);

    struct Candidate
    {
        juce::AudioPluginFormat* format;
        juce::String fileOrIdentifier;
    };
    std::vector<Candidate> candidates;

    for (auto* format : formatManager.getFormats())
    {
        if (!format->canScanForPlugins())
            continue;

        // The LV2 hosting lists every plug-in it knows, the system's included: only the URIs the
        // folder's own bundles declare are candidates (after it has read those bundles too; it
        // reads every folder in "vst" as a bundle, so it is spared that when there is none).
        const bool lv2 = format->getName() == "LV2";
        juce::StringArray files;
        if (!lv2 || !lv2Uris.isEmpty())
            files = format->searchPathsForPlugins (juce::FileSearchPath (vst.getFullPathName()), false, false);
        if (lv2)
            files = lv2Uris;
        files.sortNatural();
        for (const auto& f : files)
            candidates.push_back ({format, f});
    }

    // What the crash guard still names crashed a scan: it goes on the blacklist and to the end.
    auto crashed = readCrashGuard();
    for (const auto& f : crashed)
        knownList.addToBlacklist (f);
    std::stable_partition (candidates.begin(), candidates.end(),
                           [&] (const Candidate& c) { return !crashed.contains (c.fileOrIdentifier); });

    for (size_t i = 0; i < candidates.size(); ++i)
    {
        if (threadShouldExit())
            return false;

        const auto& [format, file] = candidates[i];
        setProgress ((int)i + 1, (int)candidates.size(), displayName (file));
        {
            const juce::ScopedLock sl (progressLock);
            scanOrder.add (file);
        }

        // Named in the guard while it is being loaded: if it takes the program down, the next
        // scan knows which one it was.
        auto guard = crashed;
        guard.addIfNotAlreadyThere (file);
        writeCrashGuard (guard);

        juce::OwnedArray<juce::PluginDescription> found;
        knownList.scanAndAddFile (file, false, found, *format);

        crashed.removeString (file);
        writeCrashGuard (crashed);
    }
    knownList.scanFinished();

    for (const auto& type : knownList.getTypes())
        if (!typeBelongsToFolder (type, vst, lv2Uris))
            knownList.removeType (type);

    return !threadShouldExit();
}

juce::StringArray MyPluginList::readCrashGuard() const
{
    const auto contents = RegularFile::read (getCrashGuardFile(), maxCrashGuardBytes);
    if (contents.status != RegularFile::Status::read)
        return {};

    auto lines = juce::StringArray::fromLines (contents.bytes.toString());
    lines.trim();
    lines.removeEmptyStrings();
    return lines;
}

void MyPluginList::writeCrashGuard (const juce::StringArray& files) const
{
    const auto guard = getCrashGuardFile();
    if (files.isEmpty())
        guard.deleteFile();
    else
        guard.replaceWithText (files.joinIntoString ("\n") + "\n", false, false, "\n");
}

void MyPluginList::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white.withAlpha ((juce::uint8)0x1A));
}

void MyPluginList::resized()
{
    rescanButton.setBounds (0, 0, 150, 20);
    importButton.setBounds (0, 20, 150, 20);
    caption.setBounds (0, 40, 150, 20);
    listBox.setBounds (0, 60, 150, getHeight() - 60);
}

} // namespace zel
