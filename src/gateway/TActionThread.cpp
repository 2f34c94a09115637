/*
 * Runs the control-request loop. It takes one packet at a time from the owner's action queue,
 * sends it, and waits on the worker's own queue for the answer before taking the next one.
 * processActionResponse handles each answer and sets keep when more answer packets belong to the
 * same request. A time-out, a newer logout generation or an exception ends the wait, so the next
 * packet can be taken. stale drops answers whose connection tag differs from the owner's current
 * connection.
 */
#include "gateway/TActionThread.h"

using namespace Gateway;

void TActionThread::run()
{
    // waiting stays true from sending a request (or accepting an unasked answer that wants more)
    // until its last answer. While it is set, no new packet is taken from the action queue.
    bool waiting = false;
    quint32 cmd = 0;
    // Holds the logout generation at send time, so the response wait ends with LogOut only for a
    // logout that happened after this request went out.
    quint64 seenLogout = 0;
    ThreadMsg msg;
    while (!m_terminated) {
        try {
            if (!waiting) {
                QByteArray packet;
                // With no request queued, the thread waits up to pollMs for an unasked answer. No
                // seenLogout is passed, so a logout does not end this idle wait.
                if (!m_owner.m_actionQueue.TakeFirst(packet)) {
                    // Answers that arrive unasked (the forbidden-word chunks after login) are
                    // handled here too, instead of being taken for the next request's answer.
                    const auto r = m_queue.wait(t().pollMs, *m_events, &msg);
                    if (r == WorkerQueue::AppQuit || (r == WorkerQueue::Message && msg.id == WM_QUIT))
                        break;
                    if (r == WorkerQueue::Message && msg.id == WM_ActionResp && !stale(msg)) {
                        bool keep = false;
                        m_owner.processActionResponse(msg.data, &keep);
                        // An unasked answer that wants further chunks is treated as an open Filter
                        // request. The next chunks then get the response time-out, and a missing
                        // chunk is reported against Filter.
                        if (keep) {
                            waiting = true;
                            cmd = Cmd::Filter;
                            seenLogout = m_events->logoutGeneration;
                        }
                    }
                    continue;
                }
                const auto h = ParseHeader(packet);
                // A packet whose header does not parse is still sent. A time-out is then reported
                // with cmd 0.
                cmd = h ? h->Command_ID : 0;
                seenLogout = m_events->logoutGeneration;
                waiting = true;
                if (cmd == Cmd::Login)
                    m_owner.setStatus(ssLoginning);
                else if (cmd == Cmd::Filter)
                    m_owner.setStatus(ssDeliverFilter);
                m_owner.sendPacket(packet);
            }
            // idle is false, so a nudge does not end this wait. Only an answer, quit, a newer
            // logout or responseWaitMs does.
            const auto r = m_queue.wait(t().responseWaitMs, *m_events, &msg, &seenLogout, false);
            switch (r) {
            case WorkerQueue::AppQuit:
                m_terminated = true;
                break;
            // After a logout the request is abandoned without a time-out report.
            case WorkerQueue::LogOut:
                waiting = false;
                break;
            case WorkerQueue::Message:
                if (msg.id == WM_QUIT) {
                    m_terminated = true;
                } else if (msg.id == WM_ActionResp && !stale(msg)) {
                    bool keep = false;
                    m_owner.processActionResponse(msg.data, &keep);
                    // A kept answer leaves waiting set, so the next pass waits a fresh
                    // responseWaitMs for the following chunk.
                    if (!keep)
                        waiting = false;
                }
                break;
            case WorkerQueue::Timeout:
                qCDebug(lcGateway) << "It Is TimeOut... 错误：TActionThread 操作超时";
                m_owner.notifyAction(cmd, SMS_WAITRESP_TIMEOUT);
                waiting = false;
                break;
            }
        } catch (const std::exception &e) {
            // An exception drops the current request, but the loop keeps running.
            qCDebug(lcGateway) << "有异常 in TActionThread" << e.what();
            waiting = false;
        }
    }
    qCDebug(lcGateway) << "ActionThread MyOnTerminatd Event";
}

bool TActionThread::stale(const ThreadMsg &msg) const
{
    // The connection tag arrived with the answer and is compared with the owner's connection as it
    // is when the answer is handled.
    if (msg.connection == m_owner.m_connection)
        return false;
    qCDebug(lcGateway) << "TActionThread: answer of an earlier connection dropped";
    return true;
}
