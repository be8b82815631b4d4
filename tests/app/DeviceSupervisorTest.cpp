// Device supervision: waiting for the device, the arrival steps, the watch thread noticing a
// loss or a device event, and waiting again. The device is a test double of MyDevice driven by
// the test; the real timer and thread run, and the test pumps the message loop.
#include "app/supervision/DeviceSupervisor.h"
#include "base/MessageRoutes.h"
#include "base/MyMessage.h"
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

#include "tests/support/PumpUntil.h"

using namespace zel;

namespace
{
// Everything the device, the engine and the pages were asked, in order. Entries made on the
// watch thread are marked.
class EventLog
{
public:
    // The prefix depends on the calling thread, so it is worked out here and not passed in. The
    // mutex is needed because the watch thread adds entries while the test reads or clears them.
    void add (const std::string& event)
    {
        const bool onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        std::lock_guard<std::mutex> g (lock);
        events.push_back ((onMessageThread ? "" : "watch: ") + event);
    }

    // Only a prefix at position 0 excludes an entry. Leaving the watch thread's entries out makes
    // the order repeatable, since that thread runs at its own pace beside the steps under test.
    std::vector<std::string> onMessageThread()
    {
        std::lock_guard<std::mutex> g (lock);
        std::vector<std::string> result;

        for (const auto& e : events)
            if (e.rfind ("watch: ", 0) != 0)
                result.push_back (e);

        return result;
    }

    // Compares whole entries, so an event of the watch thread has to be asked for with its prefix:
    // "get 3 -> failed" does not count "watch: get 3 -> failed".
    int count (const std::string& event)
    {
        std::lock_guard<std::mutex> g (lock);
        return (int)std::count (events.begin(), events.end(), event);
    }

    void clear()
    {
        std::lock_guard<std::mutex> g (lock);
        events.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> events;
};

// Keeps two states apart: plugged is what the test does to the hardware, opened is whether a
// handle is held. Pulling the plug leaves opened true, and requests then fail until someone calls
// close(), which is how a loss shows itself to the watch thread.
class FakeDevice : public MyDevice
{
public:
    explicit FakeDevice (EventLog& l) : log (l) {}

    // Atomic because the test changes them on the message thread while the watch thread is making
    // requests.
    std::atomic<bool> plugged{true}, deviceInfoFails{false}, mixerFails{false};
    std::atomic<int> vendorId{ctl::settings::productVendorId}, productId{ctl::settings::productProductId};
    std::atomic<int> stopped{0}, eventByte{0};

    bool open() override
    {
        // Logged before the outcome is known, so a try with the device unplugged also leaves an
        // "open" entry.
        log.add ("open");
        opened = plugged.load();
        return opened;
    }

    int close() override
    {
        log.add ("close");
        opened = false;
        return 1;
    }

    bool isOpen() override { return opened; }

