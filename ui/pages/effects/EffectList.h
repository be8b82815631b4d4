// The effects page's preset browser: categories on the left, the effects of the chosen category
// beside them, and buttons to add a category, delete a category and delete an effect.
#pragma once

#include "ui/pages/effects/EffectDialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{

class effect_list;

/** The category rows: the names in creation order over the embedded row pictures. */
class SourceItemListboxContents : public juce::ListBoxModel
{
public:
    explicit SourceItemListboxContents (effect_list& browserToTell);

    int getNumRows() override { return names.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    juce::StringArray names;

private:
    effect_list& browser;
    juce::Image row, rowSelected;
};

/** The effect rows of the chosen category; a selection tells the browser (code 4). */
class SourceItemListboxContents2 : public juce::ListBoxModel
{
public:
    explicit SourceItemListboxContents2 (juce::MessageListener& browserToTell);

    int getNumRows() override { return names.size(); }
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;

    juce::StringArray names;

private:
    juce::MessageListener& browser;
    juce::Image row, rowSelected;
};

/** Choosing an effect posts code 3 with "category/effect" to the owner. The lists are read from
    the "effect" folder at construction and after each add or delete. */
class effect_list : public juce::Component, private juce::Button::Listener, public juce::MessageListener
{
public:
    /** `owner` (the effects page) is borrowed and outlives the browser. */
    effect_list (juce::MessageListener& owner, juce::File effectFolderToUse);
    ~effect_list() override;

    void resized() override;
    void handleMessage (const juce::Message& message) override;

    /** The category whose effects the effect list shows (empty when none). */
    const juce::String& getShownCategory() const noexcept { return shownCategory; }

    juce::ListBox& getCategoryList() noexcept { return categoryList; }
    juce::ListBox& getEffectList() noexcept { return effectList; }
    const juce::StringArray& getCategories() const noexcept { return categoryModel.names; }
    const juce::StringArray& getEffects() const noexcept { return effectModel.names; }
    juce::Button& getAddCategoryButton() noexcept { return addCategory; }
    juce::Button& getDeleteCategoryButton() noexcept { return deleteCategoryButton; }
    juce::Button& getDeleteEffectButton() noexcept { return deleteEffectButton; }

    /** Reads the categories again from disk. */
    void refillCategories();

private:
    void buttonClicked (juce::Button* button) override;
    void fillEffects (const juce::String& category);
    void askToDeleteCategory();
    void askToDeleteEffect();

    juce::MessageListener& owner;
    juce::File effectFolder;
    juce::String shownCategory;

    juce::TextButton addCategory, deleteCategoryButton, deleteEffectButton;
    SourceItemListboxContents categoryModel;
    SourceItemListboxContents2 effectModel;
    juce::ListBox categoryList, effectList;
    juce::Component::SafePointer<EffectDialogWindow> addDialog;
};

} // namespace zel
