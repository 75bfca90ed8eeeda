/*
 * Thin wrappers over POSIX stream sockets. Each blocking call is retried on EINTR, and failures
 * return -1 or kInvalidSocket with errno left for LastSocketError. On Linux, accepted sockets
 * inherit TCP_NODELAY from the listener and files go out through sendfile; elsewhere each socket
 * sets the option itself and file data is copied through a buffer. WaitSocketOrEvent polls the
 * socket together with the event's descriptor.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sendfile.h>
#endif

#include <cerrno>
#include <cstdio>

#include "platform/net/CManualResetEvent.h"

namespace vexa::platform {

int LastSocketError() {
    return errno;
}

bool IsWouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

bool IsOutOfDescriptors(int error) {
    // Buffer and memory shortages count too, so one test covers every way of running out of
    // resources.
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

SocketHandle OpenStreamSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

bool BindIPv4(SocketHandle s, const char* address, int port) {
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton returns 0 for a malformed string without setting errno, so EINVAL is set to give
    // LastSocketError a reason.
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

int BoundPort(SocketHandle s) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    // 0 doubles as the failure value, since no bound socket reports port 0.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

bool ListenSocket(SocketHandle s) {
#ifdef __linux__
    // Every accepted socket takes this over, which spares a call per connection.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
    return listen(s, SOMAXCONN) == 0;
}

bool SetNonBlocking(SocketHandle s) {
    int flags = fcntl(s, F_GETFL, 0);
    return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
}

SocketHandle AcceptSocket(SocketHandle listener, std::string* peerAddress, int* peerPort) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    SocketHandle s;
    do {
        // accept4 makes the new socket non-blocking and close-on-exec in the same call.
        s = accept4(listener, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return kInvalidSocket;
#ifndef __linux__
    // Replies go out as whole as they are given; the last small piece of one must not wait for
    // the peer's acknowledgement of the piece before it. On Linux the socket has that from the
    // listener.
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#endif
    const auto* b = reinterpret_cast<const unsigned char*>(&sa.sin_addr.s_addr);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    if (peerAddress != nullptr) *peerAddress = text;
    if (peerPort != nullptr) *peerPort = ntohs(sa.sin_port);
    return s;
}

void CloseSocket(SocketHandle s) {
    // Negative handles, kInvalidSocket among them, are ignored, so callers may close
    // unconditionally.
    if (s >= 0) close(s);
}

long ReceiveSome(SocketHandle s, char* buffer, std::size_t size) {
    ssize_t n;
    do {
        n = recv(s, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long SendSome(SocketHandle s, const char* data, std::size_t size, bool more) {
    // MSG_NOSIGNAL makes a closed peer fail with EPIPE instead of raising SIGPIPE.
    int flags = MSG_NOSIGNAL;
#ifdef MSG_MORE
    if (more) flags |= MSG_MORE;
#else
    (void)more;
#endif
    ssize_t n;
    do {
        n = send(s, data, size, flags);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long SendTwo(SocketHandle s, const char* first, std::size_t firstSize, const char* second,
             std::size_t secondSize) {
    iovec pieces[2] = {{const_cast<char*>(first), firstSize},
                       {const_cast<char*>(second), secondSize}};
    msghdr message{};
    message.msg_iov = pieces;
    // The count covers both buffers together: with firstSize 100, a result of 150 means all of
    // first and 50 bytes of second went out.
    message.msg_iovlen = 2;
    ssize_t n;
    do {
        n = sendmsg(s, &message, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return static_cast<long>(n);
}

long SendFileSome(SocketHandle s, std::FILE* file, std::uint64_t offset, std::size_t size) {
    int fd = fileno(file);
#ifdef __linux__
    // sendfile has no MSG_NOSIGNAL: a peer that went away would raise SIGPIPE, which ends the
    // whole program. The signal is held back for this thread and taken off it again.
    sigset_t brokenPipe;
    sigset_t previous;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    // at is a local copy, so progress is reported only through n; the caller advances offset by
    // the count returned.
    off_t at = static_cast<off_t>(offset);
    ssize_t n;
    do {
        n = sendfile(s, fd, &at, size);
    } while (n < 0 && errno == EINTR);
    // errno is saved because the signal calls below may overwrite it before the return.
    int error = errno;
    // Raised even when part of the file went out before the peer's reset came.
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
        timespec now = {0, 0};
        // A zero timeout makes sigtimedwait take the pending SIGPIPE without blocking; taking it
        // before the old mask returns keeps it from being delivered.
        while (sigtimedwait(&brokenPipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return static_cast<long>(n);
#else
    // Each call sends at most 64 KiB, whatever size asks for.
    char buffer[65536];
    ssize_t got;
    do {
        got = pread(fd, buffer, size < sizeof buffer ? size : sizeof buffer,
                    static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    // 0 at the file's end and -1 on a read failure are passed through unchanged.
    if (got <= 0) return static_cast<long>(got);
    // What the socket does not take now is read again on the next call.
    return SendSome(s, buffer, static_cast<std::size_t>(got));
#endif
}

EWaitResult WaitSocketOrEvent(SocketHandle s, bool wantRead, bool wantWrite,
                              const CManualResetEvent& event, int timeoutMs, SSocketEvents* out) {
    pollfd fds[2];
    // The event sits at index 0 and is tested first, which is what makes it win.
    fds[0] = pollfd{event.Descriptor(), POLLIN, 0};
    short interest = 0;
    if (wantRead) interest |= POLLIN;
    if (wantWrite) interest |= POLLOUT;
    // Even with interest 0, poll still reports hang-up and error, so closed can be set.
    fds[1] = pollfd{s, interest, 0};
    int r;
    do {
        r = poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return EWaitResult::kFailed;
    if (r == 0) return EWaitResult::kTimeout;
    // When the event fires, out is left untouched.
    if (fds[0].revents != 0) return EWaitResult::kEvent;
    if (out != nullptr) {
        out->readable = (fds[1].revents & POLLIN) != 0;
        out->writable = (fds[1].revents & POLLOUT) != 0;
        out->closed = (fds[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }
    return EWaitResult::kSocket;
}

}  // namespace vexa::platform
