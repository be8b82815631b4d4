/*
 * Logs parameter changes and gestures that may arrive on any thread. The listener callbacks hand
 * small records to push, which stores them in a fixed array under pendingLock; handleAsyncUpdate
 * later takes the whole batch, turns it into text and refreshes the list. A record from the
 * message thread triggers that update itself, while one from another thread just raises a flag
 * that the timer polls. The log has no lock of its own, so whatever reads or changes it must run
 * on the message thread.
 */
#include "PluginDebugWindow.h"

namespace zel
{

PluginDebugWindow::PluginDebugWindow (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p), audioProc (p)
{
    setSize (500, 200);
    addAndMakeVisible (list);

    for (auto* parameter : audioProc.getParameters())
        parameter->addListener (this);

    log.add ("Parameter debug log started");
    list.updateContent();
    // Other threads never post messages; this picks up what they queued.
    startTimerHz (20);
}

PluginDebugWindow::~PluginDebugWindow()
{
    stopTimer();
    cancelPendingUpdate();
    for (auto* parameter : audioProc.getParameters())
        parameter->removeListener (this);
}

void PluginDebugWindow::resized()
{
    list.setBounds (getLocalBounds());
}

int PluginDebugWindow::getNumPending() const
{
    const juce::ScopedLock sl (pendingLock);
    return numPending;
}

void PluginDebugWindow::parameterValueChanged (int parameterIndex, float newValue)
{
    push ({parameterIndex, newValue, What::change});
}

void PluginDebugWindow::parameterGestureChanged (int parameterIndex, bool gestureIsStarting)
{
    push ({parameterIndex, 0.0f, gestureIsStarting ? What::gestureStart : What::gestureEnd});
}

void PluginDebugWindow::push (const Pending& entry)
{
    auto add = [this, &entry]
    {
        // A full queue keeps its 512 older records and loses the new one; the count lets the next
        // update report the gap.
        if (numPending == pendingCapacity)
        {
            ++dropped;
            return;
        }
        pending[(size_t)numPending++] = entry;
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        {
            // Waiting is acceptable here because the lock is held just long enough to store or
            // copy records. The inner scope releases it before the update is posted.
            const juce::ScopedLock sl (pendingLock);
            add();
        }
        triggerAsyncUpdate();
        return;
    }

    // Any other thread may be the audio thread: it never waits for the message thread.
    const juce::ScopedTryLock sl (pendingLock);
    if (!sl.isLocked())
    {
        ++dropped;
        return;
    }
    add();
    // Raised after the record is stored, so a timer tick that sees the flag also finds the record.
    pendingFromOtherThreads = true;
}

juce::String PluginDebugWindow::describe (const Pending& entry) const
{
    // The array gives a null pointer for an index out of range, hence the checks below.
    auto* parameter = audioProc.getParameters()[entry.index];
    const auto name = parameter != nullptr ? parameter->getName (30) : juce::String();

    juce::String action, value;
    switch (entry.what)
    {
    case What::change:
        action = "parameter change";
        value = "\"" + (parameter != nullptr ? parameter->getText (entry.value, 1024) : juce::String()) + "\" (" +
                juce::String (entry.value, 4) + ")";
        break;
    case What::gestureStart:
        action = "gesture";
        value = "start";
        break;
    case What::gestureEnd:
        action = "gesture";
        value = "end";
        break;
    }

    // Example: index 3, value 0.5 gives: parameter change "Gain" [3]: "-6.0 dB" (0.5000).
    return action + " \"" + name + "\" [" + juce::String (entry.index) + "]: " + value;
}

void PluginDebugWindow::timerCallback()
{
    // Clears the flag before the queue is emptied, so a record arriving meanwhile raises it again
    // for the next tick.
    if (pendingFromOtherThreads.exchange (false))
        handleAsyncUpdate();
}

void PluginDebugWindow::handleAsyncUpdate()
{
    // Copying first keeps the slow text making outside the lock, where it would cause other
    // threads to drop records.
    std::array<Pending, pendingCapacity> taken;
    int numTaken = 0;
    {
        const juce::ScopedLock sl (pendingLock);
        std::copy (pending.begin(), pending.begin() + numPending, taken.begin());
        numTaken = numPending;
        numPending = 0;
    }

    for (int i = 0; i < numTaken; ++i)
        log.add (describe (taken[(size_t)i]));

    // The counter keeps growing, so the difference is logged: 12 dropped with 5 already reported
    // gives 7.
    if (const auto lost = dropped.load(); lost != droppedReported)
    {
        log.add (juce::String (lost - droppedReported) + " parameter notifications not logged (too many at once)");
        droppedReported = lost;
    }

    // Crossing the bound in this update cuts at once, so the log never holds more.
    if (log.size() > trimAbove)
        log.removeRange (0, log.size() - trimTo);

    list.updateContent();
    list.scrollToEnsureRowIsOnscreen (log.size() - 1);
    list.repaint();
}

void PluginDebugWindow::paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool)
{
    if (!juce::isPositiveAndBelow (row, log.size()))
        return;

    g.setColour (getLookAndFeel().findColour (juce::TextEditor::textColourId));
    g.setFont ((float)height * 0.7f);
    g.drawText (log[row], 4, 0, width - 6, height, juce::Justification::centredLeft, true);
}

} // namespace zel
