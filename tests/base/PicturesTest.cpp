// Pictures beside the program: what loads, and what gives a null image without stopping the page.
#include "base/Pictures.h"
#include "base/ProgramFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
// Fills an RGB image with one colour and returns it as the bytes of a picture file. The format is
// taken by rvalue reference so that a temporary such as juce::PNGImageFormat() can be passed. A
// failed write marks the test failed but does not end it.
juce::MemoryBlock encoded (juce::ImageFileFormat&& format, int width, int height,
                           juce::Colour colour = juce::Colour (0xffcbfa03))
{
    juce::Image image (juce::Image::RGB, width, height, true);
    image.clear (image.getBounds(), colour);
    juce::MemoryOutputStream out;
    EXPECT_TRUE (format.writeImageToStream (image, out));
    return out.getMemoryBlock();
}

class PicturesTest : public ::testing::Test
{
protected:
    // The fixture's folder is only an unused name until this call, which creates it together with
    // imgs inside it.
    void SetUp() override { ASSERT_TRUE (folder.getChildFile ("imgs").createDirectory()); }
    void TearDown() override { folder.deleteRecursively (false); }

    // The assertion leaves only this helper: after a failed write the test is marked failed but
    // runs on.
    void put (const char* relativePath, const juce::MemoryBlock& bytes)
    {
        ASSERT_TRUE (folder.getChildFile (relativePath).replaceWithData (bytes.getData(), bytes.getSize()));
    }

    juce::File folder = juce::File::createTempFile ("zel-pictures");
};
} // namespace

TEST_F (PicturesTest, ReadsPngAndJpegSizesFromTheirHeaders)
{
    // Naming std::pair in the first element fixes the list's type, so the others can be plain
    // braces. The sides differ in three of the four sizes, which shows up a swapped width and
    // height.
    for (auto [w, h] : {std::pair{1, 1}, {120, 150}, {390, 100}, {4000, 3}})
    {
        const auto png = encoded (juce::PNGImageFormat(), w, h);
        const auto jpeg = encoded (juce::JPEGImageFormat(), w, h);
        // The result is an optional, so an empty one fails this comparison just as a wrong size
        // does.
        EXPECT_EQ (zel::pictureDimensions (png.getData(), png.getSize()), juce::Point<int> (w, h));
        EXPECT_EQ (zel::pictureDimensions (jpeg.getData(), jpeg.getSize()), juce::Point<int> (w, h));
        // Cut off before the size.
        EXPECT_FALSE (zel::pictureDimensions (png.getData(), 20).has_value());
    }
    // The length is given because the bytes contain zeros, at which a length taken from the string
    // would stop.
    EXPECT_FALSE (zel::pictureDimensions ("GIF89a\1\0\1\0", 10).has_value());
}

TEST_F (PicturesTest, LoadsWhatIsThereAndGivesNullForEverythingElse)
{
    put ("imgs/vol-normal.png", encoded (juce::PNGImageFormat(), 120, 150));
    put ("imgs/cell.jpg", encoded (juce::JPEGImageFormat(), 50, 50));
    // The eight bytes of the PNG signature, then 14 of plain text. The count of 22 leaves out the
    // literal's closing zero.
    put ("imgs/broken.png", juce::MemoryBlock ("\x89PNG\r\n\x1a\n-not-a-picture", 22));
    // A valid picture one level above imgs. The "../" paths below start from imgs and do reach it,
    // so a null image for them cannot come from a missing file.
    put ("outside.png", encoded (juce::PNGImageFormat(), 10, 10));

    // A 50000 x 50000 picture in a few hundred bytes: refused from its header.
    auto huge = encoded (juce::PNGImageFormat(), 10, 10);
    // PNG stores its numbers with the high byte first: 0xc3 * 256 + 0x50 = 49920 + 80 = 50000.
    const uint8_t side[] = {0, 0, 0xc3, 0x50}; // 50000
    // The width starts at byte 16, after the signature (8 bytes) and the first chunk's length and
    // type (4 each); the height follows it at byte 20.
    huge.copyFrom (side, 16, 4);
    huge.copyFrom (side, 20, 4);
    put ("imgs/huge.png", huge);

    ASSERT_EQ (::mkfifo (folder.getChildFile ("imgs/fifo.png").getFullPathName().toRawUTF8(), 0600), 0);

    EXPECT_EQ (zel::loadPicture (folder, "imgs/vol-normal.png").getBounds(), juce::Rectangle<int> (120, 150));
    EXPECT_EQ (zel::loadPicture (folder, "imgs/cell.jpg").getBounds(), juce::Rectangle<int> (50, 50));

    for (const auto* path : {"imgs/missing.png", "imgs/broken.png", "imgs/huge.png", "imgs/fifo.png", "imgs",
                             "../outside.png", "imgs/../../outside.png", "", "/etc/passwd"})
        EXPECT_TRUE (zel::loadPicture (folder.getChildFile ("imgs"), path).isNull()) << path;

    // The file is the one that loaded above under the default limits, so only the lower limits can
    // make it null.
    zel::PictureLimits small;
    small.maxWidth = small.maxHeight = 100;
    EXPECT_TRUE (zel::loadPicture (folder, "imgs/vol-normal.png", small).isNull());
}

