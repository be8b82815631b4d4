// The plug-in panel of the effect editor: the plug-ins found in the private "vst" folder, kept
// in "setting/plugin-list.xml", rescanned on request on a thread of its own that has each file
// read by a scanner process (OutOfProcessScan), so that no plug-in is loaded into the program
// to be listed.
#pragma once

#include "OutOfProcessScan.h"
#include "PluginListFile.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

namespace zel
{

/** Texts that differ by platform: the caption names the plug-in formats the host can load. */
struct PluginListTexts
{
    const char* caption;
};

inline constexpr PluginListTexts windowsPluginListTexts{"插件(支持VST2和VST3):"};
inline constexpr PluginListTexts linuxPluginListTexts{"插件(支持VST3和LV2):"};

#if defined(_WIN32)
inline constexpr const PluginListTexts& pluginListTexts = windowsPluginListTexts;
#else
inline constexpr const PluginListTexts& pluginListTexts = linuxPluginListTexts;
#endif

/** Whether a type found by a scan of `vstFolder` stays on the list: a VST3 bundle (or file) or a
    VST file directly in the folder that still exists, or an LV2 plug-in whose URI one of the
    folder's own "*.lv2" bundles declares (`lv2Uris`). Everything else goes: built-in types, and
    plug-ins the LV2 hosting knows from the system's folders. */
bool typeBelongsToFolder (const juce::PluginDescription& type, const juce::File& vstFolder,
                          const juce::StringArray& lv2Uris);

/** What a scan reads of `vstFolder`: VST3 bundles (or files), then LV2 bundles (one candidate
    per plug-in their manifests declare), each in name order, but for the files in `skipped`. */
std::vector<ScanCandidate> scanCandidatesIn (const juce::File& vstFolder, const juce::StringArray& skipped);

/** The rows of a drag, 1-based, in ascending order, joined by ", " ("1, 3"). */
juce::String dragDescriptionForRows (const juce::SparseSet<int>& rows);

/** The 0-based rows a drag description names that exist in a list of numRows; anything that is
    not a row number in range is left out (a drop may arrive after a rescan shortened the list). */
juce::Array<int> rowsFromDragDescription (const juce::String& description, int numRows);

class MyPluginList : public juce::Component,
                     private juce::Button::Listener,
                     public juce::DragAndDropContainer,
                     private juce::Thread,
                     private juce::Timer,
                     private juce::MessageListener
{
public:
    /** Fills `knownList` (the host's) from the list file, or scans when there is none. Everything
        it reads and writes lies below `folder`: "vst" and "setting/plugin-list.xml". Every scan
        of `knownList` (the host's plug-in window's too) goes to scanner processes from then on. */
    MyPluginList (juce::KnownPluginList& knownList, const juce::File& folder,
                  ScanSettings settings = ScanSettings::fromEnvironment());

    /** The same below the program's writable folder. */
    explicit MyPluginList (juce::KnownPluginList& knownList);

    /** Ends a running scan first, while everything it uses is still there. */
    ~MyPluginList() override;

    static constexpr int scanFinishedCode = 46;

    /** Scans the folder but for the files marked bad (they stay marked): nothing when a scan is
        running already. */
    void startScan();

    /** As a click on the rescan button: forgets the marks and scans every file again. */
    void scanAgain();

    /** As a click on the stop button: the scanners are killed at once; the list and its file
        stay as they were, and the panel becomes usable again. */
    void stopScan();

    /** From the click that starts a scan until its end reaches the panel (message 46). */
    bool isScanning() const noexcept { return scanning; }

    /** "scanning n of m: name" while a scan reads plug-in n of m; empty otherwise. */
    juce::String getProgressText() const;

    /** The plug-in files and LV2 bundles the last scan went through, in the order they were
        handed to scanners. */
    juce::StringArray getLastScanOrder() const;

    /** The files marked bad with their reasons, in the order the list shows them (after the
        plug-ins). */
    const std::vector<MarkedFile>& getMarkedFiles() const noexcept { return marks; }

    /** What the list shows for a marked file: its name and the reason in the active language. */
    static juce::String markedFileText (const MarkedFile&);

    /** Copies files and bundle folders into "vst" (replacing one of the same name) and then
        rescans. Refused during a scan. Returns one line per item that was not copied, with the
        reason; the import button shows them in one message box. */
    juce::StringArray importFiles (const juce::Array<juce::File>& files);

    juce::File getPluginFolder() const { return folder.getChildFile ("vst"); }
    juce::File getListFile() const { return folder.getChildFile ("setting/plugin-list.xml"); }

    juce::TextButton& getRescanButton() noexcept { return rescanButton; }
    juce::TextButton& getImportButton() noexcept { return importButton; }
    /** Shown in the import button's place while a scan runs. */
    juce::TextButton& getStopButton() noexcept { return stopButton; }
    juce::Label& getCaption() noexcept { return caption; }
    juce::ListBox& getListBox() noexcept { return listBox; }

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int stopTimeoutMs = 10000;
    static constexpr int stopTextNumber = 62;

private:
    class RowModel;
    class ChildProcessScanner;

    struct FinishedScan
    {
        std::vector<ScanCandidate> candidates;
        ScanRun run;
    };

    void buttonClicked (juce::Button*) override;
    void handleMessage (const juce::Message&) override;
    void timerCallback() override;
    void run() override;

    /** Puts a complete scan's result into the list and its file (message thread). */
    void applyScan (const FinishedScan&);
    void saveList() const;
    void postScanFinished();
    void setProgress (int index, int total, const juce::String& name);
    void chooseFilesToImport();

    juce::KnownPluginList& knownList;
    const juce::File folder;
    const ScanSettings settings;

    std::unique_ptr<RowModel> rowModel;
    juce::ListBox listBox;
    juce::TextButton rescanButton, importButton, stopButton;
    juce::Label caption;

    std::vector<MarkedFile> marks; // message thread only

    std::atomic<bool> scanning{false};
    // Set on the message thread before the scan thread starts, read by it.
    int scanNumber = 0;
    juce::StringArray skippedFiles;

    juce::CriticalSection progressLock; // the scan thread writes, the timer and callers read
    juce::String progressText;
    juce::StringArray scanOrder;
    std::unique_ptr<FinishedScan> finishedScan; // handed from the scan thread to the message thread

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyPluginList)
};

} // namespace zel
