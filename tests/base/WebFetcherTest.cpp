// Fetching over HTTP from a server the test runs on 127.0.0.1: what counts as fetched, what is
// refused without a request, and that a stalled server never holds a fetch that was stopped.
#include "base/WebFetcher.h"

#include "tests/support/LocalHttpServer.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <future>

namespace
{
using Outcome = zel::WebFetchResult::Outcome;
using Server = zeltest::LocalHttpServer;

juce::MemoryBlock bytesOf (const std::string& s)
{
    return juce::MemoryBlock (s.data(), s.size());
}

Server::Response redirectTo (const std::string& location, int status = 302)
{
    Server::Response r;
    r.status = status;
    r.headers = {{"Location", location}};
    return r;
}

// Without a length the fetcher cannot refuse a large body from the head alone and has to count
// what it reads.
Server::Response body (const std::string& text, bool sendLength = true)
{
    Server::Response r;
    r.body = text;
    r.sendLength = sendLength;
    return r;
}

/** A juce::Thread that runs one fetch, so its exit signal can be sent. */
class FetchThread : public juce::Thread
{
public:
    // Keeps a reference to the fetcher, which therefore has to outlive the thread.
    FetchThread (zel::WebFetcher& f, juce::String a) : juce::Thread ("fetch"), fetcher (f), address (std::move (a)) {}
    // The promise can be fulfilled only once, so each object serves a single run.
    void run() override { done.set_value (fetcher.fetch (address, 1 << 20)); }

    std::promise<zel::WebFetchResult> done;

private:
    zel::WebFetcher& fetcher;
    const juce::String address;
};
} // namespace

TEST (WebFetcher, ReturnsTheBodyOnlyForStatus200WithinTheLimit)
{
    Server server;
    const std::string catalogue = R"({"name":"x","ver":3,"eqs":[]})";
    const std::string large (64 * 1024, 'p');
    server.serve ("/catalogue.json", body (catalogue));
    server.serve ("/large.png", body (large));
    server.serve ("/endless.png", body (large, false)); // no Content-Length: the reading loop counts
    server.serve ("/error",
                  []
                  {
                      // The error carries a body, so the test can show that the text of an error
                      // page is never handed back as content.
                      auto r = body ("<html>server error</html>");
                      r.status = 500;
                      return r;
                  }());

    zel::WebFetcher fetcher;
    const auto fetched = fetcher.fetch (server.url ("/catalogue.json"), 256 * 1024);
    ASSERT_EQ (fetched.outcome, Outcome::fetched) << fetched.reason;
    EXPECT_EQ (fetched.bytes, bytesOf (catalogue));

    // The limit is inclusive: a body of 65536 bytes with a limit of 65536 is fetched, with or
    // without a declared length, while a limit of 1000 makes both too large.
    const struct
    {
        const char* path;
        size_t limit;
        Outcome outcome;
    } cases[] = {
        {"/missing.png", 1 << 20, Outcome::failed},     {"/error", 1 << 20, Outcome::failed},
        {"/large.png", 1000, Outcome::tooLarge},        {"/endless.png", 1000, Outcome::tooLarge},
        {"/large.png", large.size(), Outcome::fetched}, {"/endless.png", large.size(), Outcome::fetched},
    };
    for (const auto& c : cases)
    {
        const auto r = fetcher.fetch (server.url (c.path), c.limit);
        EXPECT_EQ (r.outcome, c.outcome) << c.path << " " << c.limit << ": " << r.reason;
        // Anything but a full success returns no bytes, so a caller never sees a truncated body.
        if (c.outcome == Outcome::fetched)
            EXPECT_EQ (r.bytes, bytesOf (large)) << c.path;
        else
            EXPECT_EQ (r.bytes.getSize(), 0u) << c.path;
    }

    EXPECT_TRUE (fetcher.fetch (server.url ("/missing.png"), 1000).reason.contains ("404"));
}

TEST (WebFetcher, RefusesOtherSchemesWithoutAnyRequest)
{
    // The server is there only to record requests, so that the empty list at the end proves
    // something.
    Server server;
    const auto port = juce::String (server.port());
    zel::WebFetcher fetcher;

    // The ftp address and the one with a space point at the live server, so a request sent by
    // mistake would be recorded.
    const juce::String addresses[] = {
        "file:///etc/passwd",
        "FILE:///etc/passwd",
        "ftp://127.0.0.1:" + port + "/x",
        "javascript:x",
        "/etc/passwd",
        "",
        "http://",
        "http:///etc/passwd",
        "http://127.0.0.1:" + port + "/a b",
    };
    for (const auto& address : addresses)
    {
        const auto r = fetcher.fetch (address, 1 << 20);
        EXPECT_EQ (r.outcome, Outcome::refused) << address;
        EXPECT_TRUE (r.bytes.isEmpty());
    }
    EXPECT_TRUE (server.requests().empty());
}

