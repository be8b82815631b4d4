// A plug-in window's parameter log: every parameter change and gesture, as it happens.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace zel
{

/** Lists the processor's parameter changes and gestures in a list box named "Log".

    Notifications arrive on whatever thread moves a parameter, the audio thread included. There
    only a small record (index, value, what) goes into a fixed-size pending queue under a try-lock:
    nothing is allocated and nothing waits; a record that finds the queue full or the lock busy is
    counted as dropped. Texts are made on the message thread, which empties the queue into the
    log; an update that takes the log above trimAbove entries cuts it to the newest trimTo. */
class PluginDebugWindow final : public juce::AudioProcessorEditor,
                                private juce::AudioProcessorParameter::Listener,
                                private juce::ListBoxModel,
                                private juce::AsyncUpdater,
                                private juce::Timer
{
public:
    static constexpr int pendingCapacity = 512;
    static constexpr int trimAbove = 400;
    static constexpr int trimTo = 300;

    explicit PluginDebugWindow (juce::AudioProcessor&);
    ~PluginDebugWindow() override;

    void resized() override;

    const juce::StringArray& getLog() const noexcept { return log; }
    int getNumPending() const;
    int getNumDropped() const noexcept { return dropped.load(); }
    /** Moves the pending records into the log now (what the asynchronous update does). */
    void flushPending() { handleAsyncUpdate(); }

private:
    enum class What : juce::uint8
    {
        change,
        gestureStart,
        gestureEnd
    };

    struct Pending
    {
        int index;
        float value;
        What what;
    };

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void push (const Pending&);
    juce::String describe (const Pending&) const;

    int getNumRows() override { return log.size(); }
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;

    void handleAsyncUpdate() override;
    void timerCallback() override;

    juce::AudioProcessor& audioProc;
    juce::ListBox list{"Log", this};
    juce::StringArray log;

    juce::CriticalSection pendingLock;
    std::array<Pending, pendingCapacity> pending{};
    int numPending = 0; // guarded by pendingLock
    std::atomic<int> dropped{0};
    int droppedReported = 0;
    std::atomic<bool> pendingFromOtherThreads{false};

    JUCE_DECLARE_NON_COPYABLE (PluginDebugWindow)
};

} // namespace zel
