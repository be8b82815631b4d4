#include "ProgramFolder.h"

#include "base/Pictures.h"

namespace zel
{

namespace ProgramFolder
{

juce::File get()
{
    return executableFolder();
}

juce::File file (const juce::String& relativePath)
{
    return get().getChildFile (relativePath);
}

juce::Image loadImage (const juce::String& relativePath)
{
    return loadPicture (get(), relativePath);
}

juce::File writableFolder()
{
    return get();
}

juce::File writableFile (const juce::String& relativePath)
{
    return writableFolder().getChildFile (relativePath);
}

} // namespace ProgramFolder

} // namespace zel
