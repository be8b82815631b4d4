// A temporary folder for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <stdlib.h>
#include <string>

namespace tz::test
{

class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tz-test-XXXXXX").string();
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = pattern;
    }

    ~TempFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all (folder, ec);
    }

    const std::filesystem::path& path() const { return folder; }

private:
    std::filesystem::path folder;
};

} // namespace tz::test
