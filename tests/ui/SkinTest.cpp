// The skin the image generator draws: every picture the pages load by name exists at the size
// the layouts expect, decodes, and shows something; likewise the pictures compiled in. A contact
// sheet of all of them is saved for people to look at.
#include <ZelSkin.h>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
// The path is relative to the generator's output folder and has two uses: it finds the file to
// check, and it is one line of the exact listing that a run must produce. A path entered twice
// would therefore fail the listing test, since the folder holds the file once. The extension
// counts too: jpg calls for JPEG content, anything else for PNG.
struct ExpectedPicture
{
    const char* path;
    int width, height;
};

// The names the pages load, below the program's folder, at the sizes their layouts draw them.
const ExpectedPicture programPictures[]{
    {"imgs/bk/win-bk.png", 1000, 700},
    {"imgs/icon/init-dlg.jpg", 300, 100},
    {"imgs/icon/logo30x30.png", 30, 30},
    {"imgs/left/vol-normal.png", 120, 150},
    {"imgs/left/vol-over.png", 120, 150},
    {"imgs/left/vol-down.png", 120, 150},
    {"imgs/left/eq-normal.png", 120, 150},
    {"imgs/left/eq-over.png", 120, 150},
    {"imgs/left/eq-down.png", 120, 150},
    {"imgs/left/7.1-normal.png", 120, 150},
    {"imgs/left/7.1-over.png", 120, 150},
    {"imgs/left/7.1-down.png", 120, 150},
    {"imgs/left/mic-normal.png", 120, 150},
    {"imgs/left/mic-over.png", 120, 150},
    {"imgs/left/mic-down.png", 120, 150},
    {"imgs/top/logo.png", 150, 50},
    {"imgs/top/logo-dis.png", 150, 50},
    {"imgs/top/mask-logo-enable.png", 60, 60},
    {"imgs/top/mask-logo-disable.png", 60, 60},
    {"imgs/top/btn-set-normal.png", 28, 28},
    {"imgs/top/btn-set-down.png", 28, 28},
    {"imgs/top/btn-help-normal.png", 28, 28},
    {"imgs/top/btn-help-down.png", 28, 28},
    {"imgs/btns/btn-on.png", 60, 26},
    {"imgs/btns/btn-off.png", 60, 26},
    {"imgs/vols/tamblor.png", 320, 400},
    {"imgs/v71/71-center.png", 440, 330},
    {"imgs/v71/71-center-enable.png", 440, 330},
    {"imgs/v71/71-small.png", 150, 150},
    {"imgs/v71/71-small-enable.png", 150, 150},
    {"imgs/v71/71-medium.png", 150, 150},
    {"imgs/v71/71-medium-enable.png", 150, 150},
    {"imgs/v71/71-big.png", 150, 150},
    {"imgs/v71/71-big-enable.png", 150, 150},
    {"imgs/v71/vq.png", 850, 620},
    {"imgs/set/bk.png", 240, 120},
    {"imgs/set/set.png", 20, 20},
    {"imgs/eq/eq-btn-on.png", 76, 36},
    {"imgs/eq/eq-btn-off.png", 76, 36},
    {"imgs/eq/online-eq-imgs/cell-bk.png", 390, 100},
    {"imgs/eq/online-eq-imgs/flat.png", 50, 50},
    {"imgs/eq/online-eq-imgs/bass.png", 50, 50},
    {"imgs/eq/online-eq-imgs/vocal.png", 50, 50},
    {"imgs/eq/online-eq-imgs/air.png", 50, 50},
    {"imgs/eq/online-eq-imgs/warm.png", 50, 50},
    {"imgs/eq/online-eq-imgs/vshape.png", 50, 50},
    {"img2/blue-wave-30x60.png", 120, 60},
    {"img2/v71.png", 104, 116},
};

// A picture linked into the program. The name is also the file name, without its extension, that
// the generator writes in its --embedded mode, so a renamed picture needs the same change here.
struct EmbeddedPicture
{
    const char* name;
    const char* data;
    // The size is the length of data in bytes, while width and height are pixels.
    int size, width, height;
};

