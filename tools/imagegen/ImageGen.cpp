// zel-imagegen <program folder>: draws every picture the program shows below that folder.
#include "Picture.h"
#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: zel-imagegen <program folder>\n";
        return 2;
    }

    const juce::File programFolder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    PictureList pictures;
    addShellPictures (pictures);

    int failures = 0;

    for (const auto& picture : pictures)
    {
        if (!renderPicture (picture, programFolder))
        {
            std::cerr << "zel-imagegen: cannot write " << picture.path << "\n";
            ++failures;
        }
    }

    return failures == 0 ? 0 : 1;
}
