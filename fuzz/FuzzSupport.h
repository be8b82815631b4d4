// What the file-reader fuzz targets share: a failed invariant stops the run where it failed,
// and each process works in a private folder of its own under the temporary folder.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace zelfuzz
{

/** A broken invariant: libFuzzer keeps the input and shows the stack. */
inline void check (bool condition)
{
    if (!condition)
        __builtin_trap();
}

/** A folder of the process's own (0700), emptied for every input and removed at exit. */
inline const std::filesystem::path& scratchFolder()
{
    static const std::filesystem::path folder = []
    {
        std::string name = (std::filesystem::temp_directory_path() / "zel-fuzz-XXXXXX").string();
        check (::mkdtemp (name.data()) != nullptr);
        std::atexit ([] { std::filesystem::remove_all (scratchFolder()); });
        return std::filesystem::path (name);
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
