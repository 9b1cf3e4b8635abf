// A folder of one test's own: made under TMPDIR (default /tmp) with a unique
// name, and removed with all it holds when the test ends, passed or failed.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

class ScratchDir {
public:
    // prefix names what the folder is for ("pw_keys" gives pw_keys.XXXXXX);
    // base, where given, is the folder to make it in instead of TMPDIR.
    explicit ScratchDir(const char* prefix, const char* base = nullptr)
    {
        const char* tmp = base ? base : std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
        if (mkdtemp(dir.data())) path_ = dir;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& path() const { return path_; }
    // A file's path in the folder.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
