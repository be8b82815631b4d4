// 16-bit PCM WAV files for the simulated microphone and headphones and for the endpoints'
// test sources and sinks. The RIFF layout is defined here once; reading walks the chunks
// with bounds checks and refuses anything but PCM16 mono or stereo.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tz
{

namespace wav
{
// RIFF header: "RIFF", size, "WAVE"; then chunks of id (4), size (4), data.
constexpr size_t riffHeaderBytes = 12;
constexpr size_t chunkHeaderBytes = 8;

// "fmt " chunk body.
constexpr size_t fmtFormatTag = 0;
constexpr size_t fmtChannels = 2;
constexpr size_t fmtSampleRate = 4;
constexpr size_t fmtByteRate = 8;
constexpr size_t fmtBlockAlign = 12;
constexpr size_t fmtBitsPerSample = 14;
constexpr size_t fmtBodyBytes = 16;

constexpr uint16_t formatPcm = 1;
constexpr uint16_t formatExtensible = 0xFFFE;

// What the writer produces: header, fmt chunk, data chunk header.
constexpr size_t writerHeaderBytes = riffHeaderBytes + chunkHeaderBytes + fmtBodyBytes + chunkHeaderBytes;
constexpr size_t writerRiffSizeOffset = 4;
constexpr size_t writerDataSizeOffset = writerHeaderBytes - 4;
} // namespace wav

struct WavAudio
{
    int sampleRate = 0;
    std::vector<int16_t> stereo; // interleaved left/right; mono files are duplicated
};

struct WavReadResult
{
    WavAudio audio;
    std::string error; // empty on success
};

WavReadResult readWavFile (const std::filesystem::path& file);
WavReadResult parseWav (std::span<const uint8_t> bytes);

/** Streams stereo 16-bit frames into a WAV file (mode 0644); the sizes are patched in when it
    closes. */
class WavFileWriter
{
public:
    WavFileWriter (const std::filesystem::path& file, int sampleRate);
    ~WavFileWriter();

    WavFileWriter (const WavFileWriter&) = delete;
    WavFileWriter& operator= (const WavFileWriter&) = delete;

    bool isOpen() const noexcept { return stream != nullptr; }
    void write (std::span<const int16_t> stereo) noexcept;
    void close() noexcept;

private:
    std::FILE* stream = nullptr;
    uint64_t dataBytes = 0;
};

} // namespace tz
