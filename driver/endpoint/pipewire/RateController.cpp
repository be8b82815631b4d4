/*
 * Turns each averaged fill into a clamped correction, measured against a target that the first
 * average sets.
 */
#include "driver/endpoint/pipewire/RateController.h"

#include <algorithm>
#include <cmath>

namespace tz
{

double RateController::update (double averageFill, double elapsed) noexcept
{
    if (!targetSet)
    {
        targetSet = true;
        targetFill = averageFill;
        return lastCorrection = engaged ? integralTerm : 0;
    }

    const double error = std::clamp (averageFill - targetFill, -tuning.errorLimitSeconds, tuning.errorLimitSeconds);
    if (!engaged && std::abs (error) < tuning.deadBandSeconds)
        return lastCorrection = 0;
    engaged = true;

    // With the default tuning an error of 0.020 s over one second adds 0.0000125 here, and the
    // answer becomes 0.0010125.
    integralTerm = std::clamp (integralTerm + error * tuning.integral * elapsed, -tuning.limit, tuning.limit);
    return lastCorrection = std::clamp (error * tuning.proportional + integralTerm, -tuning.limit, tuning.limit);
}

} // namespace tz