TEST (WebFetcher, FollowsRedirectsToHttpOnlyAndOnlyThreeOfThem)
{
    Server server;
    server.serve ("/ok", body ("landed"));
    server.serve ("/absolute", redirectTo (server.url ("/ok")));
    server.serve ("/relative", redirectTo ("/ok", 301));
    // Resolved against /dir/sibling, "../ok" leads to /ok.
    server.serve ("/dir/sibling", redirectTo ("../ok", 307));
    server.serve ("/to-file", redirectTo ("file:///etc/passwd"));
    server.serve ("/to-ftp", redirectTo ("ftp://127.0.0.1:" + std::to_string (server.port()) + "/ok"));
    server.serve ("/no-location",
                  []
                  {
                      Server::Response r;
                      r.status = 302;
                      return r;
                  }());
    // Builds the chain hop1, hop2, hop3, hop4, /ok. Starting at hop2 takes three redirects to
    // land, starting at hop1 takes four.
    for (int i = 1; i <= 4; ++i)
        server.serve ("/hop" + std::to_string (i), redirectTo (i == 4 ? "/ok" : "/hop" + std::to_string (i + 1)));

    zel::WebFetcher fetcher;
    const struct
    {
        const char* path;
        Outcome outcome;
        // The requests expected at the server, in order. For the refused targets only the first
        // one appears, so the check comes before any contact. From /hop1 the fourth answer is
        // still received, but its redirect to /ok is not followed.
        std::vector<std::string> requests;
    } cases[] = {
        {"/absolute", Outcome::fetched, {"/absolute", "/ok"}},
        {"/relative", Outcome::fetched, {"/relative", "/ok"}},
        {"/dir/sibling", Outcome::fetched, {"/dir/sibling", "/ok"}},
        {"/to-file", Outcome::refused, {"/to-file"}},
        {"/to-ftp", Outcome::refused, {"/to-ftp"}},
        {"/no-location", Outcome::failed, {"/no-location"}},
        {"/hop2", Outcome::fetched, {"/hop2", "/hop3", "/hop4", "/ok"}},  // three redirects
        {"/hop1", Outcome::failed, {"/hop1", "/hop2", "/hop3", "/hop4"}}, // a fourth one
    };

    for (const auto& c : cases)
    {
        // The server's list grows over all cases, so only the requests after this point belong to
        // the current one.
        const auto before = server.requests().size();
        const auto r = fetcher.fetch (server.url (c.path), 1000);
        EXPECT_EQ (r.outcome, c.outcome) << c.path << ": " << r.reason;
        if (c.outcome == Outcome::fetched)
        {
            EXPECT_EQ (r.bytes, bytesOf ("landed"));
        }
        const auto all = server.requests();
        EXPECT_EQ (std::vector<std::string> (all.begin() + (long)before, all.end()), c.requests) << c.path;
    }
}

TEST (WebFetcher, StopEndsAFetchHeldByAStalledServer)
{
    Server server;
    auto stallInHead = body (std::string (1000, 'x'));
    // stallAfter counts bytes of the body: 0 stalls right after the head, 10 stalls within the
    // 1000 bytes.
    stallInHead.stallAfter = 0; // the head, then nothing
    auto stallInBody = body (std::string (1000, 'x'));
    stallInBody.stallAfter = 10;
    server.serve ("/head", stallInHead);
    server.serve ("/body", stallInBody);

    for (const auto* path : {"/head", "/body"})
    {
        // From another thread through stop().
        {
            zel::WebFetcher fetcher;
            auto done = std::async (std::launch::async, [&] { return fetcher.fetch (server.url (path), 1 << 20); });
            // Stopping before the request has arrived would test a fetch that never began, so the
            // test waits until the server has seen it.
            ASSERT_TRUE (
                zeltest::waitUntil ([&] { return !server.requests().empty() && server.requests().back() == path; }));
            fetcher.stop();
            ASSERT_EQ (done.wait_for (std::chrono::seconds (8)), std::future_status::ready) << path;
            EXPECT_EQ (done.get().outcome, Outcome::stopped) << path;
            // A stop is lasting: a later fetch on the same fetcher ends as stopped too.
            EXPECT_EQ (fetcher.fetch (server.url ("/head"), 10).outcome, Outcome::stopped);
        }

        // By telling the fetching thread to exit.
        {
            // The same path is already in the list from the block above, so here the number of
            // requests has to grow. Looking at the last path would succeed too early.
            const auto seenBefore = server.requests().size();
            zel::WebFetcher fetcher;
            // Declared after the fetcher, so it is destroyed first and its reference stays valid.
            FetchThread thread (fetcher, server.url (path));
            auto done = thread.done.get_future();
            ASSERT_TRUE (thread.startThread());
            ASSERT_TRUE (zeltest::waitUntil ([&] { return server.requests().size() > seenBefore; }));
            thread.signalThreadShouldExit();
            ASSERT_EQ (done.wait_for (std::chrono::seconds (8)), std::future_status::ready) << path;
            EXPECT_EQ (done.get().outcome, Outcome::stopped) << path;
            EXPECT_TRUE (thread.stopThread (5000));
        }
    }
}

TEST (WebFetcher, GivesUpOnAStalledServerAfterTheTimeout)
{
    Server server;
    auto stalled = body (std::string (1000, 'x'));
    stalled.stallAfter = 10;
    server.serve ("/stalled", stalled);

    zel::WebFetchPolicy policy;
    // Shortened to one second so that the fetch gives up well within the 30 seconds allowed below.
    policy.connectTimeoutMs = 1000;
    zel::WebFetcher fetcher (policy);
    auto done = std::async (std::launch::async, [&] { return fetcher.fetch (server.url ("/stalled"), 1 << 20); });
    // Generous: a hang, not a speed, is what this catches.
    ASSERT_EQ (done.wait_for (std::chrono::seconds (30)), std::future_status::ready);
    // Giving up by itself counts as failed. The outcome stopped is kept for a fetch that was told
    // to end.
    EXPECT_EQ (done.get().outcome, Outcome::failed);
}