// Holds one row for each compiled-in resource. The row count is compared with
// ZelSkin::namedResourceListSize, so a picture added to the resources without a row here fails the
// test instead of going unchecked.
const EmbeddedPicture embeddedPictures[]{
    {"engine_on", ZelSkin::engine_on_png, ZelSkin::engine_on_pngSize, 100, 40},
    {"engine_off", ZelSkin::engine_off_png, ZelSkin::engine_off_pngSize, 100, 40},
    {"knob", ZelSkin::knob_png, ZelSkin::knob_pngSize, 50, 50},
    {"category_row", ZelSkin::category_row_png, ZelSkin::category_row_pngSize, 100, 30},
    {"category_row_selected", ZelSkin::category_row_selected_png, ZelSkin::category_row_selected_pngSize, 100, 30},
    {"effect_row", ZelSkin::effect_row_png, ZelSkin::effect_row_pngSize, 100, 30},
    {"effect_row_selected", ZelSkin::effect_row_selected_png, ZelSkin::effect_row_selected_pngSize, 100, 30},
    {"about_icon", ZelSkin::about_icon_png, ZelSkin::about_icon_pngSize, 30, 30},
};

// Compares the pixels with the top left one and stops at the first that differs, so a single odd
// pixel is enough to pass as not flat. An image without pixels skips both loops and counts as
// flat.
bool isFlat (const juce::Image& image)
{
    const auto first = image.getPixelAt (0, 0);

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != first)
                return false;

    return true;
}

// One pixel with an alpha above 0 makes the answer false. A picture without an alpha channel reads
// as opaque and so cannot be wholly transparent.
bool isAllTransparent (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

void expectShowsSomething (const juce::Image& image, const juce::String& name, int width, int height)
{
    // A failed ASSERT leaves this function only, not the test that called it, so the caller's loop
    // goes on to its next step. It comes first because the size and pixel checks mean nothing
    // without a decoded image.
    ASSERT_TRUE (image.isValid()) << name << " does not decode";
    EXPECT_EQ (image.getWidth(), width) << name;
    EXPECT_EQ (image.getHeight(), height) << name;
    EXPECT_FALSE (isFlat (image)) << name << " is one flat colour";
    EXPECT_FALSE (isAllTransparent (image)) << name << " is wholly transparent";
}

// Waits for the generator and returns its exit code, with -1 for a program that could not be
// started and -2 for one that ran out of time. Callers compare with 0, so the three kinds of
// failure can be told apart in the test's message.
int runGenerator (const juce::StringArray& arguments)
{
    juce::ChildProcess generator;
    juce::StringArray command{ZEL_IMAGEGEN};
    command.addArray (arguments);

    // The 0 asks for neither the output nor the error stream, so there is no pipe to read while
    // waiting.
    if (!generator.start (command, 0))
        return -1;

    if (!generator.waitForProcessToFinish (120000))
    {
        // Without this the generator would go on writing into the folder after the test has given
        // up on it.
        generator.kill();
        return -2;
    }

    return (int)generator.getExitCode();
}

// GoogleTest builds a new fixture for each test, so each one gets its own folder and its own
// generator run. A test may delete pictures or change their times without disturbing the others.
class SkinTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // TemporaryFile only chooses an unused name and creates nothing, so the name can become a
        // folder here.
        ASSERT_TRUE (folder.getFile().createDirectory());
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
        // completed drawing run.
        ASSERT_EQ (runGenerator ({folder.getFile().getFullPathName()}), 0);
    }

    juce::File pictureFile (const char* path) const { return folder.getFile().getChildFile (path); }

    juce::TemporaryFile folder;
};

