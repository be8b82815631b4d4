/*
 * Browses the effect folder in two lists and reports the chosen effect to the owner. A selection
 * in either list model posts a message to effect_list, whose handleMessage() either fills the
 * effect list for the named category or posts "category/effect" on to the owner. shownCategory
 * ties the two lists together: it names the folder the effect rows were read from, and both
 * choosing and deleting an effect build their address from it. Adding and deleting go through
 * asynchronous dialogs, whose callbacks hold a SafePointer to the browser, change the disk and
 * then read the lists again.
 */
#include "EffectList.h"
#include "base/AsyncDialogs.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include "base/SafeNames.h"
#include "ui/pages/effects/EffectPresets.h"

#include <ZelSkin.h>

namespace zel
{

namespace
{
// Codes between the list models and effect_list::handleMessage(): the first carries the category
// name, the second carries nothing and makes the handler look up the selected row.
constexpr int categorySelected = 5, effectSelected = 4;

const juce::String notice = juce::String::fromUTF8 ("提示");
const juce::String okText = juce::String::fromUTF8 ("确定");
const juce::String cancelText = juce::String::fromUTF8 ("取消");

juce::Image embedded (const char* data, int size)
{
    // The cache hands out a shared image for the same embedded data, so it is not decoded anew for
    // each user.
    return juce::ImageCache::getFromMemory (data, size);
}

void paintRow (juce::Graphics& g, const juce::StringArray& names, int row, int width, int height, bool selected,
               const juce::Image& plain, const juce::Image& lit)
{
    g.drawImage (selected ? lit : plain, juce::Rectangle<float> (0.0f, 0.0f, (float)width, (float)height));
    // A ListBox may also ask for rows beyond the last item; these get the background picture but
    // no text.
    if (!juce::isPositiveAndBelow (row, names.size()))
        return;
    g.setColour (selected ? juce::Colours::white : juce::Colours::black);
    g.setFont (juce::Font (15.0f));
    g.drawText (names[row], 3, 0, width - 3, height, juce::Justification::centred, true);
}

void styleList (juce::ListBox& list, juce::uint32 background)
{
    list.setRowHeight (30);
    list.setColour (juce::ListBox::backgroundColourId, juce::Colour (background));
}
} // namespace

//==============================================================================
SourceItemListboxContents::SourceItemListboxContents (effect_list& browserToTell)
    : browser (browserToTell), row (embedded (ZelSkin::category_row_png, ZelSkin::category_row_pngSize)),
      rowSelected (embedded (ZelSkin::category_row_selected_png, ZelSkin::category_row_selected_pngSize))
{
}

void SourceItemListboxContents::paintListBoxItem (int r, juce::Graphics& g, int width, int height, bool selected)
{
    paintRow (g, names, r, width, height, selected, row, rowSelected);
}

void SourceItemListboxContents::selectedRowsChanged (int lastRowSelected)
{
    // The name travels with the message, so a refill before delivery cannot make the row number
    // mean another category. Posting also lets the ListBox finish its selection change before the
    // effect list is rebuilt. Clearing the selection reports -1, which is ignored here.
    if (juce::isPositiveAndBelow (lastRowSelected, names.size()))
        browser.postMessage (new MyMessage (categorySelected, names[lastRowSelected]));
}

SourceItemListboxContents2::SourceItemListboxContents2 (juce::MessageListener& browserToTell)
    : browser (browserToTell), row (embedded (ZelSkin::effect_row_png, ZelSkin::effect_row_pngSize)),
      rowSelected (embedded (ZelSkin::effect_row_selected_png, ZelSkin::effect_row_selected_pngSize))
{
}

void SourceItemListboxContents2::paintListBoxItem (int r, juce::Graphics& g, int width, int height, bool selected)
{
    paintRow (g, names, r, width, height, selected, row, rowSelected);
}

void SourceItemListboxContents2::selectedRowsChanged (int lastRowSelected)
{
    // A cleared selection reports a negative row, as when fillEffects() deselects everything, and
    // must not count as a choice.
    if (lastRowSelected >= 0)
        browser.postMessage (new MyMessage (effectSelected));
}

//==============================================================================
effect_list::effect_list (juce::MessageListener& ownerToTell, juce::File effectFolderToUse)
    : owner (ownerToTell), effectFolder (std::move (effectFolderToUse)), addCategory (juce::String::fromUTF8 ("+分类")),
      deleteCategoryButton (juce::String::fromUTF8 ("-分类")), deleteEffectButton (juce::String::fromUTF8 ("删除音效")),
      categoryModel (*this), effectModel (*this), categoryList ({}, &categoryModel), effectList ({}, &effectModel)
{
    for (auto* b : {&addCategory, &deleteCategoryButton, &deleteEffectButton})
    {
        b->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        b->addListener (this);
        addAndMakeVisible (b);
    }

    styleList (categoryList, 0xffdddddd);
    styleList (effectList, 0xffeeeeee);
    categoryList.setMultipleSelectionEnabled (true);
    effectList.setMultipleSelectionEnabled (true);
    addAndMakeVisible (categoryList);
    addAndMakeVisible (effectList);

    refillCategories();
    categoryList.selectRow (0, false, true);
    // Posted, so the first category's effects are filled in once the message loop delivers it,
    // after construction.
    if (!categoryModel.names.isEmpty())
        postMessage (new MyMessage (categorySelected, categoryModel.names[0]));
}

effect_list::~effect_list()
{
    // An open dialog is a separate desktop window and would outlive the browser. Closing it
    // answers with an empty name, at which the callback returns early, and the dialog then deletes
    // itself.
    if (addDialog != nullptr)
        addDialog->closeButtonPressed(); // its answer finds nothing to do
    for (auto* b : {&addCategory, &deleteCategoryButton, &deleteEffectButton})
        b->removeListener (this);
}

void effect_list::resized()
{
    addCategory.setBounds (0, 0, 50, 20);
    deleteCategoryButton.setBounds (50, 0, 50, 20);
    deleteEffectButton.setBounds (100, 0, 100, 20);
    categoryList.setBounds (0, 20, 100, getHeight() - 20);
    effectList.setBounds (100, 20, getWidth() - 100, getHeight() - 20);
}

void effect_list::refillCategories()
{
    // The names must be in place before updateContent(), which asks the model for its row count.
    // The effect list is left as it is.
    categoryModel.names = EffectPresets::categoriesIn (effectFolder);
    categoryList.updateContent();
    categoryList.repaint();
}

void effect_list::fillEffects (const juce::String& category)
{
    // The old names and selection go first, so that a row selected in the previous category is not
    // carried over to the new names.
    effectModel.names.clear();
    effectList.deselectAllRows();
    effectList.updateContent();

    shownCategory = category;
    // When the category gives no folder inside effectFolder, the names stay cleared and the list
    // is empty.
    if (const auto folder = safeChildOf (effectFolder, category))
        effectModel.names = EffectPresets::effectsIn (*folder);
    effectList.updateContent();
    effectList.repaint();
}

void effect_list::handleMessage (const juce::Message& message)
{
    const auto* m = dynamic_cast<const MyMessage*> (&message);
    if (m == nullptr)
        return;

    if (m->code == categorySelected)
        fillEffects (m->text1);
    else if (m->code == effectSelected)
    {
        // The effect belongs to the category whose effects are shown, whatever else is selected.
        const auto row = effectList.getSelectedRow (0);
        // The list may have been refilled between posting and delivery, so the row is checked
        // again. Row 0 of the selection is its lowest row: with rows 1 and 3 selected, category
        // "Rock" and "Warm" in row 1, the owner gets "Rock/Warm".
        if (shownCategory.isNotEmpty() && juce::isPositiveAndBelow (row, effectModel.names.size()))
            owner.postMessage (
                new MyMessage (MessageCodes::effectByName, shownCategory + "/" + effectModel.names[row]));
    }
}

void effect_list::buttonClicked (juce::Button* button)
{
    if (button == &addCategory)
    {
        // One dialog at a time; the SafePointer turns null once the dialog has deleted itself,
        // which enables the button again.
        if (addDialog != nullptr)
            return;
        juce::Component::SafePointer<effect_list> self (this);
        addDialog =
            EffectDialogWindow::showAddDirectory (addCategory.getScreenBounds().getBottomLeft(),
                                                  [self] (const juce::String& name)
                                                  {
                                                      // The name is empty when the dialog was closed
                                                      // without an answer.
                                                      if (self == nullptr || name.isEmpty())
                                                          return;
                                                      if (const auto folder = safeChildOf (self->effectFolder, name))
                                                          folder->createDirectory();
                                                      self->refillCategories();
                                                  });
    }
    else if (button == &deleteCategoryButton)
        askToDeleteCategory();
    else if (button == &deleteEffectButton)
        askToDeleteEffect();
}

void effect_list::askToDeleteCategory()
{
    const auto row = categoryList.getSelectedRow (0);
    // The list allows multiple selection, but a category is deleted only when exactly one row is
    // selected.
    if (categoryList.getNumSelectedRows() != 1 || !juce::isPositiveAndBelow (row, categoryModel.names.size()))
    {
        showMessageAsync (juce::MessageBoxIconType::InfoIcon, notice, juce::String::fromUTF8 ("请选择一个分类!"),
                          okText, this, {});
        return;
    }

    // The name is copied before the question, so the answer applies to this category even if the
    // rows change meanwhile.
    const auto category = categoryModel.names[row];
    juce::Component::SafePointer<effect_list> self (this);
    showOkCancelAsync (juce::MessageBoxIconType::InfoIcon, notice, juce::String::fromUTF8 ("确定删除此分类吗?"), okText,
                       cancelText, this,
                       [self, category] (bool ok)
                       {
                           if (!ok || self == nullptr)
                               return;
                           EffectPresets::deleteCategory (self->effectFolder, category);
                           // Also empties shownCategory, so a selection message still waiting
                           // cannot address an effect in the deleted category.
                           self->fillEffects ({});
                           // The selection is kept by row number: after deleting B from A, B, C,
                           // row 1 would be C and would look chosen.
                           self->categoryList.deselectAllRows();
                           self->refillCategories();
                           showMessageAsync (juce::MessageBoxIconType::InfoIcon, notice,
                                             juce::String::fromUTF8 ("删除完成!"), okText, self.getComponent(), {});
                       });
}

void effect_list::askToDeleteEffect()
{
    const auto row = effectList.getSelectedRow (0);
    if (effectList.getNumSelectedRows() < 1 || shownCategory.isEmpty() ||
        !juce::isPositiveAndBelow (row, effectModel.names.size()))
    {
        showMessageAsync (juce::MessageBoxIconType::WarningIcon, notice, juce::String::fromUTF8 ("请先选择一个音效!"),
                          okText, this, {});
        return;
    }

    // Address and category are fixed before the question, so a later change of selection does not
    // redirect the deletion.
    const auto address = shownCategory + "/" + effectModel.names[row];
    const auto category = shownCategory;
    juce::Component::SafePointer<effect_list> self (this);
    showOkCancelAsync (juce::MessageBoxIconType::WarningIcon, notice, juce::String::fromUTF8 ("确定删除音效吗?"),
                       okText, cancelText, this,
                       [self, address, category] (bool ok)
                       {
                           if (!ok || self == nullptr)
                               return;
                           if (const auto file = EffectPresets::fileOf (self->effectFolder, address))
                               file->deleteFile();
                           // Reads the folder again whether or not a file went, so the rows follow
                           // what is on disk.
                           self->fillEffects (category);
                       });
}

} // namespace zel
