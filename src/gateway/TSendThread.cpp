/*
 * Each send thread holds at most one submit at a time in packet, sequenceNo and sent, all guarded
 * by the owner's m_sendThreadsLock. When the slot is empty and sending is allowed, the thread
 * takes the next packet from m_submitQueue, sends it once and waits responseWaitMs on its own
 * queue. The answer itself is handled elsewhere. A message only makes the loop reread the slot,
 * because a logout may have released it. If the time runs out with the same packet still held, the
 * thread frees the slot, switches sending off on the owner and emits submitNotify with
 * SMS_WAITRESP_TIMEOUT.
 */
#include "gateway/TSendThread.h"

using namespace Gateway;

void TSendThread::run()
{
    qCDebug(lcGateway) << "TSendThread Create , ThreadID: " << threadIdText();
    ThreadMsg msg;
    while (!m_terminated) {
        try {
            QByteArray toSend;
            quint32 seq = 0;
            bool alreadySent = false;
            {
                std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
                toSend = packet;
                seq = sequenceNo;
                alreadySent = sent;
            }
            if (toSend.isEmpty()) {
                // When the thread is inactive, sending is off or the queue is empty, it sleeps
                // pollMs. A nudge ends the sleep early.
                if (!(active && m_owner.SendEnabled()) || !takePacket(toSend, seq)) {
                    if (m_queue.wait(t().pollMs, *m_events, nullptr) == WorkerQueue::AppQuit)
                        break;
                    continue;
                }
            }
            // A packet already marked sent, from an earlier pass that a message interrupted, is
            // never resent. Only its answer is waited for again.
            if (!alreadySent) {
                // Messages left from the previous packet are dropped, so they can't cut short this
                // packet's wait.
                m_queue.discard();
                {
                    std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
                    // The flag is set only if the slot still holds this sequence number, so a slot
                    // released in between stays unmarked.
                    if (sequenceNo == seq && !packet.isEmpty())
                        sent = true;
                }
                m_owner.sendPacket(toSend);
            }
            // A message such as WM_PacketReleased ends the wait early. The loop then rereads the
            // slot instead of treating it as an answer.
            const auto r = m_queue.wait(t().responseWaitMs, *m_events, &msg, nullptr, false);
            if (r == WorkerQueue::AppQuit)
                break;
            if (r == WorkerQueue::Timeout) {
                bool stillMine = false;
                {
                    std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
                    // A time-out counts only if the slot still holds the same sequence number. A
                    // released or refilled slot produces no report.
                    stillMine = sequenceNo == seq && !packet.isEmpty();
                    if (stillMine)
                        release();
                }
                if (stillMine) {
                    m_owner.m_sendEnabled = false;
                    TSubmitResp resp{seq, 0};
                    m_owner.deliver([&] { emit m_owner.submitNotify(resp, SMS_WAITRESP_TIMEOUT); });
                    qCDebug(lcGateway).noquote() << threadIdText() + ":FreeRespBuf  By WAIT_TIMEOUT" +
                                                        ";h.Sequence_No=" + QString::number(seq);
                }
                continue;
            }
            switch (msg.id) {
            case WM_EndSendThread: {
                qCDebug(lcGateway) << "rcv msg: WM_EndSendThread";
                std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
                release();
                m_terminated = true;
                break;
            }
            default:
                break; // a released packet, or another message: look again
            }
        } catch (const std::exception &e) {
            qCDebug(lcGateway).noquote()
                << "有异常 in TSendThread ID:=" + threadIdText() + " >: " + QString::fromUtf8(e.what());
        }
    }
    // Whatever the slot still holds is cleared when the thread ends.
    std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
    release();
    qCDebug(lcGateway).noquote() << threadIdText() + ":FreeRespBuf  By MyOnTerminted In TSendThread";
}

bool TSendThread::takePacket(QByteArray &out, quint32 &seq)
{
    return m_owner.m_submitQueue.LockList([&](std::deque<QByteArray> &q) {
        if (q.empty())
            return false;
        std::lock_guard<std::mutex> g(m_owner.m_sendThreadsLock);
        packet = std::move(q.front());
        q.pop_front();
        // The sequence number comes from the header. A packet whose header does not parse is held
        // with 0.
        const auto h = ParseHeader(packet);
        sequenceNo = h ? h->Sequence_No : 0;
        sent = false;
        out = packet;
        seq = sequenceNo;
        return true;
    });
}
