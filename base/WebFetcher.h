// Fetching a document or picture over HTTP(S) on a worker thread (the online equaliser
// catalogue), under one policy for everything the program downloads.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>

namespace zel
{
struct WebFetchPolicy
{
    /** Also how long the transfer may stay below 100 bytes a second before it is given up. */
    int connectTimeoutMs = 10000;
    int maxRedirects = 3;
};

struct WebFetchResult
{
    enum class Outcome
    {
        fetched,
        refused,  // not an http(s) address, or redirected to one that is not
        failed,   // no connection, a status other than 200, too many redirects, a broken transfer
        tooLarge, // more bytes than the caller allowed
        stopped   // stop() or the fetching thread was told to exit
    };

    Outcome outcome = Outcome::failed;
    juce::MemoryBlock bytes; // the body, only when fetched
    juce::String reason;     // what went wrong, for a log line; empty when fetched

    bool ok() const noexcept { return outcome == Outcome::fetched; }
};

/** Fetches with a GET, one address at a time:
    - only http:// and https:// addresses with a host are fetched; anything else (file://, which
      the framework would read itself, ftp://, ...) is refused before any request;
    - redirects are followed here, not by the transfer library, each checked like the first
      address, at most maxRedirects of them;
    - only status 200 counts as fetched; the body of an error page is never returned;
    - the connection timeout applies, and with it the transfer library's low-speed abort;
    - the body is read in chunks and refused once it is larger than the caller's limit;
    - stop() from any thread, or signalThreadShouldExit() on the juce::Thread that is fetching,
      ends a fetch at once, even one waiting on a stalled server. */
class WebFetcher : private juce::Thread::Listener
{
public:
    explicit WebFetcher (WebFetchPolicy policy = {});
    ~WebFetcher() override;

    WebFetcher (const WebFetcher&) = delete;
    WebFetcher& operator= (const WebFetcher&) = delete;

    /** Blocks until the body is read, the fetch fails or it is stopped; call on a worker thread. */
    WebFetchResult fetch (const juce::String& address, size_t maxBytes);

    /** Ends the fetch in progress and makes every later one end as stopped. Any thread. */
    void stop();

    /** True for an http:// or https:// address with a host. */
    static bool isFetchableAddress (const juce::String& address);

private:
    void exitSignalSent() override { stop(); }
    bool stopRequested() const;
    WebFetchResult fetchOnce (const juce::String& address, size_t maxBytes, juce::String& redirectTo);

    const WebFetchPolicy policy;
    std::atomic<bool> stopping{false};
    std::mutex activeLock; // guards `active` between the fetching thread and stop()
    juce::WebInputStream* active = nullptr;
};
} // namespace zel
