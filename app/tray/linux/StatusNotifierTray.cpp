/*
 * Publishes the tray icon and its two-item menu on the session bus as a StatusNotifierItem, using
 * a thread of its own for the sd-bus event loop. Start-up is a chain of asynchronous calls:
 * request a bus name, register that name with the watcher, then ask whether a host is there to
 * draw items. The icon counts as showing once registration and host are both confirmed. Texts and
 * permission go from the message thread to the bus thread under a lock, followed by an eventfd
 * wake-up. Presence changes and menu choices come back as posts that reach the tray through a
 * shared link.
 */
#include "StatusNotifierTray.h"
#include "base/LanguageTables.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace zel
{

namespace
{
// The watcher is given a bus name without a path, so hosts look for the item at this conventional
// path.
constexpr const char* itemPath = "/StatusNotifierItem";
constexpr const char* itemInterface = "org.kde.StatusNotifierItem";
// Hosts learn this path from the item's Menu property, so open(), getMenu() and the emitted
// signals have to agree on it.
constexpr const char* menuPath = "/MenuBar";
constexpr const char* menuInterface = "com.canonical.dbusmenu";
constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* watcherPath = "/StatusNotifierWatcher";
constexpr const char* watcherInterface = "org.kde.StatusNotifierWatcher";

// The menu's root; its children are the two items, in the order they are shown.
constexpr int rootItem = 0;
// appendLayout() walks this array, so its order is the display order. The numeric ids play no part
// in that: 3 comes before 2.
constexpr int menuItems[] = {SystemTray::showItem, SystemTray::exitItem};

// The texts the bus thread hands out, copied from the language tables on the message thread.
struct Texts
{
    std::string title, show, exit;
};

// toStdString() gives UTF-8, which D-Bus requires of its strings, and the copies share nothing
// with the language tables.
Texts currentTexts()
{
    // Text 52 becomes the title, which serves both the Title property and the tooltip.
    return {langText (52).toStdString(), langText (SystemTray::showWindowText).toStdString(),
            langText (SystemTray::exitText).toStdString()};
}

// An icon as the item's IconPixmap wants it: ARGB32, not premultiplied, in network byte order.
struct Pixmap
{
    // With a picture, argb holds width * height * 4 bytes, row by row from the top. An empty argb
    // makes appendPixmaps() send a list without pictures.
    int width = 0, height = 0;
    std::vector<uint8_t> argb;
};

Pixmap pixmapOf (const juce::Image& image)
{
    Pixmap p;
    if (!image.isValid())
        return p;

    p.width = image.getWidth();
    p.height = image.getHeight();
    // For a 30 by 30 picture this reserves 3600 bytes, so the inserts below don't reallocate.
    p.argb.reserve ((size_t)(p.width * p.height * 4));
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            // getPixelColour() has already undone JUCE's premultiplied alpha. Writing single bytes
            // in this order gives network order on any machine: opaque red becomes FF FF 00 00.
            p.argb.insert (p.argb.end(), {c.getAlpha(), c.getRed(), c.getGreen(), c.getBlue()});
        }
    return p;
}

// The root counts as an item here, since GetLayout normally starts from it. Callers that need a
// real entry have to exclude rootItem themselves.
bool isMenuItem (int id)
{
    return id == rootItem || id == SystemTray::showItem || id == SystemTray::exitItem;
}
} // namespace

// The tray's side of the posts from the bus thread: cleared when the tray goes, so that a post
// still queued then finds nobody (both happen on the message thread).
struct StatusNotifierTray::Link
{
    // Needs no lock: after the constructor sets it, it is read and cleared on the message thread
    // alone. The bus thread merely copies the shared_ptr into its posts.
    StatusNotifierTray* tray = nullptr;
};

/** The bus thread and everything it owns. The sd-bus connection is used by that thread only; the
    message thread hands it new texts and the allowed flag under `commandLock` and wakes it. */
class StatusNotifierTray::Connection
{
public:
    // pendingTexts copies the member texts and not t, which has been moved from by then. This
    // relies on texts being declared before pendingTexts.
    Connection (std::shared_ptr<Link> l, std::string name, Pixmap icon, Texts t)
        : link (std::move (l)), serviceName (std::move (name)), pixmap (std::move (icon)), texts (std::move (t)),
          pendingTexts (texts)
    {
        wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The thread starts last, in the body, because run() uses the members at once, including
        // wakeFd and the lock.
        thread = std::thread ([this] { run(); });
    }

