// Keeps a ring's fill where it settled while two clocks drift apart, by nudging the sound
// server's resampler. A proportional-integral loop on the fill's error in seconds, fed the fill
// averaged over each update; it answers a correction near 0 (+0.0002: drain 200 ppm faster).
// The first average sets the target, and again after retarget() (the server changed its cycle,
// which moves where the fill settles; the drift learnt so far stays). Until the fill strays `deadBand` from it the
// correction is exactly 0, so that equal clocks pass the samples through untouched; once engaged the loop stays
// engaged, since the clocks that drifted keep drifting.
#pragma once

namespace tz
{

class RateController
{
public:
    struct Tuning
    {
        double deadBandSeconds = 0.005; // above the jitter of a once-a-second average
        double proportional = 0.05;     // correction per second of error
        double integral = 0.000625;     // correction per second of error, per second (critically damped, 40 s)
        double limit = 0.005;           // the largest correction either way (5000 ppm)
        // Beyond this the error is a glitch's, not the drift's: it counts only this far, so the
        // loop neither jumps nor winds up its integral while the fill settles anew.
        double errorLimitSeconds = 0.020;
    };

    RateController() = default;
    explicit RateController (Tuning t) : tuning (t) {}

    /** One update with the fill (in seconds of audio) averaged since the last one, `elapsed`
        seconds later; returns the correction. */
    double update (double averageFill, double elapsed) noexcept;

    /** Forgets target and state (a new stream). */
    void reset() noexcept { *this = RateController (tuning); }

    /** The next average becomes the target; the correction learnt for the drift stays. */
    void retarget() noexcept { targetSet = false; }

    bool hasTarget() const noexcept { return targetSet; }
    double target() const noexcept { return targetFill; }
    bool isEngaged() const noexcept { return engaged; }
    double correction() const noexcept { return lastCorrection; }

private:
    Tuning tuning;
    bool targetSet = false, engaged = false;
    double targetFill = 0, integralTerm = 0, lastCorrection = 0;
};

} // namespace tz
