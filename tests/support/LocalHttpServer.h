// A small HTTP/1.1 server on 127.0.0.1 for tests of the program's web fetches: fixed responses
// per path, including ones that stall, redirect or never end. It stops by itself when destroyed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zeltest
{

class LocalHttpServer
{
public:
    struct Response
    {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        bool sendLength = true; // without it the body ends when the connection closes
        /** Sends the head and this many body bytes, then neither sends nor closes until the
            server is destroyed. */
        size_t stallAfter = (size_t)-1;
        /** Sends the body one byte at a time, this far apart (0: all at once). */
        int dripIntervalMs = 0;
        /** After the body, sends filler bytes until this many body bytes went out or the client
            went away: an endless body, for a size limit, without holding it in memory. */
        size_t padTo = 0;
    };

    /** Listens on 127.0.0.1 at a port the system picks. */
    LocalHttpServer();
    ~LocalHttpServer();

    LocalHttpServer (const LocalHttpServer&) = delete;
    LocalHttpServer& operator= (const LocalHttpServer&) = delete;

    /** What a GET of this path answers; an unknown path answers 404. */
    void serve (const std::string& path, Response response);

    /** What a GET of a path not given to serve() answers instead of 404. */
    void serveOtherPaths (Response response);

    int port() const { return listeningPort; }

    /** "http://127.0.0.1:<port><path>" */
    std::string url (const std::string& path) const;

    /** The paths of the requests seen so far, in order. */
    std::vector<std::string> requests() const;

private:
    void acceptLoop();
    void answer (int client);

    int listener = -1;
    int wakePipe[2] = {-1, -1};
    int listeningPort = 0;

    mutable std::mutex lock;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, Response> responses;
    Response otherPaths{404, "no such page", {}, true, (size_t)-1, 0, 0};
    std::vector<std::string> seen;
    std::vector<int> clients;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

} // namespace zeltest