// Also when the test was started by a relative path ("./base_pictures_tests"), which the
// framework's own executable location resolves against the working folder of the moment.
TEST_F (PicturesTest, ProgramPicturesComeFromBesideTheExecutableNotTheWorkingFolder)
{
    // The process id keeps runs at the same time from overwriting each other's picture in the
    // shared program folder.
    const auto name = "zel-pictures-test-" + juce::String (::getpid()) + ".png";
    // readlink does not terminate what it writes, so the buffer starts as zeros and its last byte
    // is held back.
    char exe[4096] = {};
    ASSERT_GT (::readlink ("/proc/self/exe", exe, sizeof (exe) - 1), 0);
    const auto besideProgram = juce::File (exe).getSiblingFile (name);
    const auto png = encoded (juce::PNGImageFormat(), 7, 3);
    ASSERT_TRUE (besideProgram.replaceWithData (png.getData(), png.getSize()));
    // The same name in the folder that becomes the working folder, but 5 x 5 instead of 7 x 3: the
    // size of the loaded image tells which file was read.
    put (name.toRawUTF8(), encoded (juce::PNGImageFormat(), 5, 5));

    // The working folder belongs to the whole process. Both results are therefore taken first,
    // then the folder is put back and the extra picture deleted, and only then are the results
    // checked.
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (folder.setAsCurrentWorkingDirectory());
    const auto image = zel::ProgramFolder::loadImage (name);
    const auto programFolder = zel::ProgramFolder::get();
    previous.setAsCurrentWorkingDirectory();
    besideProgram.deleteFile();

    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (7, 3));
    EXPECT_EQ (programFolder, juce::File (exe).getParentDirectory());
}

