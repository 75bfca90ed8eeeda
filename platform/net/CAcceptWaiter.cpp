/*
 * Sets up a per-thread epoll poller holding the event's descriptor and the listening socket, the
 * latter with EPOLLEXCLUSIVE, so that Wait can tell a connection from the event with a single
 * wait. If the poller cannot be created or filled, m_poller stays -1 and Wait falls back to
 * WaitSocketOrEvent's poll. JoinLast re-registers the listener to move this waiter to the back of
 * the wake order.
 */
#include "platform/net/CAcceptWaiter.h"

#include <unistd.h>
#ifdef __linux__
#include <sys/epoll.h>
#endif

#include <cerrno>

#include "platform/net/CManualResetEvent.h"

namespace vexa::platform {

CAcceptWaiter::CAcceptWaiter(SocketHandle listener, const CManualResetEvent& event)
    : m_listener(listener), m_event(event) {
#if defined(__linux__) && defined(EPOLLEXCLUSIVE)
    // A poller of this thread's own, in which the listener is exclusive: of all pollers waiting
    // for it, a connection wakes the first one.
    m_poller = epoll_create1(EPOLL_CLOEXEC);
    if (m_poller < 0) return;
    epoll_event onEvent{};
    onEvent.events = EPOLLIN;
    onEvent.data.fd = m_event.Descriptor();
    // The event is added without EPOLLEXCLUSIVE so that signalling it wakes every waiter; if
    // either registration fails, the poller is dropped rather than left half filled.
    if (epoll_ctl(m_poller, EPOLL_CTL_ADD, m_event.Descriptor(), &onEvent) != 0 || !AddListener()) {
        close(m_poller);
        m_poller = -1;
    }
#endif
}

bool CAcceptWaiter::AddListener() {
#if defined(__linux__) && defined(EPOLLEXCLUSIVE)
    epoll_event onListener{};
    onListener.events = EPOLLIN | EPOLLEXCLUSIVE;
    onListener.data.fd = m_listener;
    return epoll_ctl(m_poller, EPOLL_CTL_ADD, m_listener, &onListener) == 0;
#else
    return false;
#endif
}

void CAcceptWaiter::JoinLast() {
#ifdef __linux__
    if (m_poller < 0) return;
    // The system wakes exclusive waiters in the order they were added.
    epoll_ctl(m_poller, EPOLL_CTL_DEL, m_listener, nullptr);
    // Once deleted, the listener is no longer in the poller, so a failed re-add must drop it;
    // otherwise Wait would see only the event.
    if (!AddListener()) {
        close(m_poller);
        m_poller = -1;
    }
#endif
}

CAcceptWaiter::~CAcceptWaiter() {
    if (m_poller >= 0) close(m_poller);
}

EWaitResult CAcceptWaiter::Wait(int timeoutMs) {
#ifdef __linux__
    if (m_poller >= 0) {
        // Only two descriptors are registered, so two entries hold every possible result.
        epoll_event ready[2];
        int n;
        do {
            n = epoll_wait(m_poller, ready, 2, timeoutMs < 0 ? -1 : timeoutMs);
        } while (n < 0 && errno == EINTR);
        if (n < 0) return EWaitResult::kFailed;
        if (n == 0) return EWaitResult::kTimeout;
        // All ready entries are scanned before kSocket is returned; this is how the event wins
        // when both are ready.
        for (int i = 0; i < n; ++i)
            if (ready[i].data.fd == m_event.Descriptor()) return EWaitResult::kEvent;
        return EWaitResult::kSocket;
    }
#endif
    return WaitSocketOrEvent(m_listener, true, false, m_event, timeoutMs, nullptr);
}

}  // namespace vexa::platform
