// The two small dialogs of the effect presets: a new category, and where to save a preset.
// Each is a window on the desktop that answers through a callback (the message thread never
// waits in a nested loop): a text, or an empty text when it was closed without one.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{

using DialogResult = std::function<void (const juce::String& result)>;

/** "类别:" with an editor and "确定": the trimmed name, which must be a safe name (one plain
    folder name); anything else is refused with a message and the dialog stays. */
class AddDirectoryComponent : public juce::Component, private juce::Button::Listener
{
public:
    explicit AddDirectoryComponent (std::function<void (const juce::String&)> onAccepted);

    juce::TextEditor& getEditor() noexcept { return editor; }
    juce::Button& getOkButton() noexcept { return ok; }

private:
    void buttonClicked (juce::Button*) override;

    std::function<void (const juce::String&)> accepted;
    juce::Label caption{{}, juce::String::fromUTF8 ("类别:")};
    juce::TextEditor editor;
    juce::TextButton ok{juce::String::fromUTF8 ("确定")};
};

/** The categories of the preset tree in a box, a name editor and "确定添加": "category/name",
    the name trimmed and a safe name. Without categories it says so and answers empty. */
class SaveToDirectory : public juce::Component, private juce::Button::Listener
{
public:
    SaveToDirectory (const juce::File& effectFolder, std::function<void (const juce::String&)> onAnswer);

    juce::ComboBox& getCategories() noexcept { return categories; }
    juce::TextEditor& getEditor() noexcept { return editor; }
    juce::Button& getOkButton() noexcept { return ok; }

private:
    void buttonClicked (juce::Button*) override;

    std::function<void (const juce::String&)> answer;
    juce::Label categoryCaption{{}, juce::String::fromUTF8 ("类别:")};
    juce::ComboBox categories;
    juce::Label nameCaption{{}, juce::String::fromUTF8 ("名称:")};
    juce::TextEditor editor;
    juce::TextButton ok{juce::String::fromUTF8 ("确定添加")};
};

/** A dialog window on the desktop: close button only, native title bar, sized to its content,
    its top-left corner at `topLeft` on the screen. It deletes itself once it has answered; the
    answer is empty when its close button was pressed. */
class EffectDialogWindow : public juce::DocumentWindow
{
public:
    /** "添加分类" with an AddDirectoryComponent. */
    static EffectDialogWindow* showAddDirectory (juce::Point<int> topLeft, DialogResult onResult);

    /** "保存音效" with a SaveToDirectory over `effectFolder`'s categories. */
    static EffectDialogWindow* showSaveToDirectory (juce::Point<int> topLeft, const juce::File& effectFolder,
                                                    DialogResult onResult);

    void closeButtonPressed() override;

private:
    EffectDialogWindow (const juce::String& title, DialogResult onResult);
    void finish (const juce::String& result);

    DialogResult resultCallback;
    bool finished = false;
};

} // namespace zel
