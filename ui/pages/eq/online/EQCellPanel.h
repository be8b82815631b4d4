// The catalogue's cells, two to a row, inside the online tab's viewport.
#pragma once

#include "EQCell.h"
#include "OnlineCatalogue.h"

#include <memory>
#include <vector>

namespace zel
{
/** 810 wide and 120 per row of two cells; cell i at (0 or 410, 120 * (i / 2)). Handles code 73:
    every switch but the index's goes off without notification. */
class EQCellPanel : public juce::Component, public juce::MessageListener
{
public:
    static constexpr int width = 810, rowHeight = 120, secondColumnX = 410;

    /** `page` receives the cells' code 74. */
    explicit EQCellPanel (juce::MessageListener& page);

    /** Removes every cell and makes one per record, pictures loaded from `folder`. */
    void rebuild (const std::vector<CatalogueRecord>& records, const juce::File& folder);

    int getNumCells() const noexcept { return (int)cells.size(); }
    EQCell* getCell (int index) const;

    void handleMessage (const juce::Message& message) override;

private:
    juce::MessageListener& page;
    std::vector<std::unique_ptr<EQCell>> cells;
};
} // namespace zel
