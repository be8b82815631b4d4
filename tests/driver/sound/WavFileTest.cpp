/*
 * Checks the WAV code from both ends: a file written by WavFileWriter is read back whole by
 * readWavFile and in a loop by WavFileSource, and byte sequences built by hand are given to
 * parseWav to see them refused. The mode of a written file is checked under two umasks. A failure
 * is told by a non-empty error text, and a source without a usable file still fills the buffer it
 * is given.
 */
#include "driver/sound/WavFile.h"
#include "driver/sound/WavFileSource.h"
#include "tests/driver/kernel/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tz
{

TEST (WavFile, WrittenFramesReadBackAndLoop)
{
    test::TempFolder tmp;
    const auto file = tmp.path() / "tone.wav";
    {
        WavFileWriter writer (file, 44100);
        ASSERT_TRUE (writer.isOpen());
        // Three stereo frames, with both ends of the 16-bit range in the middle one.
        const int16_t frames[]{1, -1, 32767, -32768, 5, 6};
        writer.write (frames);
    }

    const auto result = readWavFile (file);
    ASSERT_EQ (result.error, "");
    EXPECT_EQ (result.audio.sampleRate, 44100);
    EXPECT_EQ (result.audio.stereo, (std::vector<int16_t>{1, -1, 32767, -32768, 5, 6}));

    WavFileSource source (file);
    // Room for four frames while the file has three, so the last one is the first again.
    std::vector<int16_t> out (8);
    source.read (out);
    EXPECT_EQ (out, (std::vector<int16_t>{1, -1, 32767, -32768, 5, 6, 1, -1}));
}

TEST (WavFile, ARecordingIsReadableByAllWhateverTheUmask)
{
    test::TempFolder tmp;
    for (const mode_t mask : {mode_t (0), mode_t (077)})
    {
        const auto file = tmp.path() / ("recording-" + std::to_string (mask) + ".wav");
        // The umask belongs to the process. The check inside the block is an EXPECT, so a failure
        // there cannot return before the mask is restored.
        const auto previous = ::umask (mask);
        {
            WavFileWriter writer (file, 48000);
            EXPECT_TRUE (writer.isOpen());
        }
        ::umask (previous);

        struct stat info
        {
        };
        ASSERT_EQ (::stat (file.c_str(), &info), 0);
        EXPECT_EQ (info.st_mode & 07777, 0644u) << "umask " << std::oct << mask;
    }
}

TEST (WavFile, CorruptOrUnsupportedFilesAreRefusedWithAReason)
{
    auto riff = [] (std::vector<uint8_t> chunks)
    {
        std::vector<uint8_t> b{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
        b.insert (b.end(), chunks.begin(), chunks.end());
        return b;
    };
    const std::vector<uint8_t> fmt8bit{'f',  'm',  't', ' ', 16, 0, 0, 0, 1, 0, 2, 0,
                                       0x44, 0xAC, 0,   0,   0,  0, 0, 0, 2, 0, 8, 0};
    std::vector<uint8_t> eightBit = fmt8bit;
    eightBit.insert (eightBit.end(), {'d', 'a', 't', 'a', 2, 0, 0, 0, 1, 2});

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[]{
        {"empty", {}},
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"no chunks", riff ({})},
        {"chunk size past the end", riff ({'J', 'U', 'N', 'K', 0xFF, 0xFF, 0xFF, 0x7F, 1})},
        {"data before format", riff ({'d', 'a', 't', 'a', 0, 0, 0, 0})},
        {"8-bit samples", riff (eightBit)},
    };

    for (const auto& c : cases)
    {
        const auto result = parseWav (c.bytes);
        EXPECT_NE (result.error, "") << c.what;
        EXPECT_TRUE (result.audio.stereo.empty()) << c.what;
    }

    test::TempFolder tmp;
    WavFileSource missing (tmp.path() / "missing.wav");
    EXPECT_NE (missing.error(), "");
    // Filled with 7 first, so zeros can only come from read() writing them.
    std::vector<int16_t> out (4, 7);
    missing.read (out);
    EXPECT_EQ (out, (std::vector<int16_t> (4, 0))) << "an unusable file plays silence";
}

} // namespace tz
