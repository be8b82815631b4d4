// The effect preset tree: "effect"/<category>/<name>.efx, a preset addressed as "category/name"
// (or "name" for a file directly in "effect", as the start-up preset "default").
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace zel
{

namespace EffectPresets
{
/** The sub-folders of `effectFolder` (hidden ones included), oldest first. Hidden folders and
    links are listed as the file system has them; names are the folders' own names. */
juce::StringArray categoriesIn (const juce::File& effectFolder);

/** The "*.efx" files (either case) directly in `categoryFolder`, oldest first, each named
    without its last extension ("a.b.efx" is "a.b"). */
juce::StringArray effectsIn (const juce::File& categoryFolder);

/** The file of a preset address: "category/name" or "name", each part a safe name, plus ".efx",
    inside `effectFolder`; nothing for any other address. */
std::optional<juce::File> fileOf (const juce::File& effectFolder, const juce::String& address);

/** Deletes the category: a real folder directly in `effectFolder` goes with everything in it,
    without following links inside it; a category that is itself a link loses only the link.
    False when the name is not a safe name or nothing could be deleted. */
bool deleteCategory (const juce::File& effectFolder, const juce::String& category);

/** Files and folders in creation order, oldest first: the file system's birth time where it
    keeps one, else the modification time; ties (and equal times) by name. */
void sortByCreation (juce::Array<juce::File>& files);
} // namespace EffectPresets

} // namespace zel
