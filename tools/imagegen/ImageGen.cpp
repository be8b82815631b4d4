// zel-imagegen <program folder>: draws every picture the program shows below that folder.
// zel-imagegen --embedded <folder>: draws the pictures compiled into the program into that folder.
// zel-imagegen --icons <name> <folder>: draws the program's desktop icon, named <name>, into the
// icon theme folders ("hicolor/...") below that folder.
#include "Picture.h"
#include <iostream>

int main (int argc, char** argv)
{
    const bool embedded = argc == 3 && juce::String (argv[1]) == "--embedded";
    const bool icons = argc == 4 && juce::String (argv[1]) == "--icons" && juce::String (argv[2]).isNotEmpty();

    if (argc != 2 && !embedded && !icons)
    {
        std::cerr << "usage: zel-imagegen <program folder>\n"
                     "       zel-imagegen --embedded <folder>\n"
                     "       zel-imagegen --icons <name> <folder>\n";
        return 2;
    }

    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[argc - 1]);

    PictureSet pictures;
    addShellPictures (pictures);
    addVolumePictures (pictures);
    addSurroundPictures (pictures);
    addEqualiserPictures (pictures);
    addOnlineEqPictures (pictures);
    addSettingsPictures (pictures);
    addEffectsPictures (pictures);
    addAppIconPictures (pictures, icons ? juce::String (argv[2]) : juce::String ("icon"));

    int failures = 0;

    for (const auto& picture : embedded ? pictures.embedded : icons ? pictures.icons : pictures.files)
    {
        if (!renderPicture (picture, folder))
        {
            std::cerr << "zel-imagegen: cannot write " << picture.path << "\n";
            ++failures;
        }
    }

    return failures == 0 ? 0 : 1;
}
