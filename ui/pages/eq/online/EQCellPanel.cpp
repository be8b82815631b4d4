/*
 * Builds the two-column grid of cards from the catalogue's records and, when one card's switch
 * goes on, turns the others off. A card's index is its record's position, so a posted index is
 * looked up directly in the list rebuild() last made.
 */
#include "EQCellPanel.h"

#include "OnlineEQ.h"
#include "base/MyMessage.h"

namespace zel
{
EQCellPanel::EQCellPanel (juce::MessageListener& pageGiven) : page (pageGiven)
{
    setSize (width, 0);
}

void EQCellPanel::rebuild (const std::vector<CatalogueRecord>& records, const juce::File& folder)
{
    removeAllChildren();
    cells.clear();

    const auto background = loadCellBackground (folder);
    for (size_t i = 0; i < records.size(); ++i)
    {
        const auto& record = records[i];
        auto cell = std::make_unique<EQCell> ((int)i, record.name, background,
                                              loadCataloguePicture (folder, record.pictureName), *this, page);
        // Card 3 goes to (410, 120): odd, so the second column, and 3 / 2 = 1 row down.
        cell->setTopLeftPosition ((i % 2) == 0 ? 0 : secondColumnX, rowHeight * (int)(i / 2));
        addAndMakeVisible (*cell);
        cells.push_back (std::move (cell));
    }

    // Rounding up gives an odd last card its own row: 5 records make 3 rows, 360 px.
    setSize (width, rowHeight * (int)((records.size() + 1) / 2));
}

EQCell* EQCellPanel::getCell (int index) const
{
    return index >= 0 && index < getNumCells() ? cells[(size_t)index].get() : nullptr;
}

void EQCellPanel::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    // A reload may have replaced the cells since the message was posted.
    if (m == nullptr || m->code != OnlineEQ::otherCellsOff || getCell (m->args[0]) == nullptr)
        return;

    for (auto& cell : cells)
        if (cell->getIndex() != m->args[0])
            cell->getToggle().setToggleState (false, juce::dontSendNotification);
}
} // namespace zel