    // Turns each request into a short log name and then answers it. The sub code is printed as a
    // character, so a get gives "get 3" and a set adds its value, as in "set ; 1". A suffix such
    // as " -> failed" is added when the answer is not the ordinary one.
    int settingsRequest (const void* request, int requestLength, void* reply, int replyLength) override
    {
        const std::span<const uint8_t> in (static_cast<const uint8_t*> (request), (size_t)requestLength);
        const std::span<uint8_t> out (static_cast<uint8_t*> (reply), (size_t)replyLength);
        const auto kind = ctl::readI32 (in, ctl::settings::kindOffset).value_or (0);
        const auto sub = ctl::readI32 (in, ctl::settings::subCodeOffset).value_or (0);

        std::string name =
            kind == ctl::SettingsGet ? "get " + std::string (1, (char)sub) : "set " + std::string (1, (char)sub);

        // Vendor requests are tested first because their number, in hexadecimal, replaces the
        // whole name: 0x41 is logged as "vendor 41". In the other order a vendor request sent as a
        // set would be named by its sub code and value.
        if (sub == ctl::SetVendorRequest)
            name = "vendor " +
                   juce::String::toHexString (ctl::readI32 (in, ctl::settings::vendorRequestOffset).value_or (0))
                       .toStdString();
        else if (kind == ctl::SettingsSet)
            name += " " + std::to_string (ctl::readI32 (in, ctl::settings::valueOffset).value_or (0));

        // The missing handle is tested before the plug, so a request after close() gives -1 even
        // when the device is also unplugged. With a handle held, a failure gives -2.
        if (!opened)
            return logged (name + " -> no handle", -1);

        if (!plugged || (sub == ctl::GetDeviceInfo && deviceInfoFails) || (sub == ctl::GetMixerState && mixerFails))
            return logged (name + " -> failed", -2);

        if (sub == ctl::GetDeviceInfo)
        {
            ctl::writeI32 (out, ctl::settings::infoVendorId, vendorId);
            ctl::writeI32 (out, ctl::settings::infoProductId, productId);
            ctl::writeI32 (out, ctl::settings::infoStopped, stopped);

            // The request still succeeds with 1; the stop is visible only in the reply. The suffix
            // also keeps logged() from taking the poll for a routine one and dropping it.
            if (stopped > 0)
                name += " -> stopped";
        }
        else if (sub == ctl::GetMixerState)
        {
            // Field i holds 10 + i, so each field has its own value. "mixer 10..23" in the log
            // therefore means that switchMonitor came from field 0 and switchLrReverse from field
            // 13.
            for (int i = 0; i < (int)ctl::settings::mixerFieldCount; ++i)
                ctl::writeI32 (out, (size_t)i * 4, 10 + i);
        }
        else if (sub == ctl::SetVendorRequest && !out.empty())
        {
            // Only a vendor request with room for a reply gets the event byte; one without is just
            // logged.
            out[0] = (uint8_t)eventByte.load();
        }

        return logged (name, 1);
    }

    int passthroughRequest (const void*, int, void*, int) override { return -2; }
    int controlTransfer (int, int, int, int, int, void*, uint8_t) override { return -2; }

private:
    EventLog& log;
    std::atomic<bool> opened{false};

    // Logs the event and passes the result through, so that a request can end in one statement.
    // The match is on the whole name: "get 3 -> failed" from the watch thread is kept, and so is a
    // plain "get 3" from the message thread, which is one of the arrival steps.
    int logged (const std::string& event, int result)
    {
        // The watch thread polls all the time; its successful polls are of no interest here.
        const bool routinePoll = !juce::MessageManager::getInstance()->isThisTheMessageThread() &&
                                 (event == "get 3" || event == "vendor 42");

        if (!routinePoll)
            log.add (event);

        return result;
    }
};

class FakeEngine : public EngineControl
{
public:
    explicit FakeEngine (EventLog& l) : log (l) {}

    bool eqEnabled = false, deviceOpen = false;
    int surroundMode = 0;
    juce::String openError;           // what the first try to open gives; empty: it opens
    std::function<void()> whenOpened; // kept while the engine would be trying again

    void deviceArrived() override { log.add ("engine arrived"); }
    int getSurroundMode() const override { return surroundMode; }
    bool isEqEnabled() const override { return eqEnabled; }
    bool hasCurrentAudioDevice() const override { return deviceOpen; }

    // Keeps the callback only when opening fails. When it succeeds the callback is dropped without
    // being called, so the caller has to go by the empty return value.
    juce::String openDeviceRetrying (std::function<void()> opened) override
    {
        log.add ("engine open");
        deviceOpen = openError.isEmpty();

        if (!deviceOpen)
            whenOpened = std::move (opened);

        return openError;
    }

    // A later try of the engine's opens the device.
    void retrySucceeds()
    {
        deviceOpen = true;

        // The member is emptied before the callback runs, so a callback that opens again can store
        // a new one, and a second call without a new failure does nothing.
        if (auto opened = std::exchange (whenOpened, nullptr))
            opened();
    }

