/*
 * Loads the pictures of the page buttons, tracks the selected page and announces clicks. A click
 * reaches buttonClicked(), which finds the button in the array, updates the selection, lets
 * showSelection() exchange the pictures and posts the button's code to the hub.
 */
#include "LeftPanel.h"
#include "base/LanguageTables.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/Pictures.h"

namespace zel
{

LeftPanel::LeftPanel (juce::MessageListener* messageHub, const juce::File& programFolder) : hub (messageHub)
{
    struct Setup
    {
        const char* picture;
        int code, labelText;
    };

    // The rows must keep the order of the Page enum, because buttonClicked() turns a button's
    // index into a Page.
    const std::array<Setup, numPages> setups{{{"vol", MessageCodes::showVolume, 3},
                                              {"eq", MessageCodes::showEqualiser, 4},
                                              {"7.1", MessageCodes::showSurround, 5},
                                              {"mic", MessageCodes::showMicrophone, 6}}};

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto& b = buttons[i];
        const juce::String base = juce::String ("imgs/left/") + setups[i].picture;
        b.normal = loadPicture (programFolder, base + "-normal.png");
        b.over = loadPicture (programFolder, base + "-over.png");
        b.down = loadPicture (programFolder, base + "-down.png");
        b.code = setups[i].code;
        b.labelText = setups[i].labelText;
        b.button.addListener (this);
        addAndMakeVisible (b.button);
    }

    // Sets the first pictures but posts nothing, so the hub hears of no page until a click.
    showSelection();
}

LeftPanel::~LeftPanel()
{
    for (auto& b : buttons)
        b.button.removeListener (this);
}

void LeftPanel::showSelection()
{
    const juce::Colour noOverlay (0x00000000);

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        auto& b = buttons[i];
        const bool isSelected = (int)i == selected;
        b.button.setImages (false, true, true, isSelected ? b.down : b.normal, 1.0f, noOverlay,
                            isSelected ? b.down : b.over, 1.0f, noOverlay, b.down, 1.0f, noOverlay);
    }
}

void LeftPanel::buttonClicked (juce::Button* clicked)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        if (&buttons[i].button != clicked)
            continue;

        selected = (Page)i;
        showSelection();

        // Posting gives the message away and delivers it later from the message loop, after the
        // pictures have changed. Without a hub the selection still moves.
        if (hub != nullptr)
            hub->postMessage (new MyMessage (buttons[i].code));

        return;
    }
}

void LeftPanel::resized()
{
    int y = 10;

    for (auto& b : buttons)
    {
        b.button.setBounds (15, y, 120, 150);
        y = b.button.getBottom();
    }
}

void LeftPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xffffffff));
    g.setFont (20.0f);

    // The step of 150 matches the button height in resized(): the first button spans 10 to 160 and
    // its label 125 to 145, the second label starts at 275.
    for (size_t i = 0; i < buttons.size(); ++i)
        g.drawText (langText (buttons[i].labelText), 0, 125 + 150 * (int)i, 150, 20, juce::Justification::centred,
                    true);
}

} // namespace zel
