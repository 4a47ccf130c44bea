// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the object goes.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tavril {

// The constructor makes the folder and keeps its path, and the destructor deletes whatever stands
// at that path, so one object owns one folder and copying is ruled out.
struct ScratchDir {
    std::filesystem::path path;

    explicit ScratchDir(const std::string& prefix = "tavril-pack")
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
        // mkdtemp writes the chosen name over the six X's in place, so pattern names the folder
        // only once this succeeds.
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("cannot create a temporary folder in " + pattern.substr(0, pattern.rfind('/')));
        path = pattern;
    }
    ~ScratchDir()
    {
        // The error_code overload reports failure without throwing, as an exception leaving a
        // destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace tavril
