// A throw-away home folder for tests that touch the data folder: HOME points
// into a fresh temporary folder for the test's lifetime, so nothing ever
// reaches the real home.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// Sets an environment variable, or unsets it for a null value, and on destruction puts back its
// earlier value or its absence; copying is deleted so that the restore runs once.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    // Empty when the variable was unset, so the destructor unsets it instead of setting it to an
    // empty string.
    std::optional<std::string> old_;
};

class TempHome {
public:
    // mkdtemp fills in the XXXXXX in place, so the pattern becomes the name of the created folder;
    // XDG_CONFIG_HOME is unset for the same lifetime.
    TempHome() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "bellwick-home-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
        home_.emplace("HOME", path_.c_str());
        config_.emplace("XDG_CONFIG_HOME", nullptr);
    }
    // The variables are restored before the folder goes, and removal errors are swallowed so that
    // the destructor does not throw.
    ~TempHome() {
        config_.reset();
        home_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<ScopedEnv> home_;
    std::optional<ScopedEnv> config_;
};

// A file that cannot be opened gives an empty vector.
inline std::vector<std::uint8_t> ReadAllBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Replaces any earlier contents of the file.
inline void WriteAllBytes(const std::filesystem::path& file,
                          const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
