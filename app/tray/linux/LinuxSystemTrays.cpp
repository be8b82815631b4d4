// The kinds of icon a Linux desktop may show, the one to prefer first: most desktops today show
// StatusNotifierItems and many no longer show XEmbed icons; XEmbed covers the rest.
#include "StatusNotifierTray.h"
#include "XEmbedTray.h"

namespace zel
{

std::vector<std::unique_ptr<SystemTray>> SystemTray::createAll (const juce::Image& icon, const Actions& actions)
{
    std::vector<std::unique_ptr<SystemTray>> kinds;
    kinds.push_back (std::make_unique<StatusNotifierTray> (icon, actions));
    kinds.push_back (std::make_unique<XEmbedTray> (icon, actions));
    return kinds;
}

} // namespace zel
