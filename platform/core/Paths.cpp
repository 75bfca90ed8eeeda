/*
 * Finds per-user folders and the executable path. The XDG variables are honoured only when they
 * hold absolute paths; otherwise the folder falls back under the home folder, which comes from
 * HOME or the password database. Only the state folder is created.
 */
#include "platform/core/Paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace vexa::platform {

std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

std::string ExecutablePath() {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink adds no terminator and truncates without an error. A result that fills the
        // buffer may be cut, so the buffer doubles (4096, 8192, …) and the read is tried again.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < buf.size())
            return std::string(buf.data(), static_cast<size_t>(n));
        buf.resize(buf.size() * 2);
    }
}

std::string HomeFolder() {
    std::string home = GetEnv("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return "/";
}

namespace {
void MakeFolders(const std::string& path) {
    // Starting at 1 skips the root '/'. For "/a/b", mkdir runs on "/a" and then "/a/b"; any error
    // other than EEXIST stops it silently.
    for (size_t pos = 1; pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            std::string part = path.substr(0, pos);
            if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
}
}  // namespace

namespace {
// base/quinbery, where base is the variable's absolute path, else fallback under the home folder.
std::string ProgramFolderUnder(const char* variable, const char* fallback) {
    std::string base = GetEnv(variable);
    // Trailing slashes are trimmed ("/x/" gives "/x/quinbery"); size > 1 keeps a lone "/".
    if (base.empty() || base[0] != '/') base = HomeFolder() + fallback;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + "/quinbery";
}
}  // namespace

std::string UserDataFolder() {
    return ProgramFolderUnder("XDG_DATA_HOME", "/.local/share");
}

std::string UserCacheFolder() {
    return ProgramFolderUnder("XDG_CACHE_HOME", "/.cache");
}

std::string StateFolder() {
    std::string folder = ProgramFolderUnder("XDG_STATE_HOME", "/.local/state");
    MakeFolders(folder);
    return folder;
}

}  // namespace vexa::platform
