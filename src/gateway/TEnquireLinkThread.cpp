/*
 * Sends a keep-alive every keepAliveMs while active is set, then waits up to responseWaitMs for
 * the answer that carries the same counter. Misses are counted, and the third one in a row is
 * logged before the count starts over.
 */
#include "gateway/TEnquireLinkThread.h"

using namespace Gateway;

void TEnquireLinkThread::run()
{
    quint32 counter = 0;
    int missed = 0;
    ThreadMsg msg;
    while (!m_terminated) {
        // out is null, so posted answers stay queued during this sleep. A nudge from terminate
        // ends it early.
        const auto r = m_queue.wait(t().keepAliveMs, *m_events, nullptr);
        if (r == WorkerQueue::AppQuit) {
            qCDebug(lcGateway) << " TEnquireLinkThread Quit by AppQuit_Event; ";
            break;
        }
        if (m_terminated)
            break;
        // While inactive, the miss count is reset, so misses from an earlier session don't count
        // toward three.
        if (!active) {
            missed = 0;
            continue;
        }
        ++counter;
        // Answers left over from earlier rounds are dropped before the new request, so only an
        // answer to this counter can match.
        m_queue.discard();
        m_owner.sendPacket(BuildEnquireLink(counter));
        qCDebug(lcGateway) << "EnquireLink Package Sent!!!";
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(t().responseWaitMs);
        bool answered = false;
        while (!answered) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0)
                break;
            const auto w = m_queue.wait(int(left), *m_events, &msg, nullptr, false);
            if (w == WorkerQueue::AppQuit) {
                m_terminated = true;
                break;
            }
            // A message with another id or counter is skipped, and the wait resumes with whatever
            // time is left before the deadline.
            if (w == WorkerQueue::Message && msg.id == WM_EnquireLinkResp && msg.lParam == counter)
                answered = true;
            else if (w == WorkerQueue::Timeout && !m_events->appQuit && left <= 1)
                break;
        }
        if (answered) {
            missed = 0;
        } else if (++missed == 3) {
            qCDebug(lcGateway) << "TEnquireLinkThread: three keep-alive answers missed";
            missed = 0;
        }
    }
    qCDebug(lcGateway) << "EnquireLinkThread MyOnTerminatd Event";
}