    void closeAudioDevice() override
    {
        log.add ("engine close");
        deviceOpen = false;
        // Closing also ends the retrying: after this retrySucceeds() has no callback left to call.
        whenOpened = nullptr;
    }

private:
    EventLog& log;
};

class FakePages : public ConnectionActions
{
public:
    explicit FakePages (EventLog& l) : log (l) {}

    void setProductLogo (bool ours) override { log.add ("logo " + std::to_string (ours)); }
    void refreshAfterArrival() override { log.add ("refresh"); }
    void applyMixerState (const ctl::MixerState& s) override
    {
        log.add ("mixer " + std::to_string (s.switchMonitor) + ".." + std::to_string (s.switchLrReverse));
    }
    void setConnected (bool on) override { log.add ("connected " + std::to_string (on)); }
    void showAudioProblem (const juce::String& problem) override
    {
        log.add ("audio problem '" + problem.toStdString() + "'");
    }
    void switchOffEffectsWithoutNotification() override { log.add ("effects off"); }
    void switchOffEqualiserAndSurround() override { log.add ("eq and surround off"); }

private:
    EventLog& log;
};

// Routes the watch thread's messages back as the main window's hub does.
class Hub : public juce::MessageListener
{
public:
    DeviceSupervisor* supervisor = nullptr;

    // The cast is to a reference, so a message of another type throws instead of being passed
    // over. Codes with any other route are dropped.
    void handleMessage (const juce::Message& message) override
    {
        const auto& m = dynamic_cast<const MyMessage&> (message);

        if (routeMainMessage (m.code) == MessageRoute::deviceLost)
            supervisor->deviceLost();
        else if (routeMainMessage (m.code) == MessageRoute::deviceAsksToStopProcessing)
            supervisor->deviceAsksToStopProcessing();
    }
};

// One complete set of doubles around a supervisor. The order of the members matters: log comes
// first because the doubles hold references to it, and supervisor comes last because it is built
// from all of them and must go before they do.
struct Rig
{
    EventLog log;
    FakeDevice device{log};
    FakeEngine engine{log};
    FakePages pages{log};
    Hub hub;
    std::unique_ptr<DeviceSupervisor> supervisor = std::make_unique<DeviceSupervisor> (device, engine, pages, hub);

    // The supervisor needs the hub in its constructor and the hub needs the supervisor to deliver
    // to, so the second link is made here.
    Rig() { hub.supervisor = supervisor.get(); }
    ~Rig() { supervisor.reset(); }

