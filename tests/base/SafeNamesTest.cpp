// Names from files, the network and the user: what may become a file beside the program.
#include "base/SafeNames.h"

#include <gtest/gtest.h>

namespace
{
// Needed for names with bytes above 127, which juce::String's constructor from plain characters
// does not read as UTF-8.
juce::String fromUtf8 (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Serves only to build and compare paths; the tests create nothing in it.
const juce::File folder ("/opt/zel/effect");
} // namespace

TEST (SafeNames, AcceptsOnlyOnePlainComponent)
{
    // The length limit is 100 bytes of UTF-8, not 100 characters. The CJK character takes 3 bytes,
    // so with 97 letters it makes 100 and passes, and with 98 it makes 101 and is refused, though
    // that is only 99 characters. Dots and a tilde are refused at the start of a name but allowed
    // later, as in "a..b" and "x~".
    const struct
    {
        juce::String name;
        bool safe;
    } cases[] = {
        {"Hall", true},
        {"my preset 2.efx", true},
        {fromUtf8 ("\xe5\xa4\xa7\xe5\x8e\x85"), true}, // CJK
        {"a..b", true},
        {"x~", true},
        {juce::String::repeatedString ("a", 100), true},
        {fromUtf8 ("\xe5\xa4\xa7") + juce::String::repeatedString ("a", 97), true}, // 100 bytes
        {"", false},
        {"/", false},
        {"a/b", false},
        {"/etc/passwd", false},
        {"a\\b", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {".hidden", false},
        {"~", false},
        {"~root", false},
        {"a\nb", false},
        {"a\tb", false},
        {"\x01", false},
        {fromUtf8 ("a\xc2\x85"), false}, // NEL, a C1 control
        {juce::String ("a") + juce::String::charToString (0x7f), false},
        {juce::String::repeatedString ("a", 101), false},
        {fromUtf8 ("\xe5\xa4\xa7") + juce::String::repeatedString ("a", 98), false}, // 101 bytes
    };

    for (const auto& c : cases)
    {
        // Both functions run on every case so that they cannot drift apart: a child is returned
        // exactly when the name is safe.
        EXPECT_EQ (zel::isSafeName (c.name), c.safe) << c.name;
        EXPECT_EQ (zel::safeChildOf (folder, c.name).has_value(), c.safe) << c.name;
    }
}

TEST (SafeNames, ResolvesOneAndTwoLevelsInsideTheFolder)
{
    EXPECT_EQ (zel::safeChildOf (folder, "Hall.efx"), folder.getChildFile ("Hall.efx"));
    EXPECT_EQ (zel::safeGrandchildOf (folder, "Rooms", "Hall.efx"), folder.getChildFile ("Rooms/Hall.efx"));

    // One bad part is enough, whichever it is. "Rooms" with ".." would still end at the folder
    // itself, so the parts are judged as names and not by where the path leads.
    const struct
    {
        const char* category;
        const char* name;
    } refused[] = {
        {"..", "x.efx"}, {"Rooms", ".."},  {"Rooms", "../../x"}, {"", "x.efx"},
        {"Rooms", ""},   {"a/b", "x.efx"}, {".", "x.efx"},       {"Rooms", "."},
    };
    for (const auto& r : refused)
        EXPECT_FALSE (zel::safeGrandchildOf (folder, r.category, r.name).has_value()) << r.category << " / " << r.name;
}

TEST (SafeNames, PictureNamesFollowTheCatalogueRule)
{
    // The ending may be in either case, but it must be the last one: "rock.png.sh" fails.
    // "cell-bk.png" is refused in exactly this spelling, and a percent sign is refused as a
    // character, without being decoded.
    const struct
    {
        const char* name;
        bool safe;
    } cases[] = {
        {"rock.png", true},     {"Rock_2-b.JPG", true},
        {"pop.jpeg", true},     {"-x.png", true},
        {"_.jpg", true},        {"a.b.c.png", true},
        {"CELL-BK.PNG", true}, // another file on a case-sensitive system
        {"cell-bk.png", false}, {"", false},
        {".png", false},        {"..", false},
        {".hidden.png", false}, {"a\\b.png", false},
        {"a/b.png", false},     {"a b.png", false},
        {"rock.gif", false},    {"rock.png.sh", false},
        {"rock", false},        {"%2e%2e.png", false},
    };

    for (const auto& c : cases)
        EXPECT_EQ (zel::isSafePictureName (c.name), c.safe) << c.name;

    // 60 letters and the 4 characters of ".png" make 64, the longest accepted; one more letter
    // makes 65.
    const auto longest = juce::String::repeatedString ("a", 60) + ".png";
    EXPECT_TRUE (zel::isSafePictureName (longest));
    EXPECT_FALSE (zel::isSafePictureName ("a" + longest));
}
