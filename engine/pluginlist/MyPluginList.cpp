/*
 * Shows the plug-ins of one folder, imports new ones into it and scans it through separate scanner
 * processes. startScan copies the names of the marked files and starts the thread; run lists the
 * candidates, has them read, stores the result under progressLock and posts a message carrying the
 * scan's number. handleMessage takes the result, and applyScan rebuilds the known list and the
 * marks from it and saves both. While scanning is set, from startScan until that message is
 * handled, further scans and imports are refused. The thread leaves the list, the marks and the
 * widgets alone.
 */
#include "MyPluginList.h"

#include "Lv2BundleUris.h"
#include "base/AsyncDialogs.h"
#include "base/LanguageTables.h"
#include "base/MyMessage.h"
#include "base/ProgramFolder.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <tuple>

namespace zel
{

namespace
{
constexpr const char* rescanText = "重新扫描";
constexpr const char* scanningText = "正在扫描...";
constexpr const char* stopText = "停止";
constexpr const char* importText = "导入VST插件...";
constexpr const char* importFailedText = "以下插件未能导入:";
constexpr const char* importTitle = "请选择VST插件,如果有多个文件,请一并选择";
constexpr int maxBundleDepth = 32;

// Compares the text of the paths without looking at the disk, so both must already be canonical.
// With root /v/a.vst3, the path /v/a.vst3/x gives "x" and is inside, /v/b gives "../b" and is not;
// root itself gives "." and counts as inside.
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
    // The chosen folder has depth 0, so folders up to 32 levels below it are copied and one at
    // level 33 ends the import.
    if (depth > maxBundleDepth)
        return "nested too deeply";

    std::error_code error;
    fs::create_directory (target, error);
    if (error)
        return juce::String (error.message());