// Lays the pictures out in a grid on the window's background, each shrunk to fit its cell when
// larger, with its name under it.
juce::Image contactSheet (const std::vector<std::pair<juce::String, juce::Image>>& pictures)
{
    constexpr int columns = 6, cellWidth = 230, cellHeight = 200, labelHeight = 18;
    // Rounds up, so a partly filled last row gets its space: 7 pictures give (7 + 5) / 6 = 2 rows,
    // 6 pictures give 11 / 6 = 1.
    const int rows = ((int)pictures.size() + columns - 1) / columns;
    juce::Image sheet (juce::Image::RGB, columns * cellWidth, rows * cellHeight, true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff26282b));

    for (size_t i = 0; i < pictures.size(); ++i)
    {
        const auto& [name, image] = pictures[i];
        // Fills row by row: picture 7 has column 1 and row 1, so its cell starts at 230, 200.
        const juce::Rectangle<int> cell ((int)(i % columns) * cellWidth, (int)(i / columns) * cellHeight, cellWidth,
                                         cellHeight);
        // The margin leaves 214 x 184. Taking the label off the bottom also shrinks area itself,
        // so 214 x 166 remain for the picture.
        auto area = cell.reduced (8);
        const auto label = area.removeFromBottom (labelHeight);

        g.setColour (juce::Colour (0xff33363a));
        g.drawRect (cell, 1);

        const auto placed = image.getBounds().toFloat();
        // The limit of 1 keeps small pictures at their real size. One of 1000 x 700 gets the
        // smaller of 0.214 and 0.237 and is drawn about 214 x 150. An image that did not decode
        // has no width, the quotients become infinite and the scale stays 1, which leaves an empty
        // cell labelled 0x0.
        const float scale =
            juce::jmin (1.0f, (float)area.getWidth() / placed.getWidth(), (float)area.getHeight() / placed.getHeight());
        const auto target = (placed * scale).withCentre (area.toFloat().getCentre());
        g.drawImage (image, target);

        g.setColour (juce::Colour (0xffcfd1d4));
        g.setFont (11.0f);
        // One line only: a long path is squeezed to as little as 60 % of its width before it is
        // shortened.
        g.drawFittedText (name + juce::String::formatted (" %dx%d", image.getWidth(), image.getHeight()), label,
                          juce::Justification::centred, 1, 0.6f);
    }

    return sheet;
}
} // namespace

TEST_F (SkinTest, EveryPictureTheProgramLoadsIsDrawnAtItsSizeAndShowsSomething)
{
    for (const auto& expected : programPictures)
    {
        SCOPED_TRACE (expected.path);
        const auto file = pictureFile (expected.path);
        juce::MemoryBlock data;
        // A missing file ends the whole test here, whereas a wrong size or a flat picture further
        // down is reported and the loop goes on.
        ASSERT_TRUE (file.loadFileAsData (data)) << "missing";

        // the content matches the name: the pages' loaders and an installer's tools go by it
        const bool jpeg = file.hasFileExtension ("jpg");
        // The stream reads the block in place, without a copy, so data has to outlive it.
        juce::MemoryInputStream stream (data, false);
        auto* format = juce::ImageFileFormat::findImageFormatForStream (stream);
        ASSERT_NE (format, nullptr) << "not a picture";
        EXPECT_EQ (format->getFormatName(), jpeg ? "JPEG" : "PNG");

        expectShowsSomething (juce::ImageFileFormat::loadFrom (data.getData(), data.getSize()), expected.path,
                              expected.width, expected.height);
    }
}

TEST_F (SkinTest, TheGeneratorDrawsNothingBesidesTheListedPictures)
{
    juce::StringArray expected, drawn;

    for (const auto& picture : programPictures)
        expected.add (picture.path);

    for (const auto& entry : juce::RangedDirectoryIterator (folder.getFile(), true, "*", juce::File::findFiles))
        drawn.add (entry.getFile().getRelativePathFrom (folder.getFile()));

    // A folder's listing has no fixed order, so both lists are sorted the same way, with case
    // counting. Joined into one text, they show in a failure which picture is extra or absent.
    expected.sort (false);
    drawn.sort (false);
    EXPECT_EQ (drawn.joinIntoString ("\n"), expected.joinIntoString ("\n"));
}

TEST_F (SkinTest, DrawingAgainLeavesUnchangedPicturesUntouched)
{
    // the build embeds and copies by time stamp; an unchanged picture must not look new
    const juce::Time old (2001, 0, 1, 0, 0);
    const auto file = pictureFile ("imgs/v71/vq.png");
    ASSERT_TRUE (file.setLastModificationTime (old));
    // Deleting one picture proves that the second run really draws: a generator that did nothing
    // would also leave the old time stamp in place.
    const auto removed = pictureFile ("imgs/top/logo.png");
    ASSERT_TRUE (removed.deleteFile());

    ASSERT_EQ (runGenerator ({folder.getFile().getFullPathName()}), 0);

    // Rewriting the file, even with the same bytes, would have given it the present time.
    EXPECT_EQ (file.getLastModificationTime(), old);
    EXPECT_TRUE (removed.existsAsFile());
}

