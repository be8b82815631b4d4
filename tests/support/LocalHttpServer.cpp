/*
 * One acceptor thread gives each connection its own thread, which reads a request, looks its path
 * up and answers in the way the stored Response asks. The lock guards the response table, the seen
 * paths, the stop flag and the lists of clients and threads, but is not held while sending. The
 * destructor sets the flag, wakes whatever is blocked, joins the threads and closes the
 * descriptors last.
 */
#include "tests/support/LocalHttpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace zeltest
{
namespace
{
bool sendAll (int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size())
    {
        // A send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // went away into an error return; SIGPIPE would by default end the test process.
        const auto n = ::send (fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

const char* reasonFor (int status)
{
    switch (status)
    {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

LocalHttpServer::LocalHttpServer()
{
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof (address);
    if (listener < 0 || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (listener, 16) != 0 ||
        ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length) != 0 ||
        ::pipe2 (wakePipe, O_CLOEXEC) != 0)
        throw std::runtime_error ("LocalHttpServer: cannot listen on 127.0.0.1");

    listeningPort = ntohs (address.sin_port);
    acceptor = std::thread ([this] { acceptLoop(); });
}

LocalHttpServer::~LocalHttpServer()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        // Ends every read and write a connection thread is blocked in.
        for (const int c : clients)
            ::shutdown (c, SHUT_RDWR);
    }
    stopped.notify_all();
    [[maybe_unused]] const auto n = ::write (wakePipe[1], "x", 1);
    // The acceptor is joined first because it alone appends to `connections`; after that the list
    // can be walked without the lock.
    acceptor.join();
    for (auto& t : connections)
        t.join();
    // Sockets stay open until their threads have ended, so a descriptor number cannot be reused
    // while answer() or the shutdown loop above still uses it.
    for (const int c : clients)
        ::close (c);
    ::close (listener);
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
}

void LocalHttpServer::serve (const std::string& path, Response response)
{
    const std::lock_guard<std::mutex> guard (lock);
    responses[path] = std::move (response);
}

void LocalHttpServer::serveOtherPaths (Response response)
{
    const std::lock_guard<std::mutex> guard (lock);
    otherPaths = std::move (response);
}

std::string LocalHttpServer::url (const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string (listeningPort) + path;
}

std::vector<std::string> LocalHttpServer::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return seen;
}

void LocalHttpServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[2] = {{listener, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        if (::poll (fds, 2, -1) < 0)
            continue;
        if (fds[1].revents != 0)
            return;

        const int client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;

        const std::lock_guard<std::mutex> guard (lock);
        // Checked under the lock the destructor sets the flag with: a client is either listed in
        // time to be shut down there, or closed here without a thread.
        if (stopping)
        {
            ::close (client);
            return;
        }
        clients.push_back (client);
        connections.emplace_back ([this, client] { answer (client); });
    }
}

void LocalHttpServer::answer (int client)
{
    std::string request;
    char buffer[4096];
    while (request.find ("\r\n\r\n") == std::string::npos && request.size() < 65536)
    {
        const auto n = ::recv (client, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return;
        request.append (buffer, (size_t)n);
    }

    // "GET /path HTTP/1.1"
    const auto firstSpace = request.find (' ');
    // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4:
    // "/a". A query string stays part of it.
    const auto secondSpace = request.find (' ', firstSpace + 1);
    const auto path = request.substr (firstSpace + 1, secondSpace - firstSpace - 1);

    // The response is copied under the lock and sent without it, so a slow answer does not hold up
    // other connections or serve().
    Response response;
    {
        const std::lock_guard<std::mutex> guard (lock);
        seen.push_back (path);
        if (const auto found = responses.find (path); found != responses.end())
            response = found->second;
        else
            response = otherPaths;
    }

    std::string head = "HTTP/1.1 " + std::to_string (response.status) + " " + reasonFor (response.status) + "\r\n";
    if (response.sendLength)
        head += "Content-Length: " + std::to_string (response.body.size()) + "\r\n";
    for (const auto& [name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    head += "Connection: close\r\n\r\n";

    // The default is the largest size_t, which no body exceeds, so it does not stall. With a 10
    // byte body, 4 sends 4 bytes and holds, while 10 sends everything normally.
    if (response.stallAfter < response.body.size())
    {
        if (sendAll (client, head + response.body.substr (0, response.stallAfter)))
        {
            std::unique_lock<std::mutex> guard (lock);
            stopped.wait (guard, [this] { return stopping; });
        }
        return;
    }

    if (response.dripIntervalMs > 0)
    {
        if (!sendAll (client, head))
            return;
        for (const char c : response.body)
        {
            std::unique_lock<std::mutex> guard (lock);
            // True means the server is stopping; running into the timeout is the normal case and
            // paces the bytes.
            if (stopped.wait_for (guard, std::chrono::milliseconds (response.dripIntervalMs),
                                  [this] { return stopping; }))
                return;
            // Released before sending, since a send can block and the destructor needs the lock to
            // shut the socket down.
            guard.unlock();
            if (!sendAll (client, std::string (1, c)))
                return;
        }
        ::shutdown (client, SHUT_WR);
        return;
    }

    if (!sendAll (client, head + response.body))
        return;

    const std::string filler (65536, 'x');
    // With a 10 byte body and `padTo` 100000, this sends 65536 and then 34454 filler bytes. At 0
    // the loop does not run.
    for (size_t sent = response.body.size(); sent < response.padTo; sent += filler.size())
        if (!sendAll (client, filler.substr (0, std::min (filler.size(), response.padTo - sent))))
            return;

    ::shutdown (client, SHUT_WR);
}

} // namespace zeltest
