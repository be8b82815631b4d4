// The settings window: the autostart entry it writes for the desktop session, what happens when
// that cannot be written, and the language switch.
#include "app/supervision/AbsentDevice.h"
#include "app/window/MainComponent.h"
#include "app/window/MainWindow.h"
#include "base/LanguageTables.h"
#include "ui/pages/TitledPage.h"
#include "ui/pages/settings/Autostart.h"
#include "ui/pages/settings/SetWin.h"
#include "ui/panels/RightPanel.h"
#include <gtest/gtest.h>

#include "tests/support/PumpUntil.h"
#include "tests/support/QuietXErrors.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace zel;
using zeltest::pumpFor;
using zeltest::pumpUntil;

namespace
{
/** A private configuration home for the test's lifetime. */
class ConfigHome
{
public:
    // createTempFile only picks an unused name, so the folder has to be made here. XDG_CONFIG_HOME
    // belongs to the whole process: keep no more than one ConfigHome alive at a time, because the
    // first to go unsets it for the other.
    ConfigHome()
    {
        folder.createDirectory();
        ::setenv ("XDG_CONFIG_HOME", folder.getFullPathName().toRawUTF8(), 1);
    }
    // The mode is put back first because a test may have made the folder read-only, and an
    // ordinary user cannot delete what is inside such a folder. The variable ends unset.
    ~ConfigHome()
    {
        ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
        ::unsetenv ("XDG_CONFIG_HOME");
        folder.deleteRecursively();
    }

    juce::File entry() const { return folder.getChildFile ("autostart/ORVELTANE.desktop"); }

