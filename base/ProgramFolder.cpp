#include "ProgramFolder.h"

namespace zel
{

namespace ProgramFolder
{

juce::File get()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
}

juce::File file (const juce::String& relativePath)
{
    return get().getChildFile (relativePath);
}

juce::Image loadImage (const juce::String& relativePath)
{
    return juce::ImageFileFormat::loadFrom (file (relativePath));
}

} // namespace ProgramFolder

} // namespace zel
