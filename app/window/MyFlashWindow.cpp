/*
 * Makes a window without title bar or buttons around the start-up picture.
 */
#include "MyFlashWindow.h"
#include "FlashContent.h"

namespace zel
{

MyFlashWindow::MyFlashWindow() : juce::DocumentWindow ({}, juce::Colour (0xff000000), 0, true)
{
    setTitleBarHeight (0);
    setContentOwned (new FlashContent(), true);
    centreWithSize (300, 100);
    setVisible (true);
}

} // namespace zel
