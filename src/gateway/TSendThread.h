#pragma once
#include "gateway/SmsWorker.h"

// Sends one submit at a time from the shared queue and waits for its answer, which the main
// thread takes; reports the time-out when none comes.
class TSendThread : public Worker {
public:
    using Worker::Worker;
    std::atomic<bool> active{false};
    // Guarded by the owner's send-thread list lock.
    QByteArray packet;
    quint32 sequenceNo = 0;
    bool sent = false; // on the wire already: only its answer is waited for, never a resend

    void release()
    {
        packet.clear();
        sequenceNo = 0;
        sent = false;
    }

protected:
    void run() override;

private:
    // Taking from the queue and holding the packet is one step under both locks, in the
    // same order as a logout takes them.
    bool takePacket(QByteArray &out, quint32 &seq);
};