    // A failed increment sets error and ends the loop just as the last entry does, which is why
    // error is looked at once more after the loop.
    for (fs::directory_iterator it (source, error), end; !error && it != end; it.increment (error))
    {
        const auto& entry = it->path();
        const auto to = target / entry.filename();

        // Links are tested first because is_directory and is_regular_file follow them; a linked
        // folder would otherwise be copied as a real one.
        if (it->is_symlink (error))
        {
            // canonical follows the whole chain of links and fails on a dangling one. root stays
            // the top of the bundle throughout the recursion, so a link from one subfolder to
            // another is accepted.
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

    // For a.vst3 the name is ".a.vst3.import-" and a fresh UUID, which matches neither pattern in
    // scanCandidatesIn, so a copy left behind by an interrupted import is not taken for a plug-in.
    // Lying in the same folder, it can be put in place by a rename.
    const auto partial = vstFolder.getChildFile ("." + chosen.getFileName() + ".import-" + juce::Uuid().toString());
    juce::String problem;

    if (chosen.isDirectory())
    {
        std::error_code error;
        // The chosen folder may itself be reached through a link; isInside compares resolved
        // paths, so the root has to be resolved as well.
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
        // The old copy is removed after the new one is complete, so a failed copy leaves it
        // untouched. Passing false keeps the deletion from following links, so what they point to
        // survives.
        if (target.exists() && !target.deleteRecursively (false))
            problem = "the old copy could not be removed";
        else if (!partial.moveFileTo (target))
            problem = "could not be moved into place";
    }

    if (problem.isNotEmpty())
        partial.deleteRecursively (false);
    return problem;
}

// An identifier that is not an absolute path, such as an LV2 URI, is shown whole, since it has no
// file name to cut out.
juce::String displayName (const juce::String& fileOrIdentifier)
{
    return juce::File::isAbsolutePath (fileOrIdentifier) ? juce::File (fileOrIdentifier).getFileName()
                                                         : fileOrIdentifier;
}
} // namespace

// An LV2 type is identified by its URI and says nothing about its folder, so it is looked up among
// the URIs given in lv2Uris. A VST3 or VST type must lie directly in vstFolder and still exist:
// with the folder /v, /v/a.vst3 can belong but /v/sub/a.vst3 cannot. Other formats are refused.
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

// Numbers count from 1 in the text, so rows 0 and 2 become "1, 3"; rowsFromDragDescription takes
// the 1 off again.
juce::String dragDescriptionForRows (const juce::SparseSet<int>& rows)
{
    juce::StringArray numbers;
    for (int i = 0; i < rows.size(); ++i)
        numbers.add (juce::String (rows[i] + 1));
    return numbers.joinIntoString (", ");
}

// Reads back what dragDescriptionForRows writes and skips whatever does not fit. With 5 rows, "1,
// x, 0, 99, 3" gives 0 and 2: x is no number, 0 would be row -1 and 99 is past the end. Order and
// repeats are kept.
juce::Array<int> rowsFromDragDescription (const juce::String& description, int numRows)
{
    juce::Array<int> rows;
    for (auto item : juce::StringArray::fromTokens (description, ",", {}))
    {
        item = item.trim();
        // Nine digits give at most 999999999, which fits an int, so getIntValue cannot overflow.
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
    RowModel (juce::KnownPluginList& listToShow, const std::vector<MarkedFile>& marksToShow)
        : list (listToShow), marks (marksToShow)
    {
    }

    // Plug-ins take the first rows and marked files the rows after them: with 10 plug-ins and 2
    // marks, row 11 is marks[1]. Painting and tooltips split the rows the same way.
    int getNumRows() override { return list.getNumTypes() + (int)marks.size(); }

    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override
    {
        g.fillAll (selected ? juce::Colour (0xFFD3D3D3) : juce::Colours::white);

        // getTypes returns a copy, so it is taken once and both the row count and the name come
        // from the same snapshot.
        const auto types = list.getTypes();
        juce::String text;
        auto colour = juce::Colours::black;
        if (juce::isPositiveAndBelow (row, types.size()))
        {
            text = types.getReference (row).name;
        }
        else if (const auto mark = (size_t)(row - types.size()); row >= 0 && mark < marks.size())
        {
            text = markedFileText (marks[mark]);
            colour = juce::Colour (0xFFB00020);
        }
        else
        {
            return;
        }

        g.setColour (colour);
        g.setFont ((float)height * 0.7f);
        g.drawText (text, 5, 0, width - 5, height, juce::Justification::centredLeft, true);
    }

    juce::String getTooltipForRow (int row) override
    {
        // For a plug-in's row the subtraction is negative and wraps to a huge size_t, so the row
        // itself is compared as well before mark is used as an index.
        const auto mark = (size_t)(row - list.getNumTypes());
        return row >= list.getNumTypes() && mark < marks.size() ? marks[mark].file : juce::String();
    }

    juce::var getDragSourceDescription (const juce::SparseSet<int>& rows) override
    {
        return dragDescriptionForRows (rows);
    }

private:
    juce::KnownPluginList& list;
    const std::vector<MarkedFile>& marks;
};

//==============================================================================
/** Every scan of the known list (the framework's plug-in window scans through it) reads the
    file in a scanner process too. Formats the scanner does not have are read here, as before. */
class MyPluginList::ChildProcessScanner : public juce::KnownPluginList::CustomScanner
{
public:
    // Each call reads a single file, so one scanner process is enough whatever the caller's
    // settings say.
    explicit ChildProcessScanner (ScanSettings s) : settings (std::move (s)) { settings.numProcesses = 1; }

    bool findPluginTypesFor (juce::AudioPluginFormat& format, juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        if (format.getName() != "VST3" && format.getName() != "LV2")
        {
            format.findAllTypesForFile (result, fileOrIdentifier);
            return true;
        }

        // The scan's own threads ask whether to stop: the question goes to the caller's job or thread.
        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
        auto* thread = juce::Thread::getCurrentThread();
        const auto run = scanOutOfProcess ({{format.getName(), fileOrIdentifier}}, settings,
                                           [job, thread] {
                                               return (job != nullptr && job->shouldExit()) ||
                                                      (thread != nullptr && thread->threadShouldExit());
                                           });
        if (!run.complete)
            return true; // stopped, or no scanner: not the plug-in's fault

        // One candidate went in, so the outcome of a complete run is the first one.
        const auto& outcome = run.outcomes.front();
        for (const auto& type : outcome.types)
            result.add (std::make_unique<juce::PluginDescription> (type));
        // False makes KnownPluginList blacklist the file. A file that is merely not a plug-in
        // returns true with no types, so of the failures the others alone lead to the blacklist.
        return !outcome.failure || *outcome.failure == ScanFailure::notAPlugin;
    }

private:
    ScanSettings settings;
};

//==============================================================================
MyPluginList::MyPluginList (juce::KnownPluginList& listToFill)
    : MyPluginList (listToFill, ProgramFolder::writableFolder())
{
}

MyPluginList::MyPluginList (juce::KnownPluginList& listToFill, const juce::File& programFolder, ScanSettings scan)
    : juce::Thread ("scan plugins thread"), knownList (listToFill), folder (programFolder), settings (std::move (scan)),
      rowModel (std::make_unique<RowModel> (listToFill, marks))
{
    // The known list takes ownership of the scanner, which holds its own copy of the settings and
    // refers to nothing in this component.
    knownList.setCustomScanner (std::make_unique<ChildProcessScanner> (settings));

    listBox.setModel (rowModel.get());
    listBox.setColour (juce::ListBox::backgroundColourId, juce::Colours::white.withAlpha ((juce::uint8)0x80));
    listBox.setMultipleSelectionEnabled (true);
    rescanButton.setButtonText (juce::String::fromUTF8 (rescanText));
    importButton.setButtonText (juce::String::fromUTF8 (importText));
    // The language table may have no text for this number; the built-in one then stands in.
    const auto stop = langText (stopTextNumber);
    stopButton.setButtonText (stop.isNotEmpty() ? stop : juce::String::fromUTF8 (stopText));
    caption.setText (juce::String::fromUTF8 (pluginListTexts.caption), juce::dontSendNotification);
    caption.setMinimumHorizontalScale (0.5f);

    for (auto* button : {&rescanButton, &importButton, &stopButton})
        button->addListener (this);
    for (auto* child : std::initializer_list<juce::Component*>{&rescanButton, &importButton, &caption, &listBox})
        addAndMakeVisible (child);
    // Added without being made visible: it shares its place with the import button, and startScan
    // and handleMessage swap the two.
    addChildComponent (stopButton);

    // Without a saved list the first scan fills the view. With one no thread is started, and the
    // message posted below finds no finished scan, so handleMessage just brings the buttons,
    // caption and rows up to date.
    const auto listFile = getListFile();
    if (!listFile.existsAsFile())
    {
        startScan();
        return;
    }

    if (readPluginListFile (listFile, knownList, folder, &marks))
        knownList.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    postScanFinished();
}

MyPluginList::~MyPluginList()
{
    // The thread reads the members below; it must be gone before they are.
    stopThread (stopTimeoutMs);
    stopTimer();
    // The list box holds a plain pointer to the row model, so it is cleared before the members are
    // destroyed.
    listBox.setModel (nullptr);
}

// Scans the folder except for the files that are marked now. The known list stays as it is until
// the finished scan is applied; a caller that wants the marked files read again must clear the
// marks first, as scanAgain does.
void MyPluginList::startScan()
{
    if (scanning)
        return;
    waitForThreadToExit (stopTimeoutMs); // a finished scan's thread may still be on its way out

    scanning = true;
    ++scanNumber;
    // Copied before the thread starts, so run can work from its own list of names and need not
    // read marks.
    skippedFiles.clear();
    for (const auto& m : marks)
        skippedFiles.add (m.file);

    rescanButton.setButtonText (juce::String::fromUTF8 (scanningText));
    rescanButton.setEnabled (false);
    importButton.setEnabled (false); // a half-copied plug-in must never reach the scanner
    importButton.setVisible (false);
    stopButton.setVisible (true);
    listBox.setEnabled (false);
    {
        // Drops what an earlier scan left behind, so the progress, the order and the result belong
        // to the scan about to start.
        const juce::ScopedLock sl (progressLock);
        progressText = {};
        scanOrder.clear();
        finishedScan.reset();
    }
    startThread();
    // The timer brings the thread's progress to the caption ten times a second until handleMessage
    // stops it.
    startTimer (100);
}

void MyPluginList::scanAgain()
{
    if (scanning)
        return;
    // The marks must go before startScan, which turns those still present into files to skip. The
    // rows shrink with them, hence the update of the list box.
    marks.clear();
    knownList.clearBlacklistedFiles();
    listBox.updateContent();
    startScan();
}

// Waits on the calling thread for the scan to end. run still posts its message on the way out, and
// handling that message is what resets the buttons; an incomplete run is not applied, so the known
// list stays as it was.
void MyPluginList::stopScan()
{
    // The scanners notice within a poll and are killed; no plug-in has to finish first.
    stopThread (stopTimeoutMs);
}

// Gives "name: reason"; where the language table has no text for the reason, its token is shown
// instead.
juce::String MyPluginList::markedFileText (const MarkedFile& mark)
{
    const auto name = displayName (mark.file);
    auto reason = langText (scanFailureTextNumber (mark.reason));
    if (reason.isEmpty())
        reason = scanFailureToken (mark.reason);
    return name + ": " + reason;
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

// Called during a scan, off the message thread, so it only stores the text; timerCallback picks it
// up and touches the caption.
void MyPluginList::setProgress (int index, int total, const juce::String& name)
{
    const juce::ScopedLock sl (progressLock);
    progressText = "scanning " + juce::String (index) + " of " + juce::String (total) + ": " + name;
}

// Returns one line per file that was not imported, each starting with the file's name. One failure
// does not stop the others, and a scan follows even if every file failed; an empty choice or a
// running scan returns before that.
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
        {
            // A file whose mark stayed would be skipped by the scan started below. A chosen file
            // that already lies in the folder counts as imported too, so choosing it again clears
            // its mark and has it read once more.
            if (auto problem = importOne (f, vst); problem.isNotEmpty())
                failures.add (f.getFileName() + ": " + problem);
            else // a new copy deserves a new reading
                marks.erase (std::remove_if (marks.begin(), marks.end(),
                                             [&] (const MarkedFile& m) {
                                                 return m.file == vst.getChildFile (f.getFileName()).getFullPathName();
                                             }),
                             marks.end());
        }
    }

    startScan();
    return failures;
}

void MyPluginList::chooseFilesToImport()
{
    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles |
                       juce::FileBrowserComponent::canSelectDirectories |
                       juce::FileBrowserComponent::canSelectMultipleItems;
    // The dialog answers later, when this component may be gone; the safe pointer is then null and
    // the answer is dropped.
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
        scanAgain();
    else if (button == &importButton)
        chooseFilesToImport();
    else if (button == &stopButton)
        stopScan();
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
    // The result is moved out under the lock and applied after its release, since applyScan reads
    // the folder and writes the list file.
    std::unique_ptr<FinishedScan> scan;
    {
        const juce::ScopedLock sl (progressLock);
        progressText = {};
        scan = std::move (finishedScan);
    }
    // Only a complete run replaces the list. A run that could not be carried out is logged with
    // its error, a stopped one without an error is dropped silently, and scan is null when the
    // message followed the reading of the list file.
    if (scan != nullptr && scan->run.complete)
        applyScan (*scan);
    else if (scan != nullptr && scan->run.error.isNotEmpty())
        std::cerr << "ZEL Audio: the plug-ins are not scanned: " << scan->run.error << std::endl;

    scanning = false;
    caption.setText (juce::String::fromUTF8 (pluginListTexts.caption), juce::dontSendNotification);
    rescanButton.setButtonText (juce::String::fromUTF8 (rescanText));
    rescanButton.setEnabled (true);
    stopButton.setVisible (false);
    importButton.setVisible (true);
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
    auto scan = std::make_unique<FinishedScan>();
    // Listing the folder opens every LV2 manifest in it, so it is done here on the thread and not
    // in startScan.
    scan->candidates = scanCandidatesIn (getPluginFolder(), skippedFiles);
    scan->run = scanOutOfProcess (
        scan->candidates, settings, [this] { return threadShouldExit(); },
        [this] (int n, int total, const ScanCandidate& c)
        {
            setProgress (n, total, displayName (c.fileOrIdentifier));
            const juce::ScopedLock sl (progressLock);
            // A bundle comes up once for each of its plug-ins, but the order names each file once.
            scanOrder.addIfNotAlreadyThere (c.fileOrIdentifier);
        });
    {
        // The result must be in place before the message is posted; otherwise handleMessage could
        // run first, find nothing and end the scan without applying it.
        const juce::ScopedLock sl (progressLock);
        finishedScan = std::move (scan);
    }
    postScanFinished();
}

// The number lets handleMessage tell this end from that of another scan. postMessage takes
// ownership of the message, hence the release.
void MyPluginList::postScanFinished()
{
    auto message = std::make_unique<MyMessage> (scanFinishedCode);
    message->args[0] = scanNumber;
    postMessage (message.release());
}

// Lists VST3 before LV2, each in natural order, so a2.vst3 comes before a10.vst3 and an unchanged
// folder is scanned in the same order each time. Just the entries directly in the folder count;
// hidden and skipped ones are left out.
std::vector<ScanCandidate> scanCandidatesIn (const juce::File& vst, const juce::StringArray& skipped)
{
    std::vector<ScanCandidate> found;
    for (const auto& [format, pattern, kinds] : {std::tuple{"VST3", "*.vst3", juce::File::findFilesAndDirectories},
                                                 std::tuple{"LV2", "*.lv2", juce::File::findDirectories}})
    {
        juce::StringArray files;
        for (const auto& entry : juce::RangedDirectoryIterator (vst, false, pattern, kinds))
            if (!entry.isHidden() && !skipped.contains (entry.getFile().getFullPathName()))
                files.add (entry.getFile().getFullPathName());
        files.sortNatural();

        for (const auto& f : files)
        {
            // An LV2 bundle is read one plug-in per request, so that scanners share a bundle of
            // hundreds; its marks stay the bundle's.
            const auto uris =
                juce::String (format) == "LV2" ? readLv2BundlePluginUris (juce::File (f)) : juce::StringArray();
            // A bundle whose manifest yields three URIs gives three candidates with the same file.
            // One without any URI, and each VST3 file, still gives one candidate, so that it is
            // read and gets an outcome.
            if (uris.isEmpty())
                found.push_back ({format, f});
            for (const auto& uri : uris)
                found.push_back ({format, f, uri});
        }
    }
    return found;
}

void MyPluginList::applyScan (const FinishedScan& scan)
{
    // The scan read every file but the marked ones, which keep their marks while they exist.
    const auto vst = getPluginFolder();
    // A mark that is not an absolute path cannot be checked on disk, so it is kept.
    marks.erase (std::remove_if (marks.begin(), marks.end(),
                                 [] (const MarkedFile& m)
                                 { return juce::File::isAbsolutePath (m.file) && !juce::File (m.file).exists(); }),
                 marks.end());

    // Per file: the first crash, hang or garbled answer of any of its plug-ins marks it and
    // drops the rest of it; a file none of whose plug-ins could be made is not a plug-in.
    struct FileResult
    {
        std::optional<ScanFailure> failure;
        juce::String detail;
        std::vector<juce::PluginDescription> types;
    };
    // files[i] names the file of results[i], so both grow together. If a.vst3 and two plug-ins of
    // b.lv2 were read, outcome 0 goes to entry 0 and outcomes 1 and 2 to entry 1.
    juce::StringArray files;
    std::vector<FileResult> results;
    const auto& found = scan.candidates;
    // Outcomes belong to candidates by position, so the loop stays within the shorter of the two.
    for (size_t i = 0; i < scan.run.outcomes.size() && i < found.size(); ++i)
    {
        auto index = files.indexOf (found[i].fileOrIdentifier);
        if (index < 0)
        {
            index = files.size();
            files.add (found[i].fileOrIdentifier);
            results.emplace_back();
        }
        auto& result = results[(size_t)index];
        const auto& outcome = scan.run.outcomes[i];
        // notAPlugin is passed over here because another plug-in of the same file may still have
        // been read. For the outcomes good, notAPlugin, crash the file's failure is the crash, and
        // the good type is dropped with it below.
        if (outcome.failure && *outcome.failure != ScanFailure::notAPlugin && !result.failure)
        {
            result.failure = outcome.failure;
            result.detail = outcome.detail;
        }
        result.types.insert (result.types.end(), outcome.types.begin(), outcome.types.end());
    }

    // Read again after the scan, so the LV2 types are checked against the bundles present now
    // rather than those present when it began.
    const auto lv2Uris = lv2PluginUrisInFolder (vst);
    juce::Array<juce::PluginDescription> types;
    for (size_t i = 0; i < results.size(); ++i)
    {
        auto& result = results[i];
        if (!result.failure && result.types.empty())
            result.failure = ScanFailure::notAPlugin;
        if (result.failure)
        {
            // The mark is saved with the list and keeps later scans from reading the file until it
            // is cleared. notAPlugin is marked too but not logged.
            marks.push_back ({files[(int)i], *result.failure});
            if (*result.failure != ScanFailure::notAPlugin)
                std::cerr << "ZEL Audio: " << files[(int)i] << " is marked " << scanFailureToken (*result.failure)
                          << " (" << result.detail << ")" << std::endl;
            continue;
        }
        for (const auto& type : result.types)
            if (typeBelongsToFolder (type, vst, lv2Uris))
                types.add (type);
    }

    // The list is rebuilt from nothing, so plug-ins whose files have gone, and those of files that
    // are now marked, disappear from it.
    knownList.clear();
    knownList.clearBlacklistedFiles();
    for (const auto& type : types)
        knownList.addType (type);
    // The blacklist is made to match the marks, so scans that go through the known list pass over
    // the same files as startScan does.
    for (const auto& m : marks)
        knownList.addToBlacklist (m.file);
    knownList.sort (juce::KnownPluginList::sortByInfoUpdateTime, true);
    saveList();
}

// A failed write is logged and nothing more; the list in memory stays in use.
void MyPluginList::saveList() const
{
    if (auto written = writePluginListFile (getListFile(), knownList, marks, folder); written.failed())
        std::cerr << "ZEL Audio: the plug-in list is not saved: " << written.getErrorMessage() << std::endl;
}

void MyPluginList::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::white.withAlpha ((juce::uint8)0x1A));
}

void MyPluginList::resized()
{
    rescanButton.setBounds (0, 0, 150, 20);
    importButton.setBounds (0, 20, 150, 20);
    stopButton.setBounds (importButton.getBounds());
    caption.setBounds (0, 40, 150, 20);
    // The three rows above take 60 pixels and the list gets the rest: 240 of a height of 300.
    listBox.setBounds (0, 60, 150, getHeight() - 60);
}

} // namespace zel
