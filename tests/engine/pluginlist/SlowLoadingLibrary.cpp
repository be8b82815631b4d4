// A library that takes a while to load and holds no plug-in: a slow plug-in file for the tests
// that stop a scan while it reads one.
#include <chrono>
#include <thread>

__attribute__ ((constructor)) static void loadSlowly()
{
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
}