    // times is the total since the log was last cleared, not the number of new entries. A test
    // that waits for a second arrival without clearing must ask for 2.
    bool pumpUntilLogged (const std::string& event, int times = 1)
    {
        return zeltest::pumpUntil ([this, event, times] { return log.count (event) >= times; });
    }
};

using Events = std::vector<std::string>;
// The tests below change this list by position: 2 is the logo, 7 the mixer request, and an audio
// problem goes in at 6, between "engine open" and "refresh". A step added or removed here shifts
// those positions.
const Events arrivalSteps{"open",        "get 3",   "logo 1", "set ; 1",      "engine arrived",
                          "engine open", "refresh", "get :",  "mixer 10..23", "connected 1"};

Events without (Events events, const std::string& removed)
{
    events.erase (std::remove (events.begin(), events.end(), removed), events.end());
    return events;
}
} // namespace

TEST (DeviceSupervisor, WaitsWhileTheDeviceIsAbsent)
{
    Rig rig;
    rig.device.plugged = false;
    rig.supervisor->start();
    EXPECT_EQ (rig.supervisor->getWaitingIntervalMs(), 500);

    // Called directly, and the message loop is not pumped, so no timer tick can add a try of its
    // own. The single "open" also shows that start() does not try at once.
    rig.supervisor->checkForArrival();

    EXPECT_EQ (rig.log.onMessageThread(), Events{"open"});
    EXPECT_TRUE (rig.supervisor->isWaiting());
    EXPECT_FALSE (rig.supervisor->isWatching());
}

// Each case changes one condition before the arrival and states the full list of steps, so a step
// that is missing, extra or out of order fails the case.
TEST (DeviceSupervisor, ArrivalRunsItsStepsInOrderAndStartsWatching)
{
    const struct
    {
        const char* name;
        std::function<void (Rig&)> setUp;
        Events expected;
    } cases[]{
        {"our product", [] (Rig&) {}, arrivalSteps},
        {"another product id", [] (Rig& r) { r.device.productId = 0x6003; },
         []
         {
             auto e = arrivalSteps;
             e[2] = "logo 0";
             return e;
         }()},
        {"another vendor id", [] (Rig& r) { r.device.vendorId = 0x1234; },
         []
         {
             auto e = arrivalSteps;
             e[2] = "logo 0";
             return e;
         }()},
        {"mixer state fails: the controls stay as they are", [] (Rig& r) { r.device.mixerFails = true; },
         []
         {
             auto e = without (arrivalSteps, "mixer 10..23");
             // The mixer line removed above stood at position 8, so the request is still at 7.
             e[7] = "get : -> failed";
             return e;
         }()},
        {"the engine already has its device", [] (Rig& r) { r.engine.deviceOpen = true; },
         without (arrivalSteps, "engine open")},
        {"equaliser on: processing is switched on in the device", [] (Rig& r) { r.engine.eqEnabled = true; },
         []
         {
             auto e = arrivalSteps;
             e.push_back ("vendor 41");
             return e;
         }()},
    };

    for (const auto& c : cases)
    {
        Rig rig;
        c.setUp (rig);
        rig.supervisor->start();
        rig.supervisor->checkForArrival();

        // The watch thread is already running here, and its entries are filtered out before the
        // comparison.
        EXPECT_EQ (rig.log.onMessageThread(), c.expected) << c.name;
        EXPECT_FALSE (rig.supervisor->isWaiting()) << c.name;
        EXPECT_TRUE (rig.supervisor->isWatching()) << c.name;
    }
}

TEST (DeviceSupervisor, ADeviceThatGivesNoInformationHasNotArrived)
{
    // A driver that does not answer (its request ran out of time) or fails the very request the
    // watch thread polls with: nothing is switched on, and waiting goes on.
    Rig rig;
    rig.device.deviceInfoFails = true;
    rig.supervisor->start();

    rig.supervisor->checkForArrival();

    // The close matters: a tick that finds the device open only stops the waiting, so a handle
    // left over from this failed try would keep the device from ever arriving.
    EXPECT_EQ (rig.log.onMessageThread(), (Events{"open", "get 3 -> failed", "close"}));
    EXPECT_FALSE (rig.device.isOpen());
    EXPECT_TRUE (rig.supervisor->isWaiting());
    EXPECT_FALSE (rig.supervisor->isWatching());

    rig.device.deviceInfoFails = false;
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 1")) << "the next tick finds it";
}

/** Collects what the program writes to its log. */
class LogCapture final : public juce::Logger
{
public:
    // The logger is global and JUCE does not take ownership of it, so the destructor has to
    // unregister it. Tests declare the capture before the Rig, so it outlives the supervisor.
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override { lines.add (message); }

