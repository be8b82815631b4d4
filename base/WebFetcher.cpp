/*
 * Downloads one HTTP(S) body into memory, up to a byte limit. fetch() loops over fetchOnce(),
 * which makes a single request and gives back either a final result or, through its last
 * parameter, the next address to try. The stream in progress is shared with stop() through a
 * pointer guarded by a mutex, next to an atomic flag that is set once and not cleared again.
 */
#include "base/WebFetcher.h"

namespace zel
{
namespace
{
using Outcome = WebFetchResult::Outcome;

WebFetchResult result (Outcome outcome, juce::String reason)
{
    WebFetchResult r;
    r.outcome = outcome;
    r.reason = std::move (reason);
    return r;
}

bool isRedirect (int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

/** "scheme://host[:port]" of an absolute address. */
juce::String originOf (const juce::String& address)
{
    const auto hostStart = address.indexOf ("://") + 3;
    const auto pathStart = address.indexOfAnyOf ("/?#", hostStart);
    return pathStart < 0 ? address : address.substring (0, pathStart);
}

/** A Location header against the address that sent it. */
juce::String resolveLocation (const juce::String& base, const juce::String& location)
{
    if (location.startsWith ("//"))
        return base.upToFirstOccurrenceOf ("://", false, false) + ":" + location;
    if (location.startsWithChar ('/'))
        return originOf (base) + location;

    // Anything with a scheme is absolute; the scheme check decides on it.
    const auto colon = location.indexOfChar (':');
    // A slash before the colon fails this test, so "img/a:b" is taken as a relative path.
    if (colon > 0 && location.substring (0, colon).containsOnly (
                         "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-."))
        return location;

    auto directory = base.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    if (directory.length() > originOf (base).length())
        directory = directory.upToLastOccurrenceOf ("/", true, false);
    else
        directory << "/";
    return directory + location;
}
} // namespace

WebFetcher::WebFetcher (WebFetchPolicy p) : policy (p) {}

WebFetcher::~WebFetcher() = default;

bool WebFetcher::isFetchableAddress (const juce::String& address)
{
    const auto lower = address.toLowerCase();
    const int schemeEnd = lower.startsWith ("https://") ? 8 : lower.startsWith ("http://") ? 7 : -1;
    if (schemeEnd < 0)
        return false;

    for (auto p = address.getCharPointer(); !p.isEmpty(); ++p)
        if (*p <= ' ' || *p == 0x7f)
            return false;

    const auto first = address[schemeEnd];
    return first != 0 && first != '/' && first != '?' && first != '#';
}

void WebFetcher::stop()
{
    // Set before the lock is taken: fetchOnce() registers its stream first and looks at the flag
    // afterwards, so one side always notices the other.
    stopping = true;
    // Held during cancel(), so that the fetching thread cannot unregister and destroy the stream
    // meanwhile.
    const std::lock_guard<std::mutex> guard (activeLock);
    if (active != nullptr)
        active->cancel();
}

bool WebFetcher::stopRequested() const
{
    return stopping || juce::Thread::currentThreadShouldExit();
}

WebFetchResult WebFetcher::fetch (const juce::String& address, size_t maxBytes)
{
    // Told to exit while blocked in the transfer: the listener cancels it.
    auto* thread = juce::Thread::getCurrentThread();
    // The callback is stop(), so a thread told to exit leaves this fetcher stopped for later
    // fetches too.
    if (thread != nullptr)
        thread->addListener (this);
    const auto unlisten = [thread, this]
    {
        if (thread != nullptr)
            thread->removeListener (this);
    };

    auto current = address;
    for (int redirects = 0;; ++redirects)
    {
        juce::String next;
        auto r = fetchOnce (current, maxBytes, next);
        // No next address means that r is final, whether good or bad; otherwise r is dropped.
        if (next.isEmpty())
        {
            unlisten();
            return r;
        }
        // With maxRedirects at 3, a fourth request is still made, and only a redirect in its
        // answer fails.
        if (redirects == policy.maxRedirects)
        {
            unlisten();
            return result (Outcome::failed, "more than " + juce::String (policy.maxRedirects) + " redirects");
        }
        current = next;
    }
}

WebFetchResult WebFetcher::fetchOnce (const juce::String& address, size_t maxBytes, juce::String& redirectTo)
{
    if (!isFetchableAddress (address))
        return result (Outcome::refused, "not an http(s) address: " + address.substring (0, 200));

    if (stopRequested())
        return result (Outcome::stopped, "stopped");

    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (policy.connectTimeoutMs);
    stream.withNumRedirectsToFollow (0); // followed here, where each target is checked

    {
        const std::lock_guard<std::mutex> guard (activeLock);
        active = &stream;
    }
    // Declared after the stream and so destroyed before it: on every return the pointer is cleared
    // while the stream still exists.
    struct Inactive
    {
        WebFetcher& f;
        ~Inactive()
        {
            const std::lock_guard<std::mutex> guard (f.activeLock);
            f.active = nullptr;
        }
    } inactive{*this};

    // A stop() between the check above and registering the stream found nothing to cancel.
    if (stopRequested())
        return result (Outcome::stopped, "stopped");

    const bool connected = stream.connect (nullptr);
    // Asked before the connection's result, as a cancelled connect would otherwise be reported as
    // failed.
    if (stopRequested())
        return result (Outcome::stopped, "stopped");
    if (!connected)
        return result (Outcome::failed, "cannot connect to " + address);

    const auto status = stream.getStatusCode();
    if (isRedirect (status))
    {
        const auto location = stream.getResponseHeaders().getValue ("Location", {}).trim();
        if (location.isEmpty())
            return result (Outcome::failed, "redirect without a location from " + address);

        redirectTo = resolveLocation (address, location);
        if (!isFetchableAddress (redirectTo))
        {
            // fetch() would follow an address left in here.
            redirectTo.clear();
            return result (Outcome::refused,
                           "redirected to an address that is not http(s): " + location.substring (0, 200));
        }
        // This result's default outcome is failed, but fetch() ignores it because redirectTo is
        // set.
        return {};
    }

    if (status != 200)
        return result (Outcome::failed, "HTTP status " + juce::String (status) + " from " + address);

    const auto declared = stream.getTotalLength();
    // An unknown length is negative and would turn huge in the cast. The loop below counts the
    // bytes in any case.
    if (declared > 0 && (juce::uint64)declared > maxBytes)
        return result (Outcome::tooLarge, "larger than " + juce::String ((juce::uint64)maxBytes) + " bytes");

    WebFetchResult fetched;
    fetched.outcome = Outcome::fetched;
    juce::HeapBlock<char> chunk (16384);
    while (!stream.isExhausted())
    {
        const auto n = stream.read (chunk.get(), 16384);
        if (stopRequested())
            return result (Outcome::stopped, "stopped");
        if (n < 0)
            break;
        // Checked before appending, so the block never exceeds the limit; a body of exactly
        // maxBytes passes.
        if (fetched.bytes.getSize() + (size_t)n > maxBytes)
            return result (Outcome::tooLarge, "larger than " + juce::String ((juce::uint64)maxBytes) + " bytes");
        fetched.bytes.append (chunk.get(), (size_t)n);
        if (n == 0)
            break;
    }

    // A broken transfer also ends the loop, so the bytes count as fetched only after this.
    if (stream.isError())
        return result (Outcome::failed, "transfer from " + address + " broke off");

    return fetched;
}
} // namespace zel
