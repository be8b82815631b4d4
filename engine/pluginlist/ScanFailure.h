// Why a plug-in file or bundle is marked bad by a scan. The list file stores the token; the
// list shows the language table's text.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{

enum class ScanFailure
{
    crashed,      ///< the scanner process ended while it read the file
    timedOut,     ///< the scanner did not answer within the time limit and was killed
    notAPlugin,   ///< read to the end, nothing in it could be made
    garbledAnswer ///< the scanner answered with something that is not our format
};

/** "crashed", "timed-out", "not-a-plugin", "garbled-answer". */
const char* scanFailureToken (ScanFailure);
std::optional<ScanFailure> scanFailureFromToken (const juce::String&);

/** The language table's text for the reason (both languages have one). */
int scanFailureTextNumber (ScanFailure);

} // namespace zel
