// The microphone noise-reduction strength the volume page sets.
#pragma once

namespace zel
{

/** Sets the threshold (parameter 6) and strength (parameter 7) of denoiseInstanceD both to
    percent / 100 x 0.8; does nothing while the slot is empty or the plug-in lacks either
    parameter. Message thread. */
void setNoiseReductionAmount (float percent);

} // namespace zel