    const juce::File folder = juce::File::createTempFile ("zel-config");
};

/** The Exec value as a desktop session reads it: the string value's escapes, then the quoting
    rules of the Exec key, then "%%" as a literal '%'. Written from the Desktop Entry rules, not
    from the writer. */
std::vector<juce::String> parseExec (const juce::String& value)
{
    // First pass, the string escapes: \s, \n and \t become space, newline and tab, and another
    // escaped character stands for itself. A lone backslash at the very end is kept as it is.
    juce::String unescaped;
    for (int i = 0; i < value.length(); ++i)
    {
        const auto c = value[i];
        if (c == '\\' && i + 1 < value.length())
        {
            const auto n = value[++i];
            unescaped << (n == 's'   ? juce::String (" ")
                          : n == 'n' ? juce::String ("\n")
                          : n == 't' ? juce::String ("\t")
                                     : juce::String::charToString (n));
        }
        else
            unescaped << juce::String::charToString (c);
    }

    // Second pass, the quoting: inside quotes a backslash takes the next character literally, and
    // outside them a space ends the argument. Of four backslashes in the file, the first pass
    // leaves two and this one leaves the single backslash of the path.
    std::vector<juce::String> args;
    juce::String current;
    // any records that quotes were seen, so that an argument written as "" still counts although
    // its text is empty, while repeated spaces add nothing.
    bool inQuotes = false, any = false;
    for (int i = 0; i < unescaped.length(); ++i)
    {
        const auto c = unescaped[i];
        if (inQuotes && c == '\\' && i + 1 < unescaped.length())
            current << juce::String::charToString (unescaped[++i]);
        else if (c == '"')
            inQuotes = !inQuotes, any = true;
        else if (c == ' ' && !inQuotes)
        {
            // The doubled percent sign is reduced only once the argument is complete, after both
            // kinds of escape: 100%% zel gives 100% zel.
            if (any || current.isNotEmpty())
                args.push_back (current.replace ("%%", "%"));
            current.clear();
            any = false;
        }
        else
            current << juce::String::charToString (c);
    }
    if (any || current.isNotEmpty())
        args.push_back (current.replace ("%%", "%"));
    return args;
}

// The equals sign is part of the match, so Name does not find a longer key that begins with it. A
// missing key gives an empty string, just as an empty value does.
juce::String keyOf (const juce::String& entry, const juce::String& key)
{
    for (const auto& line : juce::StringArray::fromLines (entry))
        if (line.startsWith (key + "="))
            return line.fromFirstOccurrenceOf ("=", false, false);
    return {};
}

/** desktop-file-validate's verdict: empty when it accepts the file, else what it said. */
juce::String validatorComplaint (const juce::File& file)
{
    juce::ChildProcess validator;
    if (!validator.start (juce::StringArray{"desktop-file-validate", file.getFullPathName()}))
        return "desktop-file-validate did not start (package desktop-file-utils)";
    // Reading to the end of the output comes first, so the validator cannot block on a full pipe;
    // the wait then gives it time to exit before its code is read.
    const auto output = validator.readAllProcessOutput();
    validator.waitForProcessToFinish (20000);
    // Output with exit code 0 is a complaint too, so a mere warning also fails the test.
    return validator.getExitCode() == 0 && output.trim().isEmpty()
               ? juce::String()
               : output + " (rc " + juce::String (validator.getExitCode()) + ")";
}

juce::AlertWindow* openAlert()
{
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
        if (auto* w = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
            return w;
    return nullptr;
}
} // namespace

TEST (AutostartEntry, RunsTheExactProgramHiddenAndTheValidatorAcceptsIt)
{
    const ConfigHome home;
    // Each path holds a space, so quoting is needed throughout, and most add a character with a
    // meaning of its own in an Exec line: double quote, dollar, backtick, percent or backslash.
    // The last has text outside ASCII.
    const char* const paths[]{"/opt/zel/ZEL Audio",  "/opt/zel/say \"hi\"/ZEL Audio", "/home/u/$HOME/ZEL Audio",
                              "/opt/`id`/ZEL Audio", "/opt/100% zel/ZEL Audio",       "/opt/back\\slash/ZEL Audio",
                              "/opt/中文/ZEL Audio"};

    for (const auto* path : paths)
    {
        SCOPED_TRACE (path);
        // Converted through CharPointer_UTF8, because a juce::String built straight from a char
        // pointer expects plain ASCII, which the last path is not.
        const auto exe = juce::String (juce::CharPointer_UTF8 (path));
        ASSERT_TRUE (Autostart::set (true, exe, "ZEL Audio").wasOk());
        ASSERT_TRUE (Autostart::isOn());

        const auto text = home.entry().loadFileAsString();
        EXPECT_TRUE (text.startsWith ("[Desktop Entry]\n"));
        EXPECT_EQ (keyOf (text, "Type"), "Application");
        EXPECT_EQ (keyOf (text, "Name"), "ZEL Audio");
        EXPECT_EQ (keyOf (text, "X-GNOME-Autostart-enabled"), "true");
        EXPECT_EQ (parseExec (keyOf (text, "Exec")), (std::vector<juce::String>{exe, "hide"}));
        EXPECT_EQ (validatorComplaint (home.entry()), "");

        struct stat st
        {
        };
        ASSERT_EQ (::stat (home.entry().getFullPathName().toRawUTF8(), &st), 0);
        EXPECT_EQ (st.st_mode & 0777, 0644u);
    }

    // What a session reads for the common case, byte for byte.
    ASSERT_TRUE (Autostart::set (true, "/opt/zel/ZEL Audio", {}).wasOk());
    EXPECT_EQ (keyOf (home.entry().loadFileAsString(), "Exec"), "\"/opt/zel/ZEL Audio\" hide");

    ASSERT_TRUE (Autostart::set (false, {}, {}).wasOk());
    EXPECT_FALSE (home.entry().exists());
    EXPECT_TRUE (Autostart::set (false, {}, {}).wasOk()) << "a missing entry is not an error";
}

TEST (AutostartEntry, APathWithAControlCharacterIsRefusedAndNothingIsWritten)
{
    const ConfigHome home;
    // Newline, tab and escape. A raw newline would end the Exec line in the middle of the path.
    // The last literal relies on the slash after \x1b, which is no hex digit and so ends the
    // escape.
    for (const auto* path : {"/opt/zel\n/ZEL Audio", "/opt/zel\t/ZEL Audio", "/opt/\x1b/ZEL Audio"})
    {
        EXPECT_FALSE (Autostart::quotedExecArgument (path).has_value());
        EXPECT_TRUE (Autostart::set (true, path, "ZEL Audio").failed());
        EXPECT_FALSE (home.entry().exists());
    }
}

TEST (AutostartEntry, FollowsXdgConfigHomeAndFallsBackToDotConfig)
{
    {
        const ConfigHome home;
        EXPECT_EQ (Autostart::entryFile(), home.entry());
    }
    ::setenv ("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // A relative value is invalid by the XDG base directory rules, so .config in the home folder
    // is used. Only the location is asked for here, so nothing is written to the real home folder.
    EXPECT_EQ (Autostart::entryFile(), juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                                           .getChildFile (".config/autostart/ORVELTANE.desktop"));
    ::unsetenv ("XDG_CONFIG_HOME");
}

TEST (SettingsWindow, TheSwitchCreatesAndRemovesTheEntry)
{
    const ConfigHome home;
    SetWin window (nullptr, "/opt/zel/ZEL Audio");
    EXPECT_FALSE (window.getAutostartSwitch().getToggleState());

    // triggerClick posts the click instead of handling it, so the switch and the file change only
    // while the messages are pumped.
    window.getAutostartSwitch().triggerClick();
    pumpFor (50);
    EXPECT_TRUE (window.getAutostartSwitch().getToggleState());
    ASSERT_TRUE (home.entry().existsAsFile());
    EXPECT_EQ (parseExec (keyOf (home.entry().loadFileAsString(), "Exec")),
               (std::vector<juce::String>{"/opt/zel/ZEL Audio", "hide"}));

    // A window opened later shows the entry that is there.
    EXPECT_TRUE (SetWin (nullptr, "x").getAutostartSwitch().getToggleState());

    window.getAutostartSwitch().triggerClick();
    pumpFor (50);
    EXPECT_FALSE (window.getAutostartSwitch().getToggleState());
    EXPECT_FALSE (home.entry().exists());
}

TEST (SettingsWindow, AnEntryThatCannotBeWrittenTurnsTheSwitchBackAndWarns)
{
    // Two ways to make the write fail: a folder that allows no new entries, and a file called
    // autostart where the folder should be, which stops the superuser as well.
    const struct
    {
        const char* setup;
        std::function<void (const juce::File&)> prepare;
        bool needsPermissions;
    } cases[]{
        {"read-only configuration folder",
         [] (const juce::File& f) { ::chmod (f.getFullPathName().toRawUTF8(), 0555); }, true},
        {"the autostart folder is a file", [] (const juce::File& f) { f.getChildFile ("autostart").create(); }, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.setup);
        if (c.needsPermissions && ::geteuid() == 0)
            continue; // permissions do not hold back the superuser

        const QuietXErrors quietX;
        const ConfigHome home;
        c.prepare (home.folder);
        {
            SetWin window (nullptr, "/opt/zel/ZEL Audio");
            window.getAutostartSwitch().triggerClick();
            EXPECT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 10)) << "a warning says why";
            EXPECT_FALSE (window.getAutostartSwitch().getToggleState());
            EXPECT_FALSE (home.entry().exists());
        }
        // The alert is closed after the window that raised it, and the pump lets the closing
        // finish; one left open would be found by openAlert in the next case and satisfy its check
        // too early.
        if (auto* alert = openAlert())
            alert->exitModalState (0);
        pumpFor (50);
    }
}

