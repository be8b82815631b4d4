/*
 * Lets a slow plug-in format be built on its own thread while its owner already holds a usable
 * format object. The constructor starts the thread, and getMadeFormat joins it once and returns
 * the result. The forwarding methods go through getMadeFormat, so the first of them may block its
 * caller until the maker has finished. When the maker gave nothing, each method answers with a
 * harmless default instead of forwarding.
 */
#include "BackgroundPluginFormat.h"

namespace zel
{

namespace
{
/** Reaches the protected creation of another format object: a pointer to the base class's
    virtual member, formed where the base is accessible, dispatches to that object's own
    override. */
struct CreationAccess : juce::AudioPluginFormat
{
    // Protected access requires naming the member through the derived class;
    // `&juce::AudioPluginFormat::createPluginInstance` would not compile here. The resulting
    // pointer still has the base class's type, so it can be applied to a format that is no
    // CreationAccess.
    static constexpr auto create = &CreationAccess::createPluginInstance;
};

std::unique_ptr<juce::AudioPluginFormat> makeLv2Format()
{
    // One at a time, as on the message thread before: each names a temporary folder of its own
    // from the framework's shared random numbers.
    static std::mutex oneAtATime;
    // Held until the return expression has been evaluated, so the whole construction runs under
    // the lock.
    const std::lock_guard lock (oneAtATime);
    return std::make_unique<juce::LV2PluginFormat>();
}
} // namespace

// The thread starts in the initialiser list and writes `made` through `this`, so `made` has to be
// declared before makerThread. The maker must not throw: an exception that leaves a thread's
// function ends the program.
BackgroundPluginFormat::BackgroundPluginFormat (juce::String formatName, Maker maker)
    : name (std::move (formatName)), makerThread ([this, maker = std::move (maker)] { made = maker(); })
{
}

BackgroundPluginFormat::~BackgroundPluginFormat()
{
    // Destroying a std::thread that is still joinable terminates the program, and the maker would
    // be writing into a dead object.
    getMadeFormat();
}

juce::AudioPluginFormat* BackgroundPluginFormat::getMadeFormat() const
{
    // A thread can be joined only once, yet several callers may arrive together: call_once lets
    // one join and holds the others until it is done. After the join `made` no longer changes, so
    // it is read without a lock.
    std::call_once (joined, [this] { makerThread.join(); });
    return made.get();
}

void BackgroundPluginFormat::findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>& results,
                                                  const juce::String& fileOrIdentifier)
{
    if (auto* format = getMadeFormat())
        format->findAllTypesForFile (results, fileOrIdentifier);
}

bool BackgroundPluginFormat::fileMightContainThisPluginType (const juce::String& fileOrIdentifier)
{
    auto* format = getMadeFormat();
    return format != nullptr && format->fileMightContainThisPluginType (fileOrIdentifier);
}

juce::String BackgroundPluginFormat::getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier)
{
    auto* format = getMadeFormat();
    // Without a format the identifier itself serves as the name, so the caller still has something
    // to show.
    return format != nullptr ? format->getNameOfPluginFromIdentifier (fileOrIdentifier) : fileOrIdentifier;
}

bool BackgroundPluginFormat::pluginNeedsRescanning (const juce::PluginDescription& description)
{
    auto* format = getMadeFormat();
    return format != nullptr && format->pluginNeedsRescanning (description);
}

bool BackgroundPluginFormat::doesPluginStillExist (const juce::PluginDescription& description)
{
    auto* format = getMadeFormat();
    return format != nullptr && format->doesPluginStillExist (description);
}

bool BackgroundPluginFormat::canScanForPlugins() const
{
    const auto* format = getMadeFormat();
    return format != nullptr && format->canScanForPlugins();
}

bool BackgroundPluginFormat::isTrivialToScan() const
{
    const auto* format = getMadeFormat();
    // Without a format the answer is true, unlike the other yes-or-no queries here: there is
    // nothing to scan, so nothing slow.
    return format == nullptr || format->isTrivialToScan();
}

juce::StringArray BackgroundPluginFormat::searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch,
                                                                 bool recursive, bool allowAsynchronous)
{
    auto* format = getMadeFormat();
    return format != nullptr ? format->searchPathsForPlugins (directoriesToSearch, recursive, allowAsynchronous)
                             : juce::StringArray();
}

juce::FileSearchPath BackgroundPluginFormat::getDefaultLocationsToSearch()
{
    auto* format = getMadeFormat();
    return format != nullptr ? format->getDefaultLocationsToSearch() : juce::FileSearchPath();
}

bool BackgroundPluginFormat::requiresUnblockedMessageThreadDuringCreation (
    const juce::PluginDescription& description) const
{
    const auto* format = getMadeFormat();
    return format != nullptr && format->requiresUnblockedMessageThreadDuringCreation (description);
}

void BackgroundPluginFormat::createARAFactoryAsync (const juce::PluginDescription& description,
                                                    ARAFactoryCreationCallback callback)
{
    // The callback is called on the missing-format path too, with an empty result, so a caller
    // waiting for it is not left hanging.
    if (auto* format = getMadeFormat())
        format->createARAFactoryAsync (description, std::move (callback));
    else
        callback ({});
}

void BackgroundPluginFormat::createPluginInstance (const juce::PluginDescription& description, double initialSampleRate,
                                                   int initialBufferSize, PluginCreationCallback callback)
{
    auto* format = getMadeFormat();
    // Reported through the callback, before this method returns, with a text such as "the LV2
    // format is not available".
    if (format == nullptr)
        return callback (nullptr, "the " + name + " format is not available");

    (format->*CreationAccess::create) (description, initialSampleRate, initialBufferSize, std::move (callback));
}

// Returns while the format may still be in the making; the wait falls on the first call that needs
// it.
std::unique_ptr<BackgroundPluginFormat> makeLv2FormatInBackground()
{
    return std::make_unique<BackgroundPluginFormat> ("LV2", makeLv2Format);
}

} // namespace zel
