/*
 * Asks for a category name or a place to save in a small modal window and hands the text back
 * through a callback. A static show function builds the window around one content component, which
 * checks the input on its button click and calls a lambda leading to finish(); the close button
 * gets there with an empty text. finish() ends the modal state, hides the window, queues its
 * deletion and then calls the callback, so callers must not delete the window themselves.
 */
#include "EffectDialogs.h"
#include "base/AsyncDialogs.h"
#include "base/SafeNames.h"
#include "ui/pages/effects/EffectPresets.h"

namespace zel
{

namespace
{
const juce::String notice = juce::String::fromUTF8 ("提示");
const juce::String okText = juce::String::fromUTF8 ("确定");

void tell (const juce::String& message, juce::Component* near, std::function<void()> then = {})
{
    showMessageAsync (juce::MessageBoxIconType::InfoIcon, notice, message, okText, near, std::move (then));
}
} // namespace

//==============================================================================
AddDirectoryComponent::AddDirectoryComponent (std::function<void (const juce::String&)> onAccepted)
    : accepted (std::move (onAccepted))
{
    setSize (200, 100);
    caption.setBounds (5, 5, 50, 30);
    editor.setBounds (55, 5, 130, 30);
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (0xff0000ff));
    // Limits the length to 100 characters but lets any character in; the name itself is judged on
    // the click.
    editor.setInputRestrictions (100);
    ok.setBounds (55, 40, 100, 30);
    ok.addListener (this);

    for (auto* c : std::initializer_list<juce::Component*>{&caption, &editor, &ok})
        addAndMakeVisible (c);
}

void AddDirectoryComponent::buttonClicked (juce::Button*)
{
    const auto name = editor.getText().trim();
    // A category becomes a folder name: "..", "a/b", "~x" or a hidden name would lead elsewhere.
    if (!isSafeName (name))
    {
        tell (juce::String::fromUTF8 ("请输入有效的类别名称!"), this);
        return;
    }
    // In the dialog window this runs finish(), which only queues the deletion, so this component
    // still exists when the call returns.
    accepted (name);
}

//==============================================================================
SaveToDirectory::SaveToDirectory (const juce::File& effectFolder, std::function<void (const juce::String&)> onAnswer)
    : answer (std::move (onAnswer))
{
    setSize (200, 130);
    categoryCaption.setBounds (5, 5, 50, 30);
    categories.setBounds (55, 5, 120, 30);
    nameCaption.setBounds (5, 40, 50, 30);
    editor.setBounds (55, 40, 120, 30);
    editor.setInputRestrictions (100);
    ok.setBounds (5, 75, 170, 30);
    ok.addListener (this);

    // A ComboBox keeps id 0 for "nothing selected", so item ids must differ from it; the answer
    // uses the text, not the id.
    int id = 3;
    for (const auto& name : EffectPresets::categoriesIn (effectFolder))
        if (name.isNotEmpty() && isSafeName (name))
            categories.addItem (name, id++);
    if (categories.getNumItems() > 0)
        categories.setSelectedItemIndex (0, juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*>{&categoryCaption, &categories, &nameCaption, &editor, &ok})
        addAndMakeVisible (c);
}

void SaveToDirectory::buttonClicked (juce::Button*)
{
    if (categories.getNumItems() == 0)
    {
        // The dialog may be gone by the time the message is dismissed, so the callback holds a
        // SafePointer instead of a bare pointer.
        juce::Component::SafePointer<SaveToDirectory> self (this);
        tell (juce::String::fromUTF8 ("还没有创建类别, 请到列表界面,创建类别,然后再保存!"), this,
              [self]
              {
                  if (self != nullptr)
                      self->answer ({});
              });
        return;
    }

    const auto name = editor.getText().trim();
    if (!isSafeName (name))
    {
        tell (juce::String::fromUTF8 ("请输入有效的名称!"), this);
        return;
    }
    // Category "Rock" and the entry " Loud " give "Rock/Loud", the address form that
    // EffectPresets::fileOf splits at the slash.
    answer (categories.getText() + "/" + name);
}

//==============================================================================
EffectDialogWindow::EffectDialogWindow (const juce::String& title, DialogResult onResult)
    : juce::DocumentWindow (
          title, juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true),
      resultCallback (std::move (onResult))
{
    setUsingNativeTitleBar (true);
}

EffectDialogWindow* EffectDialogWindow::showAddDirectory (juce::Point<int> topLeft, DialogResult onResult)
{
    auto* window = new EffectDialogWindow (juce::String::fromUTF8 ("添加分类"), std::move (onResult));
    // The lambda can keep the raw window pointer because the window owns the component holding it;
    // true fits the window to the size the component set in its constructor.
    window->setContentOwned (new AddDirectoryComponent ([window] (const juce::String& name) { window->finish (name); }),
                             true);
    window->setTopLeftPosition (topLeft);
    window->setVisible (true);
    // Takes the focus, has no modal callback and, with the last false, leaves the deletion to
    // finish().
    window->enterModalState (true, nullptr, false);
    return window;
}

EffectDialogWindow* EffectDialogWindow::showSaveToDirectory (juce::Point<int> topLeft, const juce::File& effectFolder,
                                                             DialogResult onResult)
{
    auto* window = new EffectDialogWindow (juce::String::fromUTF8 ("保存音效"), std::move (onResult));
    window->setContentOwned (
        new SaveToDirectory (effectFolder, [window] (const juce::String& result) { window->finish (result); }), true);
    window->setTopLeftPosition (topLeft);
    window->setVisible (true);
    window->enterModalState (true, nullptr, false);
    return window;
}

void EffectDialogWindow::closeButtonPressed()
{
    finish ({});
}

void EffectDialogWindow::finish (const juce::String& result)
{
    // Without this, a second click or close before the queued deletion runs would answer twice and
    // delete twice.
    if (finished)
        return;
    finished = true;

    exitModalState (1);
    setVisible (false);
    // Moved to a local, so the call below does not depend on the window's member.
    auto callback = std::move (resultCallback);
    // Gone once the click that answered has finished with its button.
    juce::MessageManager::callAsync ([this] { delete this; });
    if (callback)
        callback (result);
}

} // namespace zel
