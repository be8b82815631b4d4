/*
 * Parses WAV bytes into interleaved stereo and streams stereo samples out to a new WAV file.
 * Reading loads the file whole, then walks its chunks until a data chunk is reached, which must
 * come after a usable format chunk. Writing puts down a header with zero sizes first, appends
 * samples while counting their bytes, and fills in the sizes at close, so a recording is complete
 * only after that.
 */
#include "driver/sound/WavFile.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tz
{
namespace
{
uint16_t read16 (std::span<const uint8_t> b, size_t at) noexcept
{
    return uint16_t (b[at] | (b[at + 1] << 8));
}

uint32_t read32 (std::span<const uint8_t> b, size_t at) noexcept
{
    // Each byte is widened before shifting, because a top byte of 0x80 or more shifted by 24 would
    // not fit in a signed int.
    return uint32_t (b[at]) | (uint32_t (b[at + 1]) << 8) | (uint32_t (b[at + 2]) << 16) | (uint32_t (b[at + 3]) << 24);
}

void put16 (uint8_t* p, uint16_t v) noexcept
{
    p[0] = uint8_t (v);
    p[1] = uint8_t (v >> 8);
}

void put32 (uint8_t* p, uint32_t v) noexcept
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t (v >> (8 * i));
}

bool idIs (std::span<const uint8_t> b, size_t at, const char* id) noexcept
{
    return std::memcmp (b.data() + at, id, 4) == 0;
}
} // namespace

WavReadResult parseWav (std::span<const uint8_t> b)
{
    WavReadResult result;
    if (b.size() < wav::riffHeaderBytes || !idIs (b, 0, "RIFF") || !idIs (b, 8, "WAVE"))
    {
        result.error = "not a RIFF/WAVE file";
        return result;
    }

    int channels = 0, bits = 0;
    bool haveFormat = false;
    size_t at = wav::riffHeaderBytes;

    // The offset never passes the end of the buffer, so this unsigned subtraction cannot wrap;
    // fewer than 8 bytes left cannot hold a chunk header.
    while (b.size() - at >= wav::chunkHeaderBytes)
    {
        const uint32_t size = read32 (b, at + 4);
        const size_t body = at + wav::chunkHeaderBytes;
        // A chunk may claim more than the file holds, as in a cut-off recording; only the bytes
        // present are used.
        const size_t available = std::min<size_t> (size, b.size() - body);

        if (idIs (b, at, "fmt "))
        {
            // A format chunk that is too short ends the walk, which reports it as no format chunk
            // unless an earlier one was accepted.
            if (available < wav::fmtBodyBytes)
                break;
            const auto fmt = b.subspan (body, available);
            const auto tag = read16 (fmt, wav::fmtFormatTag);
            channels = read16 (fmt, wav::fmtChannels);
            result.audio.sampleRate = int (read32 (fmt, wav::fmtSampleRate));
            bits = read16 (fmt, wav::fmtBitsPerSample);
            haveFormat = tag == wav::formatPcm || tag == wav::formatExtensible;
        }
        else if (idIs (b, at, "data"))
        {
            // A rate above the int range has turned negative by now and is refused here too.
            if (!haveFormat || bits != 16 || (channels != 1 && channels != 2) || result.audio.sampleRate <= 0)
            {
                result.error = "only 16-bit PCM mono or stereo is supported";
                return result;
            }

            const auto data = b.subspan (body, available);
            // Whole frames only: 10 bytes of stereo make 2 frames and the last 2 bytes are
            // dropped.
            const size_t frames = data.size() / size_t (2 * channels);
            result.audio.stereo.resize (frames * 2);
            for (size_t f = 0; f < frames; ++f)
            {
                const auto left = int16_t (read16 (data, f * 2 * channels));
                const auto right = channels == 2 ? int16_t (read16 (data, f * 4 + 2)) : left;
                result.audio.stereo[f * 2] = left;
                result.audio.stereo[f * 2 + 1] = right;
            }
            return result;
        }

        // Chunks are padded to even sizes; a size past the end ends the walk.
        const uint64_t next = uint64_t (body) + size + (size & 1);
        // The sum is 64-bit, so a huge size cannot wrap round to an earlier offset. With a body at
        // 20 and size 5, the next chunk starts at 26.
        if (next > b.size())
            break;
        at = size_t (next);
    }

    result.error = haveFormat ? "no data chunk" : "no format chunk";
    return result;
}

WavReadResult readWavFile (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    if (!in)
        return {{}, "cannot open " + file.string()};

    std::vector<uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    return parseWav (bytes);
}

WavFileWriter::WavFileWriter (const std::filesystem::path& file, int sampleRate)
{
    // A recording is for anyone to play: 0644 whatever the umask.
    const int fd = ::open (file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // The descriptor belongs to the stream only once fdopen succeeds; until then it must be closed
    // here, and the null stream marks the writer as not open.
    if (::fchmod (fd, 0644) != 0 || (stream = ::fdopen (fd, "wb")) == nullptr)
    {
        ::close (fd);
        return;
    }

    // The zero fill leaves both size fields at 0 until close() knows the real values.
    std::array<uint8_t, wav::writerHeaderBytes> h{};
    std::memcpy (h.data(), "RIFF", 4);
    std::memcpy (h.data() + 8, "WAVE", 4);
    std::memcpy (h.data() + 12, "fmt ", 4);
    put32 (h.data() + 16, wav::fmtBodyBytes);
    auto* fmt = h.data() + wav::riffHeaderBytes + wav::chunkHeaderBytes;
    put16 (fmt + wav::fmtFormatTag, wav::formatPcm);
    put16 (fmt + wav::fmtChannels, 2);
    put32 (fmt + wav::fmtSampleRate, uint32_t (sampleRate));
    // Four bytes per frame, two channels of two bytes: 48000 Hz gives 192000 bytes per second.
    put32 (fmt + wav::fmtByteRate, uint32_t (sampleRate) * 4);
    put16 (fmt + wav::fmtBlockAlign, 4);
    put16 (fmt + wav::fmtBitsPerSample, 16);
    std::memcpy (fmt + wav::fmtBodyBytes, "data", 4);
    std::fwrite (h.data(), 1, h.size(), stream);
}

WavFileWriter::~WavFileWriter()
{
    close();
}

void WavFileWriter::write (std::span<const int16_t> stereo) noexcept
{
    if (stream == nullptr)
        return;

    // Little-endian on every platform this runs on; the samples go out as they are.
    dataBytes += std::fwrite (stereo.data(), 1, stereo.size_bytes(), stream);
}

void WavFileWriter::close() noexcept
{
    if (stream == nullptr)
        return;

    // Capped so that adding the header below cannot overflow the 32-bit size fields.
    const auto data = uint32_t (std::min<uint64_t> (dataBytes, 0xFFFFFFFFu - wav::writerHeaderBytes));
    uint8_t size[4];
    // The RIFF size leaves out its own id and size field: 4000 data bytes give 4036 here and 4000
    // in the data chunk.
    put32 (size, data + wav::writerHeaderBytes - 8);
    std::fseek (stream, wav::writerRiffSizeOffset, SEEK_SET);
    std::fwrite (size, 1, 4, stream);
    put32 (size, data);
    std::fseek (stream, long (wav::writerDataSizeOffset), SEEK_SET);
    std::fwrite (size, 1, 4, stream);
    std::fclose (stream);
    // Makes later writes and a second close, such as the destructor's, do nothing.
    stream = nullptr;
}

} // namespace tz
