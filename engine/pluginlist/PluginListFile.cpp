#include "PluginListFile.h"

#include "base/SafeXmlReader.h"

#include <iostream>

namespace zel
{

bool readPluginListFile (const juce::File& file, juce::KnownPluginList& list)
{
    const auto read = SafeXmlReader::readFile (file);
    if (read && read.root->hasTagName ("KNOWNPLUGINS"))
    {
        list.recreateFromXml (*read.root);
        return true;
    }

    if (read.outcome == SafeXmlReader::Outcome::refused)
        std::cerr << "ZEL Audio: " << file.getFullPathName() << " is not used: " << read.reason << std::endl;
    return false;
}

} // namespace zel