TEST (SettingsWindow, ALanguageChoiceThatCannotBeSavedSwitchesTheTextsAndWarns)
{
    const auto folder = juce::File::createTempFile ("zel-lang");
    folder.createDirectory();
    const auto langFile = folder.getChildFile ("lang.xml");
    juce::String chinese, english;
    // The texts carry their index, counted from 0, so an expected en40 names both the language and
    // the entry: the label must use entry 40 of the English list.
    for (int n = 0; n < 53; ++n)
    {
        chinese << "<t>zh" << n << "</t>";
        english << "<t>en" << n << "</t>";
    }
    langFile.replaceWithText ("<lang><chinese>" + chinese + "</chinese><english>" + english + "</english></lang>");
    // Its folder is a file: no one, the superuser included, can write the choice there.
    folder.getChildFile ("setting").create();
    languageTables().load (langFile, folder.getChildFile ("setting").getChildFile ("lang-set.xml"));

    {
        const QuietXErrors quietX;
        const ConfigHome home;
        SetWin window (nullptr, "/opt/zel/ZEL Audio");
        pumpFor (100);
        if (auto* alert = openAlert())
            alert->exitModalState (0); // opening stores the unchanged language too, and warns of nothing
        EXPECT_EQ (openAlert(), nullptr);

        window.getLanguageBox().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (languageTables().getActiveLanguage(), 2) << "the session switches all the same";
        EXPECT_EQ (window.getAutostartLabel().getText(), "en40");
        ASSERT_TRUE (pumpUntil ([] { return openAlert() != nullptr; }, 10)) << "a warning says the choice is not kept";
        openAlert()->exitModalState (0);
        pumpFor (50);
    }

    // The tables are shared by the whole process, so they are loaded with no files before the
    // folder goes; later tests must not depend on these texts.
    languageTables().load ({}, {});
    folder.deleteRecursively();
}