    juce::StringArray lines;
};

TEST (DeviceSupervisor, AnEngineThatCannotOpenAtArrivalIsReportedAndShownUntilItOpens)
{
    LogCapture logged;
    Rig rig;
    rig.engine.openError = "Stream busy: another program holds the device's stream";
    rig.supervisor->start();
    rig.supervisor->checkForArrival();

    auto expected = arrivalSteps;
    // An arrival goes on despite the engine's failure: the problem is shown right after the failed
    // open, and the remaining steps follow unchanged.
    expected.insert (expected.begin() + 6, "audio problem 'Stream busy: another program holds the device's stream'");
    EXPECT_EQ (rig.log.onMessageThread(), expected);
    ASSERT_EQ (logged.lines.size(), 1);
    EXPECT_TRUE (logged.lines[0].contains ("Stream busy: another program holds the device's stream"));
    EXPECT_TRUE (rig.supervisor->isWatching()) << "the device itself is there";
    ASSERT_NE (rig.engine.whenOpened, nullptr) << "the engine keeps trying";

    // The other program lets go: the engine's next try opens the device.
    rig.log.clear();
    // Runs the callback kept since the failed open. An empty problem text clears the panel, and
    // the recovery adds the second line to the program's log.
    rig.engine.retrySucceeds();
    EXPECT_EQ (rig.log.onMessageThread(), Events{"audio problem ''"});
    EXPECT_EQ (logged.lines.size(), 2);

    // A loss while the engine is still trying stops it and clears what the panel says.
    rig.engine.openError = "Device didn't start correctly";
    rig.device.plugged = false;
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 0"));
    rig.device.plugged = true;
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 1"));
    rig.log.clear();
    rig.device.plugged = false;
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 0"));
    EXPECT_EQ (rig.log.onMessageThread(),
               (Events{"effects off", "engine close", "audio problem ''", "connected 0", "logo 0"}));
    EXPECT_EQ (rig.engine.whenOpened, nullptr);
}

// The supervisor is never started here, so each case has only the arrival it asks for and the
// reopening itself. The empty audio problem is expected only where an earlier failure is still on
// show.
TEST (DeviceSupervisor, TheEffectsResetReopensTheEngineWhileTheDeviceIsOpen)
{
    const struct
    {
        const char* name;
        bool arrived;
        juce::String arrivalError; // the engine's open at arrival
        Events expected;
    } cases[]{
        {"running", true, {}, {"engine close", "engine open"}},
        {"still trying since arrival", true, "Stream busy", {"engine close", "audio problem ''", "engine open"}},
        {"no device", false, {}, {"engine close"}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture logged;
        Rig rig;
        rig.engine.openError = c.arrivalError;
        if (c.arrived)
            rig.supervisor->checkForArrival();
        // The error applied to the arrival only; the reopening finds an engine that can open.
        // Clearing the log next leaves just the steps of reopenEngine() to compare.
        rig.engine.openError = {};
        rig.log.clear();

        rig.supervisor->reopenEngine();
        EXPECT_EQ (rig.log.onMessageThread(), c.expected);
        EXPECT_EQ (rig.engine.deviceOpen, c.arrived);
        EXPECT_EQ (rig.supervisor->isWatching(), c.arrived) << "the device itself is untouched";
    }
}

TEST (DeviceSupervisor, ATickWithTheDeviceAlreadyOpenOnlyStopsWaiting)
{
    Rig rig;
    // Opens the device behind the supervisor's back. The empty log afterwards shows that the tick
    // neither opened it again nor sent it a request, and no watching begins.
    rig.device.open();
    rig.log.clear();
    rig.supervisor->start();

    rig.supervisor->checkForArrival();

    EXPECT_TRUE (rig.log.onMessageThread().empty());
    EXPECT_FALSE (rig.supervisor->isWaiting());
    EXPECT_FALSE (rig.supervisor->isWatching());
}

// Covers both signs of a loss: a poll that fails, and a poll that succeeds but reports the stream
// stopped.
TEST (DeviceSupervisor, ALossIsNoticedOnTheNextWatchCycle)
{
    const struct
    {
        const char* name;
        std::function<void (FakeDevice&)> loseDevice;
        const char* failedPoll;
    } cases[]{
        {"unplugged: the poll fails", [] (FakeDevice& d) { d.plugged = false; }, "watch: get 3 -> failed"},
        {"the driver reports the stream stopped", [] (FakeDevice& d) { d.stopped = 1; }, "watch: get 3 -> stopped"}};

    for (const auto& c : cases)
    {
        Rig rig;
        rig.supervisor->checkForArrival();
        ASSERT_TRUE (rig.supervisor->isWatching());
        rig.log.clear();

        c.loseDevice (rig.device);
        ASSERT_TRUE (rig.pumpUntilLogged ("connected 0")) << c.name;

        // A count of exactly 1 also shows that the watch thread stops polling after the first bad
        // answer. It closes the device itself, and the remaining steps run on the message thread
        // once the hub has delivered its message.
        EXPECT_EQ (rig.log.count (c.failedPoll), 1) << c.name << ": the first poll after the loss notices it";
        EXPECT_EQ (rig.log.count ("watch: close"), 1) << c.name;
        EXPECT_FALSE (rig.device.isOpen()) << c.name;
        EXPECT_EQ (rig.log.onMessageThread(), (Events{"effects off", "engine close", "connected 0", "logo 0"}))
            << c.name;
        EXPECT_FALSE (rig.supervisor->isWatching()) << c.name;
        EXPECT_TRUE (rig.supervisor->isWaiting()) << c.name;
        // Waiting after a loss uses a longer interval than the 500 ms after start().
        EXPECT_EQ (rig.supervisor->getWaitingIntervalMs(), 1000) << c.name;
        // This entry belongs to the device event; a loss uses "effects off" instead, and the two
        // paths must not mix.
        EXPECT_EQ (rig.log.count ("eq and surround off"), 0) << c.name;
    }
}

// Runs the whole cycle on the real timer, with no direct call of checkForArrival().
TEST (DeviceSupervisor, TheDeviceIsFoundAgainAfterALoss)
{
    Rig rig;
    rig.supervisor->start();
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 1"));

    rig.device.plugged = false;
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 0"));
    EXPECT_EQ (rig.supervisor->getWaitingIntervalMs(), 1000);

    rig.device.plugged = true;
    // The log is not cleared in between, so the second arrival brings the total to 2.
    ASSERT_TRUE (rig.pumpUntilLogged ("connected 1", 2));
    EXPECT_EQ (rig.log.count ("engine open"), 2) << "the engine's device was closed at the loss";
    EXPECT_TRUE (rig.supervisor->isWatching());
    EXPECT_FALSE (rig.supervisor->isWaiting());
}

TEST (DeviceSupervisor, ADeviceEventSwitchesOffTheEqualiserAndSurround)
{
    Rig rig;
    rig.supervisor->checkForArrival();
    // The byte reaches the watch thread in the reply to a vendor request. Its message then comes
    // back through the hub, which calls deviceAsksToStopProcessing().
    rig.device.eventByte = 1;

    ASSERT_TRUE (rig.pumpUntilLogged ("eq and surround off"));
    // Back to 0, so that later polls find no event.
    rig.device.eventByte = 0;

    EXPECT_TRUE (rig.device.isOpen()) << "an event is not a loss";
    EXPECT_TRUE (rig.supervisor->isWatching());
    EXPECT_EQ (rig.log.count ("connected 0"), 0);
}

// The codes do not form one range: between 63 and 72, code 66 is the loss, 72 the request to stop
// processing and 67 is ignored. The hub above relies on the same function, so a wrong entry for 66
// or 72 would break the loss and event tests too.
TEST (MessageRoutes, TheMainWindowHubTable)
{
    const struct
    {
        int code;
        MessageRoute route;
    } cases[]{{63, MessageRoute::toRightPanel},
              {64, MessageRoute::toRightPanel},
              {65, MessageRoute::toRightPanel},
              {68, MessageRoute::toRightPanel},
              {69, MessageRoute::toRightPanel},
              {70, MessageRoute::toRightPanel},
              {71, MessageRoute::toRightPanel},
              {66, MessageRoute::deviceLost},
              {72, MessageRoute::deviceAsksToStopProcessing},
              {3, MessageRoute::ignored},
              {67, MessageRoute::ignored},
              {0, MessageRoute::ignored},
              {1001, MessageRoute::ignored}};

    for (const auto& c : cases)
        EXPECT_EQ (routeMainMessage (c.code), c.route) << c.code;
}
