// zel-imagegen <program folder>: draws every picture the program shows below that folder.
// zel-imagegen --embedded <folder>: draws the pictures compiled into the program into that folder.
#include "Picture.h"
#include <iostream>

int main (int argc, char** argv)
{
    const bool embedded = argc == 3 && juce::String (argv[1]) == "--embedded";

    if (argc != 2 && !embedded)
    {
        std::cerr << "usage: zel-imagegen <program folder>\n"
                     "       zel-imagegen --embedded <folder>\n";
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

    int failures = 0;

    for (const auto& picture : embedded ? pictures.embedded : pictures.files)
    {
        if (!renderPicture (picture, folder))
        {
            std::cerr << "zel-imagegen: cannot write " << picture.path << "\n";
            ++failures;
        }
    }

    return failures == 0 ? 0 : 1;
}