TEST (SettingsWindow, ChoosingALanguageStoresItTellsTheMainWindowAndChangesTheTexts)
{
    const auto folder = juce::File::createTempFile ("zel-lang");
    folder.createDirectory();
    const auto langFile = folder.getChildFile ("lang.xml");
    const auto setFile = folder.getChildFile ("lang-set.xml");

    juce::String chinese, english;
    for (int n = 0; n < 53; ++n)
    {
        chinese << "<t>zh" << n << "</t>";
        english << "<t>en" << n << "</t>";
    }
    langFile.replaceWithText ("<lang><chinese>" + chinese + "</chinese><english>" + english + "</english></lang>");
    // The kept element stands beside the default to show, at the end, that saving changes one
    // value and does not rebuild the file from scratch.
    setFile.replaceWithText ("<set><default>1</default><kept>yes</kept></set>");
    languageTables().load (langFile, setFile);

    {
        const QuietXErrors quietX;
        const ConfigHome home;
        MainWindow main (std::make_unique<AbsentDevice>());
        auto& volumePage = dynamic_cast<TitledPage&> (
            dynamic_cast<MainComponent*> (main.getContentComponent())->getRightPanel().getPage (RightPanel::volume));
        EXPECT_EQ (volumePage.getTitle(), "zh7");

        SetWin window (&main, "/opt/zel/ZEL Audio");
        EXPECT_EQ (window.getLanguageBox().getSelectedId(), 1);
        EXPECT_EQ (window.getAutostartLabel().getText(), "zh40");

        // Opening stores the unchanged language once (the file is written out again).
        const auto original = setFile.loadFileAsString();
        // The original text is read before any pumping, so that the later store can be noticed.
        // The value stays 1, and the write shows only because the text is laid out differently
        // from the hand-written line.
        ASSERT_TRUE (pumpUntil ([&] { return setFile.loadFileAsString() != original; }));
        EXPECT_EQ (juce::parseXML (setFile)->getChildElementAllSubText ("default", {}).trim(), "1");
        EXPECT_EQ (volumePage.getTitle(), "zh7");

        window.getLanguageBox().setSelectedId (2, juce::sendNotificationSync);
        EXPECT_EQ (languageTables().getActiveLanguage(), 2);
        // The settings window's own labels must change within the call, while the main window's
        // page may follow later and is waited for with the message loop running.
        EXPECT_EQ (window.getAutostartLabel().getText(), "en40");
        EXPECT_EQ (window.getLanguageLabel().getText(), "en41");
        EXPECT_TRUE (pumpUntil ([&] { return volumePage.getTitle() == "en7"; })) << "the main window's pages reload";

        const auto stored = juce::parseXML (setFile);
        ASSERT_NE (stored, nullptr);
        EXPECT_EQ (stored->getChildElementAllSubText ("default", {}).trim(), "2");
        EXPECT_EQ (stored->getChildElementAllSubText ("kept", {}).trim(), "yes") << "the rest of the file is kept";
        main.setVisible (false);
    }

    languageTables().load ({}, {});
    folder.deleteRecursively();
}
