/*
 * Writes one scaled percentage to two parameters of a shared plug-in instance.
 */
#include "NoiseReductionAmount.h"

#include "PluginSlot.h"

namespace zel
{

void setNoiseReductionAmount (float percent)
{
    auto* threshold = denoiseInstanceD.getParameter (6);
    auto* strength = denoiseInstanceD.getParameter (7);
    // Both are checked before either is written, so neither changes alone.
    if (threshold == nullptr || strength == nullptr)
        return;

    const auto value = percent / 100.0f * 0.8f;
    threshold->setValue (value);
    strength->setValue (value);
}

} // namespace zel
