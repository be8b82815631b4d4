#include "surround/SurroundOutputGain.h"

namespace zel
{

// Constant-initialised: set before any constructor of any translation unit runs.
std::atomic<float> surroundOutputGain{2.0f};

} // namespace zel