TEST_F (PicturesTest, AFileIsDecodedOnceWhileItsPictureIsHeldAndAgainWhenItChanges)
{
    put ("imgs/btn-on.png", encoded (juce::PNGImageFormat(), 60, 26, juce::Colours::red));
    // The count runs on across tests in the same process, so only differences from this value mean
    // anything.
    const auto decodedBefore = zel::picturesDecoded();

    // Asked for at once from several threads, as the pages and the start's own threads do.
    std::vector<std::vector<juce::Image>> taken (4);
    std::vector<std::thread> threads;
    // The outer vector has its four elements already and does not grow, so the references the
    // threads capture stay valid. Each thread appends only to its own inner vector, which needs no
    // lock.
    for (auto& images : taken)
        threads.emplace_back (
            [&]
            {
                for (int i = 0; i < 10; ++i)
                    images.push_back (zel::loadPicture (folder, "imgs/btn-on.png"));
            });
    for (auto& thread : threads)
        thread.join();

    // Four threads asking ten times each make 40 requests for one decoding, since the images are
    // kept in the vectors meanwhile.
    EXPECT_EQ (zel::picturesDecoded() - decodedBefore, 1);
    int sharing = 0;
    // Images are compared by the address of their pixel data: equal colours in separate copies
    // would not count as shared.
    for (const auto& images : taken)
        for (const auto& image : images)
            sharing += image.getPixelData() == taken[0][0].getPixelData() ? 1 : 0;
    EXPECT_EQ (sharing, 40) << "every caller gets the one decoded picture";
    EXPECT_EQ (taken[0][0].getPixelAt (5, 5), juce::Colours::red);

    // Other pixels in a file of the same name, with the times it had before.
    const auto path = folder.getChildFile ("imgs/btn-on.png").getFullPathName().toStdString();
    // Taken before the file is replaced, so that its old times can be put back afterwards.
    struct stat before = {};
    ASSERT_EQ (::stat (path.c_str(), &before), 0);
    put ("imgs/btn-on.png", encoded (juce::PNGImageFormat(), 60, 26, juce::Colours::blue));
    const timespec times[] = {before.st_atim, before.st_mtim};
    // With the old times restored, the modification time cannot give the change away; the new
    // pixels must be noticed by something else.
    ASSERT_EQ (::utimensat (AT_FDCWD, path.c_str(), times, 0), 0);

    auto changed = zel::loadPicture (folder, "imgs/btn-on.png");
    EXPECT_EQ (changed.getPixelAt (5, 5), juce::Colours::blue);
    EXPECT_EQ (taken[0][0].getPixelAt (5, 5), juce::Colours::red) << "a holder's picture changed under it";
    EXPECT_EQ (zel::picturesDecoded() - decodedBefore, 2);

    // One that nobody holds any more is let go at the next decoding of any file.
    taken.clear();
    // Both the red and the blue picture must lose their last holder here, or one would still be in
    // use at the next decoding.
    changed = juce::Image();
    put ("imgs/other.png", encoded (juce::PNGImageFormat(), 5, 5));
    EXPECT_TRUE (zel::loadPicture (folder, "imgs/other.png").isValid());
    EXPECT_TRUE (zel::loadPicture (folder, "imgs/btn-on.png").isValid());
    // Red, blue, other.png and btn-on.png once more make 4. Had the blue picture been kept after
    // its release, the count would stop at 3.
    EXPECT_EQ (zel::picturesDecoded() - decodedBefore, 4);
}

TEST_F (PicturesTest, PreloadedPicturesAreTakenReadyInsteadOfDecodedAgain)
{
    // The list includes a file that does not exist, and v71.png is written below as a JPEG, so its
    // content and not its extension has to decide how it is read.
    const juce::StringArray paths{"imgs/left-normal.png", "imgs/left-over.png", "imgs/missing.png", "imgs/v71.png"};
    put ("imgs/left-normal.png", encoded (juce::PNGImageFormat(), 120, 40));
    put ("imgs/left-over.png", encoded (juce::PNGImageFormat(), 120, 41));
    put ("imgs/v71.png", encoded (juce::JPEGImageFormat(), 104, 116));
    const auto decodedBefore = zel::picturesDecoded();

    {
        const zel::PicturePreload preload (folder, paths, 2);
        // Whether a picture is ready, being decoded or not yet started, it is decoded once. Held
        // as the pages hold theirs.
        std::vector<juce::Image> held;
        // The second round asks again while the first round's images are still held, so it must
        // add no decoding.
        for (int round = 0; round < 2; ++round)
            for (const auto& path : paths)
                held.push_back (zel::loadPicture (folder, path));

        // In the order of the paths, with an empty rectangle for the null image of the missing
        // file. Two rounds give eight images, so i % 4 leads back to the path: image 6 is
        // missing.png again.
        const std::vector<juce::Rectangle<int>> sizes{{120, 40}, {120, 41}, {}, {104, 116}};
        for (size_t i = 0; i < held.size(); ++i)
            EXPECT_EQ (held[i].getBounds(), sizes[i % sizes.size()]) << paths[(int)(i % sizes.size())];
    }
    // One decoding for each of the three files that exist; the missing one adds nothing in either
    // round.
    EXPECT_EQ (zel::picturesDecoded() - decodedBefore, 3);
}
