// A plug-in window for the processor's bus layout: buses added and removed, layouts chosen,
// buses switched on and off.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zel
{
class PluginGraph;
class IOConfigurationWindow;

/** A one-row table whose columns are the buses (numbered buttons, one selected), then "+" and
    "-". The listener (its owner) receives add, remove and select requests. */
class NumberedBoxes final : public juce::TableListBox, private juce::TableListBoxModel
{
public:
    struct Listener
    {
        virtual ~Listener() = default;
        virtual void addColumn() = 0;
        virtual void removeColumn() = 0;
        virtual void columnSelected (int columnId) = 0;
    };

    static constexpr int plusButtonColumnId = 128;
    static constexpr int minusButtonColumnId = 129;

    NumberedBoxes (Listener&, bool canAddColumn, bool canRemoveColumn);

    void setSelected (int columnId);
    int getSelected() const noexcept { return selected; }
    void setCanAddColumn (bool);
    void setCanRemoveColumn (bool);

private:
    int getNumRows() override { return 1; }
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool, juce::Component* existing) override;

    Listener& listener;
    bool canAdd, canRemove;
    int selected = 1;
};

/** The layout controls of one direction (inputs or outputs) of the processor. */
class InputOutputConfig final : public juce::Component,
                                public NumberedBoxes::Listener,
                                private juce::ComboBox::Listener,
                                private juce::Button::Listener
{
public:
    static constexpr int maxChannels = 35;

    InputOutputConfig (IOConfigurationWindow& owner, bool isInput);

    void paint (juce::Graphics&) override;
    void resized() override;

    void updateBusButtons();
    void updateBusLayout();

    void addColumn() override;
    void removeColumn() override;
    void columnSelected (int columnId) override;

    int getSelectedBus() const noexcept { return currentBus; }
    juce::ToggleButton& getEnabledToggle() noexcept { return enabledToggle; }
    juce::ComboBox& getLayouts() noexcept { return layouts; }
    NumberedBoxes& getBusBoxes() noexcept { return busButtons; }

private:
    void comboBoxChanged (juce::ComboBox*) override;
    void buttonClicked (juce::Button*) override;

    juce::AudioProcessor& processor() const;
    juce::AudioProcessor::Bus* getBus() const;
    InputOutputConfig* other() const;
    void refreshBoth (bool busesToo);

    IOConfigurationWindow& owner;
    const bool isInput;
    int currentBus = 0;

    juce::Label ioTitle, ioBuses, nameLabel{"nameLabel", "Bus Name:"}, layoutLabel{"layoutLabel", "Channel Layout:"};
    juce::ToggleButton enabledToggle{"Enabled"};
    juce::ComboBox layouts;
    NumberedBoxes busButtons;

    JUCE_DECLARE_NON_COPYABLE (InputOutputConfig)
};

/** While open, the processor is suspended with its resources released (its channel counts may
    change under it); on closing, the processor and the graph holding it are prepared again.
    Every accepted change removes the node's connections, whose channels may no longer exist,
    and tells the graph's listeners (the editor panel rebuilds its pins). */
class IOConfigurationWindow final : public juce::AudioProcessorEditor
{
public:
    IOConfigurationWindow (juce::AudioProcessor&, PluginGraph&, juce::AudioProcessorGraph::NodeID);
    ~IOConfigurationWindow() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    InputOutputConfig* getConfig (bool isInput) noexcept { return isInput ? inConfig.get() : outConfig.get(); }
    /** The bus layout as it was when the window opened. */
    const juce::AudioProcessor::BusesLayout& getLayoutWhenOpened() const noexcept { return currentLayout; }

    void update();

private:
    PluginGraph& graph;
    const juce::AudioProcessorGraph::NodeID nodeID;
    juce::AudioProcessor::BusesLayout currentLayout;
    juce::Label title;
    std::unique_ptr<InputOutputConfig> inConfig, outConfig;

    JUCE_DECLARE_NON_COPYABLE (IOConfigurationWindow)
};

} // namespace zel
