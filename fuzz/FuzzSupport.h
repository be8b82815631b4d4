// What the file-reader fuzz targets share: a failed invariant stops the run where it failed,
// and each process works in a private folder of its own under the temporary folder.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace zelfuzz
{

/** A broken invariant: libFuzzer keeps the input and shows the stack. */
inline void check (bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** A folder of the process's own (0700, in memory when it can be), emptied for every input.
    libFuzzer ends a process without running exit handlers, so each process instead removes
    the folders of processes that have gone (they carry the process id in their names). */
inline const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = []
    {
        // In memory where there is such a folder: the readers sync what they write, and a
        // sync to a disk costs more than everything else an input does.
        std::error_code error;
        const auto base = std::filesystem::is_directory ("/dev/shm", error) && ::access ("/dev/shm", W_OK) == 0
                              ? std::filesystem::path ("/dev/shm")
                              : std::filesystem::temp_directory_path();
        const std::string prefix = "zel-fuzz-";
        for (const auto& entry : std::filesystem::directory_iterator (base, error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind (prefix, 0) != 0)
                continue;
            const auto pid = std::atol (name.c_str() + prefix.size());
            if (pid > 0 && ::kill (pid_t (pid), 0) != 0 && errno == ESRCH && ::getuid() == ::geteuid())
                std::filesystem::remove_all (entry.path(), error);
        }

        const auto folder = base / (prefix + std::to_string (::getpid()));
        std::filesystem::remove_all (folder, error);
        check (::mkdir (folder.c_str(), 0700) == 0);
        return folder;
    }();
    return folder;
}

/** Empties the scratch folder (and makes it again when a run removed it). */
inline void clearScratchFolder()
{
    const auto& folder = scratchFolder();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator (folder, error))
        std::filesystem::remove_all (entry.path(), error);
    std::filesystem::create_directories (folder, error);
}

inline void writeBytes (const std::filesystem::path& file, std::span<const uint8_t> bytes)
{
    std::ofstream out (file, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), std::streamsize (bytes.size()));
    check (out.good());
}

inline std::vector<uint8_t> readBytes (const std::filesystem::path& file)
{
    std::ifstream in (file, std::ios::binary);
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

} // namespace zelfuzz
