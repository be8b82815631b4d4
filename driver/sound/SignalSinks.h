// Sinks: one that drops everything, one that keeps samples in memory up to a capacity
// reserved beforehand (so that writing never allocates), and one that writes a WAV file.
#pragma once

#include "driver/sound/SampleSource.h"
#include "driver/sound/WavFile.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace tz
{

class NullSink : public SampleSink
{
public:
    void write (std::span<const int16_t>) noexcept override {}
};

class MemorySink : public SampleSink
{
public:
    /** Keeps at most `capacitySamples` samples; later ones are counted but dropped. */
    explicit MemorySink (size_t capacitySamples);

    void write (std::span<const int16_t> stereo) noexcept override;

    std::vector<int16_t> samples() const;
    uint64_t samplesWritten() const noexcept { return written.load(); }
    void clear();

private:
    mutable std::mutex mutex;
    std::vector<int16_t> kept;
    std::atomic<uint64_t> written{0};
};

class WavFileSink : public SampleSink
{
public:
    WavFileSink (const std::filesystem::path& file, int sampleRate);

    bool isOpen() const noexcept { return writer.isOpen(); }
    void write (std::span<const int16_t> stereo) noexcept override;
    void close() noexcept;

private:
    std::mutex mutex;
    WavFileWriter writer;
};

} // namespace tz
