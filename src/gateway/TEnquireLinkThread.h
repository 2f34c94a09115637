#pragma once
#include "gateway/SmsWorker.h"

// Keeps the session alive with EnquireLink while logged in.
class TEnquireLinkThread : public Worker {
public:
    using Worker::Worker;
    std::atomic<bool> active{false};

protected:
    void run() override;
};
