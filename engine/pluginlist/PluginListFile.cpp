/*
 * Translates between the known list's XML, which holds absolute paths, and the file, where paths
 * below the program folder are relative. The list itself takes in and produces the document; the
 * code here rewrites path attributes, before the list sees the document when reading and after the
 * list has made it when writing. The reasons for marks travel beside the list in a vector of their
 * own and are matched to its blacklist by the file text.
 */
#include "PluginListFile.h"

#include "base/AtomicFile.h"
#include "base/SafeXmlReader.h"

#include <iostream>

namespace zel
{

namespace
{
constexpr const char* typeTag = "PLUGIN";
constexpr const char* typeFileAttribute = "file";
constexpr const char* markTag = "BLACKLISTED";
constexpr const char* markFileAttribute = "id";
constexpr const char* reasonAttribute = "reason";

/** A URI (an LV2 identifier) is neither absolute nor relative: it stays as it is. */
bool isUri (const juce::String& text)
{
    return text.contains ("://") || text.startsWith ("urn:");
}

/** The attribute's path made absolute below `folder`; false when the element is to go. */
bool readPath (juce::XmlElement& element, const char* attribute, const juce::File& folder)
{
    // Empty texts, URIs and absolute paths pass unchanged; only a relative one such as
    // "vst/a.vst3" is resolved.
    const auto stored = element.getStringAttribute (attribute);
    if (stored.isEmpty() || isUri (stored) || juce::File::isAbsolutePath (stored))
        return true;

    const auto file = folder.getChildFile (stored);
    // A stored "../a.vst3" resolves to a place outside the folder, so its element is dropped.
    if (!file.isAChildOf (folder))
        return false;
    element.setAttribute (attribute, file.getFullPathName());
    return true;
}

void writePath (juce::XmlElement& element, const char* attribute, const juce::File& folder)
{
    const auto stored = element.getStringAttribute (attribute);
    if (isUri (stored) || !juce::File::isAbsolutePath (stored))
        return;
    // With "/opt/p" as the folder, "/opt/p/vst/a.vst3" is stored as "vst/a.vst3"; a path elsewhere
    // stays absolute.
    if (const juce::File file (stored); file.isAChildOf (folder))
        element.setAttribute (attribute, file.getRelativePathFrom (folder));
}
} // namespace

bool readPluginListFile (const juce::File& file, juce::KnownPluginList& list, const juce::File& programFolder,
                         std::vector<MarkedFile>* marks)
{
    const auto read = SafeXmlReader::readFile (file);
    if (!read || !read.root->hasTagName ("KNOWNPLUGINS"))
    {
        if (read.outcome == SafeXmlReader::Outcome::refused)
            std::cerr << "ZEL Audio: " << file.getFullPathName() << " is not used: " << read.reason << std::endl;
        return false;
    }

    auto& root = *read.root;
    for (auto* element = root.getFirstChildElement(); element != nullptr;)
    {
        // Fetched first, because the element may be deleted below and could not lead to its
        // neighbour any more.
        auto* following = element->getNextElement();
        const bool isType = element->hasTagName (typeTag);
        const bool isMark = element->hasTagName (markTag);
        if ((isType && !readPath (*element, typeFileAttribute, programFolder)) ||
            (isMark && !readPath (*element, markFileAttribute, programFolder)))
            root.removeChildElement (element, true);
        element = following;
    }

    // Must follow the loop: the list takes the paths as they stand in the document.
    list.recreateFromXml (root);

    if (marks != nullptr)
    {
        marks->clear();
        // The ids were made absolute above, so each mark holds the same text as the element the
        // list was given.
        for (const auto* element : root.getChildWithTagNameIterator (markTag))
            if (const auto id = element->getStringAttribute (markFileAttribute); id.isNotEmpty())
                marks->push_back ({id, scanFailureFromToken (element->getStringAttribute (reasonAttribute))
                                           .value_or (ScanFailure::crashed)});
    }
    return true;
}

juce::Result writePluginListFile (const juce::File& file, const juce::KnownPluginList& list,
                                  const std::vector<MarkedFile>& marks, const juce::File& programFolder)
{
    auto root = list.createXml();
    if (root == nullptr)
        return juce::Result::fail ("the list has no document");

    for (auto* element : root->getChildIterator())
    {
        if (element->hasTagName (typeTag))
        {
            writePath (*element, typeFileAttribute, programFolder);
        }
        else if (element->hasTagName (markTag))
        {
            // Read before writePath shortens it: the marks hold absolute paths, and a relative id
            // would match none of them, which would turn each such reason into "crashed".
            const auto id = element->getStringAttribute (markFileAttribute);
            auto reason = ScanFailure::crashed;
            for (const auto& m : marks)
                if (m.file == id)
                    reason = m.reason;
            element->setAttribute (reasonAttribute, scanFailureToken (reason));
            writePath (*element, markFileAttribute, programFolder);
        }
    }
    return replaceFileAtomically (file, *root);
}

} // namespace zel
