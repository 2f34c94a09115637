/*
 * Wakes every pollMs and drains RecvQueue in batches of at most InboundBatchLimit. Each packet is
 * parsed as a Deliver or a Report by its command id, and each batch goes to the owner's
 * deliverInbound through deliver. Draining repeats until the queue is empty.
 */
#include "gateway/TRecvThread.h"

using namespace Gateway;

void TRecvThread::run()
{
    while (!m_terminated) {
        if (m_queue.wait(t().pollMs, *m_events, nullptr) == WorkerQueue::AppQuit)
            break;
        // Whatever has arrived goes to the main window in one call, so its handler can
        // store a whole batch in one transaction.
        for (;;) {
            std::vector<InboundItem> batch;
            InboundItem item;
            while (batch.size() < InboundBatchLimit && RecvQueue.TakeFirst(item)) {
                if (item.ack.commandId == Cmd::Deliver)
                    item.deliver = ParseDeliver(item.packet);
                else
                    item.report = ParseReport(item.packet);
                // A packet that parses as neither still goes into the batch, carrying only its
                // ack.
                if (!item.deliver && !item.report)
                    qCDebug(lcGateway)
                        << "TRecvThread: malformed packet dropped; Command_ID=" << item.ack.commandId
                        << "Sequence_No=" << item.ack.sequenceNo;
                // Only the parsed form is passed on, so the raw bytes are released here.
                item.packet.clear();
                batch.push_back(std::move(item));
                item = InboundItem();
            }
            // On quit, a batch just collected is not delivered.
            if (batch.empty() || m_events->appQuit)
                break;
            m_owner.deliver([&] { m_owner.deliverInbound(batch); });
        }
    }
    // Records still queued when the thread ends are discarded.
    RecvQueue.Clear();
    qCDebug(lcGateway) << "TRecvThread MyOnTerminated Event";
}
