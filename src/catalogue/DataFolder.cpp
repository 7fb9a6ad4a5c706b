#include "catalogue/DataFolder.h"

#include "catalogue/Logging.h"
#include "catalogue/Utf.h"
#include "files/RegularFile.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <vector>

std::u16string DataFolder;
std::u16string OptionsFile;
std::array<std::u16string, 4> UserBankFile;

namespace {

std::string EnvOrEmpty(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// One line of user-dirs.dirs, as xdg-user-dirs writes it:
//   XDG_DOCUMENTS_DIR="$HOME/Documents"   or   XDG_DOCUMENTS_DIR="/abs/path"
// Anything else on the line makes it count as absent.
std::optional<std::string> ParseDocumentsLine(std::string_view line, const std::string& home) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
    };
    skipBlanks();
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    if (line.substr(i, key.size()) != key) return std::nullopt;
    i += key.size();
    skipBlanks();
    if (i >= line.size() || line[i] != '=') return std::nullopt;
    ++i;
    skipBlanks();
    if (i >= line.size() || line[i] != '"') return std::nullopt;
    ++i;
    std::string path;
    constexpr std::string_view homeVar = "$HOME";
    if (line.substr(i, homeVar.size()) == homeVar) {
        i += homeVar.size();
        if (i < line.size() && line[i] != '/' && line[i] != '"')
            return std::nullopt; // "$HOMEX" is not the home folder
        path = home;
    } else if (i >= line.size() || line[i] != '/') {
        return std::nullopt; // only absolute paths or paths under $HOME are allowed
    }
    bool closed = false;
    for (; i < line.size(); ++i) {
        // No path holds a NUL: the system would cut the name there and save
        // somewhere else.
        if (line[i] == '\0') return std::nullopt;
        if (line[i] == '\\' && i + 1 < line.size()) {
            path += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            path += line[i];
        }
    }
    if (!closed) return std::nullopt;
    return path;
}

} // namespace

std::string HomeFolder() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr)
        return found->pw_dir;
    return "/";
}

std::string DocumentsFolder() {
    const std::string home = HomeFolder();
    std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
    if (config.empty() || config.front() != '/') config = home + "/.config";
    // A file of a few lines; anything that is not a regular file counts as absent.
    const auto bytes = ReadRegularFile(std::filesystem::path(config) / "user-dirs.dirs", 1 << 20);
    std::istringstream dirs(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
    std::optional<std::string> documents;
    std::string line;
    while (std::getline(dirs, line)) {
        // The last valid line wins, as with the desktop's own reader.
        if (auto path = ParseDocumentsLine(line, home)) documents = std::move(path);
    }
    if (documents && !documents->empty()) return *documents;
    return (std::filesystem::path(home) / "Documents").string();
}

void InitDataFolder() {
    const std::filesystem::path folder = std::filesystem::path(DocumentsFolder()) / "Bellwick";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) LogPair(u"cannot create data folder", FromUtf8(error.message()));
    }
    // The path texts keep the folder's bytes as the system gave them: a home
    // folder whose name is not UTF-8 is the very same folder on every start.
    DataFolder = PathFromSystem(folder.native());
    auto join = [](const std::filesystem::path& dir, const char* name) {
        return PathFromSystem((dir / name).native());
    };
    OptionsFile = join(folder, "bwopt.ini");
    UserBankFile = {join(folder, "userbank.ini"), join(folder, "userbank2.ini"),
                    join(folder, "userbank3.ini"), join(folder, "userbank4.ini")};
}
