/*
 * Maps each scan failure to its stored token and its text number, and a token back to its failure,
 * through one table.
 */
#include "ScanFailure.h"

namespace zel
{

namespace
{
struct Entry
{
    ScanFailure failure;
    const char* token;
    int textNumber;
};

// A new ScanFailure value needs a row here: without one it is stored as "crashed" and read back as
// that.
constexpr Entry entries[] = {
    {ScanFailure::crashed, "crashed", 58},
    {ScanFailure::timedOut, "timed-out", 59},
    {ScanFailure::notAPlugin, "not-a-plugin", 60},
    {ScanFailure::garbledAnswer, "garbled-answer", 61},
};
} // namespace

const char* scanFailureToken (ScanFailure failure)
{
    for (const auto& e : entries)
        if (e.failure == failure)
            return e.token;
    return "crashed";
}

std::optional<ScanFailure> scanFailureFromToken (const juce::String& token)
{
    for (const auto& e : entries)
        if (token == e.token)
            return e.failure;
    // An unknown token gives nothing, so the caller picks the fallback.
    return std::nullopt;
}

int scanFailureTextNumber (ScanFailure failure)
{
    for (const auto& e : entries)
        if (e.failure == failure)
            return e.textNumber;
    return entries[0].textNumber;
}

} // namespace zel
