// One thread's wait for connections on a listening socket that other threads wait on too: a
// connection wakes one waiting thread, not all of them, while the event wakes every one. Of the
// threads waiting, the one whose waiter joined first is woken.
#pragma once

#include "platform/net/Socket.h"

namespace vexa::platform {

class CAcceptWaiter {
  public:
    // Both must outlive the waiter.
    CAcceptWaiter(SocketHandle listener, const CManualResetEvent& event);
    ~CAcceptWaiter();
    CAcceptWaiter(const CAcceptWaiter&) = delete;
    CAcceptWaiter& operator=(const CAcceptWaiter&) = delete;

    // Waits up to timeoutMs (<0: no limit). kSocket when a connection is there to be accepted
    // (another thread may still take it first); the event wins when both are ready.
    EWaitResult Wait(int timeoutMs);
    // Joins again behind every waiter there is now, so that they are woken before this one.
    void JoinLast();

  private:
    bool AddListener();

    SocketHandle m_listener;
    const CManualResetEvent& m_event;
    int m_poller = -1;  // -1: a plain wait, which wakes every waiting thread
};

}  // namespace vexa::platform
