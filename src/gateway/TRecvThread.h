#pragma once
#include "gateway/SmsWorker.h"

// Parses received reports and messages and hands them to the main thread in batches.
class TRecvThread : public Worker {
public:
    using Worker::Worker;
    TThreadListEx<InboundItem> RecvQueue;

protected:
    void run() override;
};
