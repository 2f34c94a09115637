#pragma once
#include "gateway/SmsWorker.h"

// Sends one submit at a time from the shared queue and hands its answer (or its timeout) to
// the main thread.
class TSendThread : public Worker {
public:
    using Worker::Worker;
    std::atomic<bool> active{false};
    // Guarded by the owner's send-thread list lock.
    QByteArray packet;
    quint32 sequenceNo = 0;
    bool hasResponse = false;

    void release()
    {
        packet.clear();
        sequenceNo = 0;
        hasResponse = false;
    }

protected:
    void run() override;

private:
    // Taking from the queue and holding the packet is one step under both locks, in the
    // same order as a logout takes them.
    bool takePacket(QByteArray &out, quint32 &seq);
    void processSubmitResp(const QByteArray &buffer, quint32 seq);
};