TEST_F (SkinTest, CompiledInPicturesDecodeAtTheirSizesAndMatchTheGenerator)
{
    juce::TemporaryFile embeddedFolder;
    ASSERT_EQ (runGenerator ({"--embedded", embeddedFolder.getFile().getFullPathName()}), 0);

    for (const auto& picture : embeddedPictures)
    {
        SCOPED_TRACE (picture.name);
        expectShowsSomething (juce::ImageFileFormat::loadFrom (picture.data, (size_t)picture.size), picture.name,
                              picture.width, picture.height);

        // what the program carries is what the generator draws now, not a stale copy
        juce::MemoryBlock drawn;
        ASSERT_TRUE (
            embeddedFolder.getFile().getChildFile (juce::String (picture.name) + ".png").loadFileAsData (drawn));
        // Compares the encoded bytes, not the pixels, so a change in the PNG encoding alone also
        // counts as a difference.
        EXPECT_TRUE (drawn == juce::MemoryBlock (picture.data, (size_t)picture.size));
    }

    EXPECT_EQ (ZelSkin::namedResourceListSize, (int)std::size (embeddedPictures));
}

TEST_F (SkinTest, TheDesktopIconIsDrawnAtEveryThemeSizeWithTheMarkVisible)
{
    juce::TemporaryFile iconFolder;
    ASSERT_EQ (runGenerator ({"--icons", "zel-audio", iconFolder.getFile().getFullPathName()}), 0);

    std::vector<std::pair<juce::String, juce::Image>> icons;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
    {
        const auto path = "hicolor/" + juce::String (size) + "x" + juce::String (size) + "/apps/zel-audio.png";
        SCOPED_TRACE (path);
        const auto icon = juce::ImageFileFormat::loadFrom (iconFolder.getFile().getChildFile (path));
        expectShowsSomething (icon, path, size, size);

        // The accent "Z" on the dark tile, however small.
        int accent = 0, dark = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto c = icon.getPixelAt (x, y);
                // Each comparison adds 1 or 0. Only exact colours count, so the blended pixels
                // along the mark's edges belong to neither sum.
                accent += c == juce::Colour (0xffcbfa03);
                dark += c == juce::Colour (0xff26282b);
            }
        // The limits grow with the area, in whole numbers: at 16 x 16 more than 6 accent and more
        // than 64 dark pixels are needed, at 256 x 256 more than 1638 and 16384.
        EXPECT_GT (accent, size * size / 40);
        EXPECT_GT (dark, size * size / 4);
        icons.emplace_back (path, icon);
    }

    // The checks on the mark do not end the test when they fail, so the sheet is still written and
    // shows what is wrong with the icon.
    const juce::File out = juce::File (ZEL_SCREENSHOT_DIR).getChildFile ("app-icon.png");
    ASSERT_TRUE (out.getParentDirectory().createDirectory());
    juce::MemoryOutputStream encoded;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (contactSheet (icons), encoded));
    ASSERT_TRUE (out.replaceWithData (encoded.getData(), encoded.getDataSize()));
}

TEST_F (SkinTest, ContactSheetOfEveryPicture)
{
    std::vector<std::pair<juce::String, juce::Image>> pictures;

    // Pictures that do not load stay in the list and leave a blank cell under their name, since
    // judging them is the other tests' work.
    for (const auto& picture : programPictures)
        pictures.emplace_back (picture.path, juce::ImageFileFormat::loadFrom (pictureFile (picture.path)));

    for (const auto& picture : embeddedPictures)
        pictures.emplace_back (juce::String ("embedded ") + picture.name,
                               juce::ImageFileFormat::loadFrom (picture.data, (size_t)picture.size));

    // The 48 program pictures and 8 embedded ones make 56, so the sheet has 10 rows and measures
    // 1380 x 2000.
    const auto sheet = contactSheet (pictures);
    const juce::File out = juce::File (ZEL_SCREENSHOT_DIR).getChildFile ("skin-contact-sheet.png");
    ASSERT_TRUE (out.getParentDirectory().createDirectory());
    juce::MemoryOutputStream encoded;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (sheet, encoded));
    ASSERT_TRUE (out.replaceWithData (encoded.getData(), encoded.getDataSize()));

    // Read back from disk, so a file that was cut short or cannot be decoded fails here, not only
    // an error reported while writing.
    const auto reread = juce::ImageFileFormat::loadFrom (out);
    EXPECT_EQ (reread.getBounds(), sheet.getBounds());
    EXPECT_FALSE (isFlat (reread));
}
