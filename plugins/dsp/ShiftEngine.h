// Which of Rubber Band's real-time engines shifts a voice, and how it is set up: free of JUCE, so
// the benchmark can time the bare stretcher at exactly the plug-in's settings.
#pragma once

#include <rubberband/RubberBandStretcher.h>

namespace zeldsp
{

/** Both with their short window and the pitch method that lags least (measured over -12..+12
    semitones at 48 kHz, fed 64 samples at a time):

        quick  the faster engine: formants kept where the voice had them or moved with the
               pitch; lags 16..25 ms
        fine   the finer engine: formants moved on their own; lags 39..54 ms

    A shift takes the quick engine whenever it can. */
enum class ShiftEngine
{
    quick,
    fine
};

/** The engine a shift of pitch and formants (in semitones; formants on top of the kept ones)
    needs. */
inline ShiftEngine engineFor (float pitchSemitones, float formantSemitones) noexcept
{
    return formantSemitones == 0.0f || formantSemitones == pitchSemitones ? ShiftEngine::quick : ShiftEngine::fine;
}

/** Longer pieces make the stretcher's output lag by a whole window more (measured: 64 samples
    lag as little as 32, 128 already a window more), so it is fed at most this many at once. */
constexpr int shiftPieceLength = 64;

inline RubberBand::RubberBandStretcher::Options stretcherOptions (ShiftEngine engine) noexcept
{
    using Stretcher = RubberBand::RubberBandStretcher;
    // The stretcher is never swept fast enough for the smoother pitch methods to be heard; the
    // worker is the one thread it works on.
    return Stretcher::OptionProcessRealTime | Stretcher::OptionWindowShort | Stretcher::OptionPitchHighQuality |
           Stretcher::OptionThreadingNever | Stretcher::OptionFormantPreserved |
           (engine == ShiftEngine::fine ? Stretcher::OptionEngineFiner : Stretcher::OptionEngineFaster);
}

} // namespace zeldsp