    ~Connection()
    {
        // The flag has to be set before the wake-up. The other way round, the thread could consume
        // the wake-up, still see false and go back to sleep.
        stopping = true;
        wake();
        // The descriptor is closed only after the join, as the thread polls it until it ends.
        thread.join();
        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    void setTexts (Texts t)
    {
        {
            const std::scoped_lock lock (commandLock);
            pendingTexts = std::move (t);
            textsPending = true;
        }
        // Woken after the lock is released, so the thread does not run straight into a lock still
        // held here.
        wake();
    }

    // Only the latest value matters. If false and then true arrive before the thread looks,
    // takeCommands() finds no change and the name is kept. MyTray repeats the same value often,
    // which costs no more than a wake-up.
    void setAllowed (bool a)
    {
        {
            const std::scoped_lock lock (commandLock);
            pendingAllowed = a;
        }
        wake();
    }

private:
    std::shared_ptr<Link> link;
    // The name and the picture never change after construction, so they need no lock.
    const std::string serviceName;
    const Pixmap pixmap;

    // The bus thread's own.
    sd_bus* bus = nullptr;
    Texts texts;
    // Number of the current menu layout. It rises with each change of texts and goes out with both
    // LayoutUpdated and GetLayout, so that a host can tell whether its copy is old.
    uint32_t revision = 1;
    // The registration steps in order: allowed permits the name request, nameOwned permits
    // registering, registered and hostRegistered together mean showing. answered becomes true at
    // the first outcome, good or bad, and is not cleared again.
    bool allowed = true, nameOwned = false, registered = false, hostRegistered = false, answered = false;
    // What report() posted last, kept to suppress repeats.
    bool lastShowing = false, lastAnswered = false, reportedOnce = false;

    // Handed over from the message thread.
    std::mutex commandLock;
    // The fields from here to pendingAllowed are touched under commandLock once the thread runs.
    Texts pendingTexts;
    bool textsPending = false;
    bool pendingAllowed = true;

    std::atomic<bool> stopping{false};
    int wakeFd = -1;
    std::thread thread;

    // Called from the message thread after a command has been stored. An eventfd adds up its
    // writes, so several calls before the thread reads it end in a single wake-up.
    void wake()
    {
        if (wakeFd >= 0)
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof one);
        }
    }

    //==============================================================================================
    void run()
    {
        // Without a bus the first look still has an answer, namely no. MyTray then need not wait
        // for its time limit on account of this kind.
        if (!open())
        {
            answered = true;
            report();
            return;
        }

        while (!stopping)
        {
            // Runs on each round, so a command stored before or during the last poll is taken
            // before the thread sleeps again.
            takeCommands();

            // Handles at most one message per call and runs the matching callback on this thread.
            // That is why the callbacks below use the bus thread's fields without a lock.
            const int r = sd_bus_process (bus, nullptr);
            if (r < 0)
            {
                // The bus went away (its daemon ended): nothing shows the item any more.
                std::cerr << "ZEL Audio: the session bus connection ended (" << std::strerror (-r) << ")" << std::endl;
                registered = hostRegistered = false;
                answered = true;
                report();
                break;
            }
            // More may be queued inside sd-bus, where poll() cannot see it. Sleeping is allowed
            // only once sd_bus_process() returns 0.
            if (r > 0)
                continue;

            // sd-bus says which events it needs at the moment, such as POLLOUT while output is
            // waiting, so the set is built anew each time.
            pollfd fds[2] = {{sd_bus_get_fd (bus), (short)sd_bus_get_events (bus), 0}, {wakeFd, POLLIN, 0}};
            ::poll (fds, 2, pollTimeoutMs());
            if ((fds[1].revents & POLLIN) != 0)
            {
                // Reading resets the counter to zero. Left unread, the descriptor would stay
                // readable and poll() would return at once, over and over.
                uint64_t count = 0;
                [[maybe_unused]] const auto read = ::read (wakeFd, &count, sizeof count);
            }
        }

        sd_bus_flush_close_unref (bus);
        bus = nullptr;
    }

    // Turns sd-bus's absolute deadline into the relative milliseconds poll() wants.
    int pollTimeoutMs()
    {
        uint64_t until = 0;
        // No deadline is pending: poll() waits without limit, and bus traffic or the eventfd ends
        // the wait.
        if (sd_bus_get_timeout (bus, &until) < 0 || until == UINT64_MAX)
            return -1;

        timespec now{};
        ::clock_gettime (CLOCK_MONOTONIC, &now);
        // sd-bus gives its deadline in microseconds of CLOCK_MONOTONIC, so the present time is
        // taken from the same clock and in the same unit.
        const uint64_t nowUs = (uint64_t)now.tv_sec * 1000000u + (uint64_t)now.tv_nsec / 1000u;
        // Rounds up, as rounding down would spin with zero waits just before the deadline: 1500 us
        // left gives (1500 + 999) / 1000 = 2 ms. The cap of 60000 keeps the value within an int;
        // waking early does no harm, since the deadline is worked out again.
        return until <= nowUs ? 0 : (int)std::min<uint64_t> ((until - nowUs + 999) / 1000, 60000);
    }

    // Connects, publishes both objects, subscribes to the signals and only then asks for the name.
    // On failure bus is null again, and run() returns without entering its loop.
    bool open()
    {
        if (const int r = sd_bus_open_user (&bus); r < 0)
        {
            std::cerr << "ZEL Audio: no session bus (" << std::strerror (-r) << "); no StatusNotifierItem" << std::endl;
            bus = nullptr;
            return false;
        }

        // arg0 narrows the bus daemon's signal to the watcher's name; otherwise each client that
        // comes or goes on the bus would wake this thread.
        const std::string watcherOwner = std::string ("type='signal',sender='org.freedesktop.DBus',"
                                                      "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                                                      "member='NameOwnerChanged',arg0='") +
                                         watcherName + "'";
        // Matches every signal of the watcher's interface; onHostSignal() picks out the two it
        // needs.
        const std::string hostRegistration = std::string ("type='signal',interface='") + watcherInterface + "'";

        // The null slots tie these registrations to the life of the connection, so closing the bus
        // removes them. The last argument, this, comes back as userdata in the handlers.
        if (sd_bus_add_object_vtable (bus, nullptr, itemPath, itemInterface, itemVtable, this) < 0 ||
            sd_bus_add_object_vtable (bus, nullptr, menuPath, menuInterface, menuVtable, this) < 0 ||
            sd_bus_add_match_async (bus, nullptr, watcherOwner.c_str(), onWatcherOwnerChanged, nullptr, this) < 0 ||
            sd_bus_add_match_async (bus, nullptr, hostRegistration.c_str(), onHostSignal, nullptr, this) < 0)
        {
            std::cerr << "ZEL Audio: cannot publish the StatusNotifierItem" << std::endl;
            sd_bus_flush_close_unref (bus);
            bus = nullptr;
            return false;
        }

        // Asked for after the objects are published, so that anyone who finds the name can also
        // read the item behind it.
        requestName();
        return true;
    }

    void takeCommands()
    {
        // Commands are copied out under the lock and carried out after it, so the message thread
        // never waits for bus calls.
        Texts newTexts;
        bool textsChanged = false, nowAllowed = true;
        {
            const std::scoped_lock lock (commandLock);
            // Takes the flag and clears it in one step: textsPending becomes false, and
            // textsChanged tells whether there was anything new.
            std::swap (textsChanged, textsPending);
            if (textsChanged)
                newTexts = pendingTexts;
            nowAllowed = pendingAllowed;
        }

        if (textsChanged)
        {
            texts = std::move (newTexts);
            // Raised before the signal, so the signal and any GetLayout that follows carry the
            // same number. The first change of language sends revision 2.
            ++revision;
            // Naming the root as the parent tells hosts to fetch the whole menu again. The signals
            // carry no texts themselves; hosts come back and read them.
            sd_bus_emit_signal (bus, menuPath, menuInterface, "LayoutUpdated", "ui", revision, rootItem);
            sd_bus_emit_signal (bus, itemPath, itemInterface, "NewTitle", "");
            sd_bus_emit_signal (bus, itemPath, itemInterface, "NewToolTip", "");
        }

        // Compared with the value in force, so repeated calls with the same value neither request
        // nor release the name.
        if (nowAllowed != allowed)
        {
            allowed = nowAllowed;
            if (allowed)
            {
                // Starts the chain over: the name, then registration, then the question about a
                // host.
                requestName();
            }
            else
            {
                // Without its name the watcher drops the item.
                sd_bus_release_name_async (bus, nullptr, serviceName.c_str(), nullptr, nullptr);
                // Cleared at once without waiting for the release to finish, so the owner soon
                // hears that the icon is gone. hostRegistered may stay true, because registered
                // alone already makes report() say not showing.
                nameOwned = registered = false;
                report();
            }
        }
    }

    //==============================================================================================
    // Registration.

    void requestName()
    {
        // A negative result means the request was never sent and no callback will follow, so the
        // failure has to be reported here.
        if (sd_bus_request_name_async (bus, nullptr, serviceName.c_str(), 0, onNameRequested, this) < 0)
        {
            answered = true;
            report();
        }
    }

    // Reached both when the name has been obtained and when a watcher appears, in either order.
    // The check lets the call through only when there is a name to register.
    void registerItem()
    {
        if (!allowed || !nameOwned)
            return;

        // The watcher gets the bus name as its argument, and the reply arrives in onRegistered().
        if (sd_bus_call_method_async (bus, nullptr, watcherName, watcherPath, watcherInterface,
                                      "RegisterStatusNotifierItem", onRegistered, this, "s", serviceName.c_str()) < 0)
        {
            answered = true;
            report();
        }
    }

    // Registration alone shows nothing: a watcher can run without a host that draws the icons. The
    // reply to this property read decides the matter in onHostProperty().
    void askForHost()
    {
        sd_bus_call_method_async (bus, nullptr, watcherName, watcherPath, "org.freedesktop.DBus.Properties", "Get",
                                  onHostProperty, this, "ss", watcherInterface, "IsStatusNotifierHostRegistered");
    }

    // These callbacks are static because sd-bus is a C library; userdata carries the Connection.
    static int onNameRequested (sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userdata);
        if (const auto* error = sd_bus_message_get_error (reply))
        {
            std::cerr << "ZEL Audio: cannot own " << self.serviceName << " (" << error->message << ")" << std::endl;
            self.answered = true;
            self.report();
            return 0;
        }
        // Permission may have been withdrawn while the request was under way. Taking over allowed
        // keeps such a late reply from counting as ownership, and registerItem() then does
        // nothing.
        self.nameOwned = self.allowed;
        self.registerItem();
        return 0;
    }

    static int onRegistered (sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userdata);
        if (sd_bus_message_get_error (reply) != nullptr)
        {
            // Usually no watcher is running: it is registered with when one starts.
            self.registered = false;
            // No watcher is an answer as well. It lets the owner settle on another kind, while
            // onWatcherOwnerChanged() waits for a watcher to start.
            self.answered = true;
            self.report();
            return 0;
        }
        // As with the name, a reply that arrives after permission was withdrawn must not make the
        // icon count as registered.
        self.registered = self.allowed;
        self.askForHost();
        return 0;
    }

    static int onHostProperty (sd_bus_message* reply, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userdata);
        // An int and not a bool, because sd-bus reads and writes the D-Bus type b as an int.
        int hostThere = 0;
        // The property arrives wrapped in a variant, hence the signature v with b inside. An error
        // reply or an unexpected type counts as no host.
        self.hostRegistered = sd_bus_message_get_error (reply) == nullptr &&
                              sd_bus_message_read (reply, "v", "b", &hostThere) >= 0 && hostThere != 0;
        self.answered = true;
        self.report();
        return 0;
    }

    static int onWatcherOwnerChanged (sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userdata);
        const char *name = nullptr, *oldOwner = nullptr, *newOwner = nullptr;
        if (sd_bus_message_read (signal, "sss", &name, &oldOwner, &newOwner) < 0)
            return 0;

        // A registration belongs to one watcher process, so any change of owner voids it, even
        // when a new watcher takes over directly. The loss is reported before registering again.
        self.registered = self.hostRegistered = false;
        self.report();
        // An empty new owner means the watcher has ended and nobody has taken its name. Otherwise
        // the item registers with the newcomer.
        if (newOwner != nullptr && *newOwner != '\0')
            self.registerItem();
        return 0;
    }

    static int onHostSignal (sd_bus_message* signal, void* userdata, sd_bus_error*)
    {
        auto& self = *static_cast<Connection*> (userdata);
        const char* member = sd_bus_message_get_member (signal);
        // Host signals are ignored until the item is registered; onRegistered() asks for the
        // host's state then anyway.
        if (member == nullptr || !self.registered)
            return 0;

        if (std::strcmp (member, "StatusNotifierHostRegistered") == 0)
        {
            self.hostRegistered = true;
            self.report();
        }
        else if (std::strcmp (member, "StatusNotifierHostUnregistered") == 0)
        {
            // Another host may still be there.
            self.askForHost();
        }
        return 0;
    }

    // Tells the tray on the message thread when what it shows has changed.
    void report()
    {
        // Both are needed: the watcher has accepted the item and a host is there to draw it.
        const bool nowShowing = registered && hostRegistered;
        // reportedOnce lets the first report through even if it equals the initial false values.
        if (reportedOnce && nowShowing == lastShowing && answered == lastAnswered)
            return;

        reportedOnce = true;
        lastShowing = nowShowing;
        lastAnswered = answered;
        // The post captures copies and the shared link, not this, since the Connection may be gone
        // by the time it runs.
        juce::MessageManager::callAsync (
            [l = link, nowShowing, a = answered]
            {
                if (l->tray != nullptr)
                    l->tray->update (nowShowing, a);
            });
    }

    // Runs on the bus thread, whereas the actions belong to the message thread, so the choice is
    // posted. The tray's actions are looked up when the post runs, and a tray that has gone makes
    // it do nothing.
    void choose (int itemId)
    {
        juce::MessageManager::callAsync (
            [l = link, itemId]
            {
                if (l->tray != nullptr)
                    SystemTray::choose (itemId, l->tray->actions);
            });
    }

    //==============================================================================================
    // The item.

    static Connection& of (void* userdata) { return *static_cast<Connection*> (userdata); }

    static int constant (sd_bus_message* reply, const char* value) { return sd_bus_message_append (reply, "s", value); }

    // One getter for several string properties, told apart by the name sd-bus passes in.
    static int getString (sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                          void* userdata, sd_bus_error*)
    {
        auto& self = of (userdata);
        if (std::strcmp (property, "Category") == 0)
            return constant (reply, "ApplicationStatus");
        if (std::strcmp (property, "Id") == 0)
            return constant (reply, "zel-audio");
        if (std::strcmp (property, "Title") == 0)
            return constant (reply, self.texts.title.c_str());
        if (std::strcmp (property, "Status") == 0)
            return constant (reply, "Active");
        // The icon and movie names end here; the picture itself travels through IconPixmap.
        return constant (reply, "");
    }

    // Writes an array of pictures with one entry, or with none for a null or empty p. The array is
    // opened and closed either way, because the property's type demands one even when there is
    // nothing to show.
    static int appendPixmaps (sd_bus_message* reply, const Pixmap* p)
    {
        int r = sd_bus_message_open_container (reply, 'a', "(iiay)");
        if (r >= 0 && p != nullptr && !p->argb.empty())
        {
            r = sd_bus_message_open_container (reply, 'r', "iiay");
            if (r >= 0)
                r = sd_bus_message_append (reply, "ii", p->width, p->height);
            // The size is given in bytes. sd-bus copies the data into the message, so the pixmap
            // is not tied up afterwards.
            if (r >= 0)
                r = sd_bus_message_append_array (reply, 'y', p->argb.data(), p->argb.size());
            if (r >= 0)
                r = sd_bus_message_close_container (reply);
        }
        // The first error is passed on and the remaining steps are skipped; sd-bus then answers
        // the caller with an error.
        return r < 0 ? r : sd_bus_message_close_container (reply);
    }

    static int getIconPixmap (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*)
    {
        return appendPixmaps (reply, &of (userdata).pixmap);
    }

    static int getNoPixmap (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return appendPixmaps (reply, nullptr);
    }

    // The fields have to follow the signature: a string, the list of pictures, the title, a
    // string. A changed order would make the append calls fail.
    static int getToolTip (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                           sd_bus_error*)
    {
        int r = sd_bus_message_open_container (reply, 'r', "sa(iiay)ss");
        if (r >= 0)
            r = sd_bus_message_append (reply, "s", "");
        if (r >= 0)
            r = appendPixmaps (reply, nullptr);
        if (r >= 0)
            r = sd_bus_message_append (reply, "ss", of (userdata).texts.title.c_str(), "");
        return r < 0 ? r : sd_bus_message_close_container (reply);
    }

    static int getWindowId (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "i", 0);
    }

    // False tells hosts that a plain click should call Activate and not just open the menu.
    static int getItemIsMenu (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                              sd_bus_error*)
    {
        return sd_bus_message_append (reply, "b", 0);
    }

    static int getMenu (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "o", menuPath);
    }

    // The main click on the icon does the same as choosing "Show Main Window". The reply goes out
    // without waiting for the window, as choose() only posts.
    static int activate (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        of (userdata).choose (showItem);
        return sd_bus_reply_method_return (call, "");
    }

    // Accepts the call without doing anything, so hosts that send it get a normal reply instead of
    // an unknown-method error.
    static int ignore (sd_bus_message* call, void*, sd_bus_error*) { return sd_bus_reply_method_return (call, ""); }

    // sd-bus keeps a pointer to this table, which therefore has static storage. Zero offsets hand
    // each getter the Connection unchanged. Properties marked CONST may be cached by clients, so
    // Title and ToolTip, which follow the language, must not carry that flag.
    static constexpr sd_bus_vtable itemVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("Category", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("Id", "s", getString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("Title", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("Status", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("WindowId", "i", getWindowId, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("IconName", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("IconPixmap", "a(iiay)", getIconPixmap, 0, 0),
        SD_BUS_PROPERTY ("OverlayIconName", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("OverlayIconPixmap", "a(iiay)", getNoPixmap, 0, 0),
        SD_BUS_PROPERTY ("AttentionIconName", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("AttentionIconPixmap", "a(iiay)", getNoPixmap, 0, 0),
        SD_BUS_PROPERTY ("AttentionMovieName", "s", getString, 0, 0),
        SD_BUS_PROPERTY ("ToolTip", "(sa(iiay)ss)", getToolTip, 0, 0),
        SD_BUS_PROPERTY ("ItemIsMenu", "b", getItemIsMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("Menu", "o", getMenu, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD ("ContextMenu", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("Activate", "ii", "", activate, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("SecondaryActivate", "ii", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("Scroll", "is", "", ignore, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL ("NewTitle", "", 0),
        SD_BUS_SIGNAL ("NewIcon", "", 0),
        SD_BUS_SIGNAL ("NewAttentionIcon", "", 0),
        SD_BUS_SIGNAL ("NewOverlayIcon", "", 0),
        SD_BUS_SIGNAL ("NewToolTip", "", 0),
        SD_BUS_SIGNAL ("NewStatus", "s", 0),
        SD_BUS_VTABLE_END};

    //==============================================================================================
    // The menu: a root (0) with "Show Main Window" and "Exit".

    const std::string& labelOf (int id) const { return id == exitItem ? texts.exit : texts.show; }

    // An empty list of names asks for all properties.
    static bool wanted (const std::vector<std::string>& names, const char* name)
    {
        return names.empty() || std::find (names.begin(), names.end(), name) != names.end();
    }

    // One item's properties, a{sv}.
    int appendProperties (sd_bus_message* m, int id, const std::vector<std::string>& names) const
    {
        int r = sd_bus_message_open_container (m, 'a', "{sv}");
        if (id == rootItem)
        {
            // This property marks the root as having a submenu, so that hosts look at its
            // children.
            if (r >= 0 && wanted (names, "children-display"))
                r = sd_bus_message_append (m, "{sv}", "children-display", "s", "submenu");
        }
        else
        {
            if (r >= 0 && wanted (names, "label"))
                r = sd_bus_message_append (m, "{sv}", "label", "s", labelOf (id).c_str());
            // Both entries can be used at all times, so enabled and visible are fixed; the value
            // is an int, as sd-bus expects for b.
            if (r >= 0 && wanted (names, "enabled"))
                r = sd_bus_message_append (m, "{sv}", "enabled", "b", 1);
            if (r >= 0 && wanted (names, "visible"))
                r = sd_bus_message_append (m, "{sv}", "visible", "b", 1);
        }
        return r < 0 ? r : sd_bus_message_close_container (m);
    }

    // One layout node, (ia{sv}av).
    int appendLayout (sd_bus_message* m, int id, int depth, const std::vector<std::string>& names) const
    {
        // Steps run only while r is not negative. The first failure therefore passes through to
        // the end unchanged, and the half-written message is dropped by replyWith().
        int r = sd_bus_message_open_container (m, 'r', "ia{sv}av");
        if (r >= 0)
            r = sd_bus_message_append (m, "i", id);
        if (r >= 0)
            r = appendProperties (m, id, names);
        if (r >= 0)
            r = sd_bus_message_open_container (m, 'a', "v");
        // Depth 0 gives the node alone, and depth 1 adds its children, which are called with 0. A
        // depth of -1 means no limit: the children get -2, which is not 0 either. The two entries
        // have no children, so the recursion ends there.
        if (id == rootItem && depth != 0)
            for (const int child : menuItems)
            {
                // Each child is wrapped in a variant, because a D-Bus signature cannot describe a
                // type that contains itself.
                if (r >= 0)
                    r = sd_bus_message_open_container (m, 'v', "(ia{sv}av)");
                if (r >= 0)
                    r = appendLayout (m, child, depth - 1, names);
                if (r >= 0)
                    r = sd_bus_message_close_container (m);
            }
        if (r >= 0)
            r = sd_bus_message_close_container (m);
        return r < 0 ? r : sd_bus_message_close_container (m);
    }

    // Reads the list of strings at the message's current position, so the arguments before it have
    // to be read first. The outcome comes back through r.
    static std::vector<std::string> readNames (sd_bus_message* call, int& r)
    {
        std::vector<std::string> names;
        char** strv = nullptr;
        r = sd_bus_message_read_strv (call, &strv);
        if (strv != nullptr)
        {
            for (char** s = strv; *s != nullptr; ++s)
            {
                names.emplace_back (*s);
                // sd_bus_message_read_strv() hands over both the strings and the array, so each is
                // freed once it has been copied.
                std::free (*s);
            }
            std::free (strv);
        }
        return names;
    }

    // Builds the reply, lets fill write the body and sends it if nothing failed. fill returns a
    // negative value to give up; the handler passes that on and sd-bus turns it into an error
    // reply.
    static int replyWith (sd_bus_message* call, const std::function<int (sd_bus_message*)>& fill)
    {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return (call, &reply);
        if (r >= 0)
            r = fill (reply);
        // A null bus means the one the message belongs to.
        if (r >= 0)
            r = sd_bus_send (nullptr, reply, nullptr);
        // Drops this function's reference on every path. After a successful send sd-bus holds its
        // own, and a null reply is accepted.
        sd_bus_message_unref (reply);
        return r;
    }

    static int getLayout (sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        const auto& self = of (userdata);
        int parent = 0, depth = -1;
        int r = sd_bus_message_read (call, "ii", &parent, &depth);
        const auto names = r >= 0 ? readNames (call, r) : std::vector<std::string>();
        if (r < 0)
            return r;
        if (!isMenuItem (parent))
            return sd_bus_error_setf (error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);

        return replyWith (call,
                          [&] (sd_bus_message* reply)
                          {
                              // The revision comes first, as the signature u(ia{sv}av) demands,
                              // followed by a single node that holds the requested part of the
                              // menu.
                              const int a = sd_bus_message_append (reply, "u", self.revision);
                              return a < 0 ? a : self.appendLayout (reply, parent, depth, names);
                          });
    }

    static int getGroupProperties (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const auto& self = of (userdata);
        const void* ids = nullptr;
        size_t size = 0;
        int r = sd_bus_message_read_array (call, 'i', &ids, &size);
        // size counts bytes, so 8 bytes are two ids. The ids are copied because the pointer refers
        // to memory inside the message. If the read failed, the pointer is null and the size 0,
        // which gives an empty list.
        const std::vector<int> wantedIds (static_cast<const int*> (ids),
                                          static_cast<const int*> (ids) + size / sizeof (int));
        const auto names = r >= 0 ? readNames (call, r) : std::vector<std::string>();
        if (r < 0)
            return r;

        return replyWith (call,
                          [&] (sd_bus_message* reply)
                          {
                              int a = sd_bus_message_open_container (reply, 'a', "(ia{sv})");
                              for (const int id : wantedIds)
                                  if (a >= 0 && isMenuItem (id))
                                  {
                                      a = sd_bus_message_open_container (reply, 'r', "ia{sv}");
                                      if (a >= 0)
                                          a = sd_bus_message_append (reply, "i", id);
                                      if (a >= 0)
                                          a = self.appendProperties (reply, id, names);
                                      if (a >= 0)
                                          a = sd_bus_message_close_container (reply);
                                  }
                              return a < 0 ? a : sd_bus_message_close_container (reply);
                          });
    }

    static int getProperty (sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        const auto& self = of (userdata);
        int id = 0;
        const char* name = nullptr;
        if (const int r = sd_bus_message_read (call, "is", &id, &name); r < 0)
            return r;
        if (id == rootItem || !isMenuItem (id))
            return sd_bus_error_setf (error, SD_BUS_ERROR_INVALID_ARGS, "no property %s of item %d", name, id);

        // The types inside the variant match those in appendProperties(), so a host gets the same
        // value whichever call it uses.
        if (std::strcmp (name, "label") == 0)
            return sd_bus_reply_method_return (call, "v", "s", self.labelOf (id).c_str());
        if (std::strcmp (name, "enabled") == 0 || std::strcmp (name, "visible") == 0)
            return sd_bus_reply_method_return (call, "v", "b", 1);
        return sd_bus_error_setf (error, SD_BUS_ERROR_INVALID_ARGS, "no property %s of item %d", name, id);
    }

    // An event on an item; only "clicked" does anything. False for an unknown item.
    bool handleEvent (int id, const char* eventId)
    {
        // False is kept for unknown ids. A known item whose event is ignored, such as hovering,
        // still gives true, and the caller then replies normally.
        if (!isMenuItem (id))
            return false;
        // The root is a container and not a choice, so a click on it does nothing.
        if (id != rootItem && eventId != nullptr && std::strcmp (eventId, "clicked") == 0)
            choose (id);
        return true;
    }

    static int event (sd_bus_message* call, void* userdata, sd_bus_error* error)
    {
        int id = 0;
        const char* eventId = nullptr;
        if (const int r = sd_bus_message_read (call, "is", &id, &eventId); r < 0)
            return r;
        if (!of (userdata).handleEvent (id, eventId))
            return sd_bus_error_setf (error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", id);
        return sd_bus_reply_method_return (call, "");
    }

    static int eventGroup (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        std::vector<int> unknown;
        int r = sd_bus_message_enter_container (call, 'a', "(isvu)");
        // Entering a struct returns 1 for each event and 0 at the end of the array, so the loop
        // normally ends with r at 0 and a negative r means a malformed message.
        while (r >= 0 && (r = sd_bus_message_enter_container (call, 'r', "isvu")) > 0)
        {
            int id = 0;
            const char* eventId = nullptr;
            r = sd_bus_message_read (call, "is", &id, &eventId);
            // The event's data and timestamp are not used but have to be skipped, because a
            // container cannot be left while it has unread content.
            if (r >= 0)
                r = sd_bus_message_skip (call, "vu");
            if (r >= 0)
                r = sd_bus_message_exit_container (call);
            // Events take effect as they are read. One with an unknown id is noted and does not
            // stop those after it.
            if (r >= 0 && !of (userdata).handleEvent (id, eventId))
                unknown.push_back (id);
        }
        if (r < 0)
            return r;

        // The reply lists the ids that were not found, with its size in bytes: two unknown ids
        // make 8. The list is empty when every event had a known item.
        return replyWith (
            call, [&] (sd_bus_message* reply)
            { return sd_bus_message_append_array (reply, 'i', unknown.data(), unknown.size() * sizeof (int)); });
    }

    static int aboutToShow (sd_bus_message* call, void*, sd_bus_error*)
    {
        // The menu never changes when it opens.
        return sd_bus_reply_method_return (call, "b", 0);
    }

    static int aboutToShowGroup (sd_bus_message* call, void*, sd_bus_error*)
    {
        // Each array of ints is given as a count followed by its elements, so the two zeros write
        // two empty arrays: no menu needs an update and no id is reported as unknown.
        return sd_bus_reply_method_return (call, "aiai", 0, 0);
    }

    static int getVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "u", 3u);
    }

    // Serves two properties: TextDirection is answered with "ltr" and Status with "normal".
    static int getMenuString (sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                              sd_bus_error*)
    {
        return constant (reply, std::strcmp (property, "TextDirection") == 0 ? "ltr" : "normal");
    }

    static int getIconThemePath (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                 sd_bus_error*)
    {
        // The count 0 writes an empty array of strings.
        return sd_bus_message_append (reply, "as", 0);
    }

    // Handlers get the Connection as userdata, as with the item's table. Signatures here have to
    // match what the handlers read and append, since sd-bus checks incoming calls against them.
    // takeCommands() emits LayoutUpdated from this interface.
    static constexpr sd_bus_vtable menuVtable[] = {
        SD_BUS_VTABLE_START (0),
        SD_BUS_PROPERTY ("Version", "u", getVersion, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("TextDirection", "s", getMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("Status", "s", getMenuString, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_PROPERTY ("IconThemePath", "as", getIconThemePath, 0, SD_BUS_VTABLE_PROPERTY_CONST),
        SD_BUS_METHOD ("GetLayout", "iias", "u(ia{sv}av)", getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetGroupProperties", "aias", "a(ia{sv})", getGroupProperties, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("GetProperty", "is", "v", getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("Event", "isvu", "", event, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("EventGroup", "a(isvu)", "ai", eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("AboutToShow", "i", "b", aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD ("AboutToShowGroup", "ai", "aiai", aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL ("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
        SD_BUS_SIGNAL ("LayoutUpdated", "ui", 0),
        SD_BUS_SIGNAL ("ItemActivationRequested", "iu", 0),
        SD_BUS_VTABLE_END};
};

//==================================================================================================
StatusNotifierTray::StatusNotifierTray (const juce::Image& icon, const Actions& a)
    : actions (a), link (std::make_shared<Link>())
{
    static std::atomic<int> instances{0};
    // The process id separates programs and the counter separates trays within one program:
    // process 4321 names its first tray org.kde.StatusNotifierItem-4321-1.
    serviceName = "org.kde.StatusNotifierItem-" + juce::String (::getpid()) + "-" + juce::String (++instances);
    // Set before the Connection exists, because its thread may post a report right away.
    link->tray = this;

    // Without a picture no host could show anything: the item is never published.
    if (!icon.isValid())
    {
        // Set without calling presenceChanged, as the owner is still making its kinds. connection
        // stays null, which turns setAllowed() and textsChanged() into no-ops.
        answered = true;
        return;
    }

    // The picture and the texts are copied here on the message thread, so the bus thread never
    // touches JUCE images or the language tables.
    connection = std::make_unique<Connection> (link, serviceName.toStdString(), pixmapOf (icon), currentTexts());
}

StatusNotifierTray::~StatusNotifierTray()
{
    link->tray = nullptr;
    // Joins the bus thread, so no new posts can follow. Those already queued keep the Link alive
    // through their own shared_ptr and find its pointer null.
    connection.reset();
}

void StatusNotifierTray::setAllowed (bool allowed)
{
    if (connection != nullptr)
        connection->setAllowed (allowed);
}

void StatusNotifierTray::textsChanged()
{
    if (connection != nullptr)
        connection->setTexts (currentTexts());
}

// Runs on the message thread, from the posts made by report().
void StatusNotifierTray::update (bool nowShowing, bool nowAnswered)
{
    if (nowShowing == showing && nowAnswered == answered)
        return;

    // Stored before the callback, because MyTray asks the kinds for their state again from within
    // presenceChanged.
    showing = nowShowing;
    answered = nowAnswered;
    if (actions.presenceChanged)
        actions.presenceChanged();
}

} // namespace zel
