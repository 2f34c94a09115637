#pragma once
#include "gateway/SmsWorker.h"

// Sends the control requests (login, filter words, password, recharge, bulletin) one at a
// time and waits for each answer.
class TActionThread : public Worker {
public:
    using Worker::Worker;

protected:
    void run() override;

private:
    // An answer that came on an earlier connection (queued before a logout) belongs to no
    // request of this one.
    bool stale(const ThreadMsg &msg) const;
};
