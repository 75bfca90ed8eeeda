#include "platform/glib/SingleInstance.h"

#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

namespace vexa::platform {

namespace {

// How long a later start tries to reach a first copy that holds the lock but is still setting
// up its listener.
constexpr int kHandOverTries = 20;
constexpr auto kHandOverPause = std::chrono::milliseconds(100);

// The hand-over address: an abstract socket (it vanishes with its process, however that ends)
// named after the user and the lock file, so that each state folder has its own.
socklen_t HandOverAddress(const std::string& lockPath, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string name = "vexa-" + std::to_string(::getuid()) + "-" +
                       std::to_string(std::hash<std::string>{}(lockPath));
    // sun_path[0] stays 0: the abstract namespace.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

bool AskFirstCopy(const std::string& lockPath) {
    sockaddr_un address;
    socklen_t length = HandOverAddress(lockPath, address);
    for (int i = 0; i < kHandOverTries; ++i) {
        int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return false;
        bool reached = ::connect(s, reinterpret_cast<sockaddr*>(&address), length) == 0;
        ::close(s);
        if (reached) return true;
        std::this_thread::sleep_for(kHandOverPause);
    }
    return false;
}

}  // namespace

struct CSingleInstance::SState {
    int lockFd = -1;
    int listenFd = -1;
    guint watch = 0;
    std::function<void()> onAnotherStart;

    ~SState() {
        if (watch != 0) g_source_remove(watch);
        if (listenFd >= 0) ::close(listenFd);
        if (lockFd >= 0) ::close(lockFd);
    }

    static gboolean OnConnection(gint fd, GIOCondition, gpointer data) {
        auto* state = static_cast<SState*>(data);
        // A connection is the whole message; every one pending is taken, then answered once.
        bool any = false;
        for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;) {
            ::close(c);
            any = true;
        }
        if (any && state->onAnotherStart) state->onAnotherStart();
        return G_SOURCE_CONTINUE;
    }
};

CSingleInstance::CSingleInstance() : m_state(std::make_unique<SState>()) {}

CSingleInstance::~CSingleInstance() = default;

CSingleInstance::EClaim CSingleInstance::Claim(const std::string& folder,
                                               std::function<void()> onAnotherStart) {
    std::string lockPath = folder + "/vexa.lock";
    // Close-on-exec: the web engine's processes must not hold the claim after the program ended.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return EClaim::kUnsure;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error != EWOULDBLOCK) return EClaim::kUnsure;
        AskFirstCopy(lockPath);
        return EClaim::kHandedOver;
    }
    m_state->lockFd = fd;
    m_state->onAnotherStart = std::move(onAnotherStart);

    sockaddr_un address;
    socklen_t length = HandOverAddress(lockPath, address);
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::listen(s, 8) == 0) {
        m_state->listenFd = s;
        m_state->watch = g_unix_fd_add(s, G_IO_IN, &SState::OnConnection, m_state.get());
    } else if (s >= 0) {
        // Without the address a later start still gives way; it just cannot raise the window.
        ::close(s);
    }
    return EClaim::kFirst;
}

}  // namespace vexa::platform
