#pragma once
// The parts the protocol client's worker threads share; internal to the gateway.
#include "gateway/SMSSOCKET.h"
#include <QThread>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>

enum : quint32 {
    WM_QUIT = 0x0012,
    WM_ActionResp = 0xB43,
    WM_SubmitResp = 0xB44,
    WM_EnquireLinkResp = 0xB45,
    WM_EndSendThread = 0xB47,
    // Our own: a logout took the packet this send thread was waiting for.
    WM_PacketReleased = 0xB48,
};

struct ThreadMsg {
    quint32 id = 0;
    quint32 wParam = 0;
    quint32 lParam = 0;
    QByteArray data;
    quint64 connection = 0; // of a gateway answer: the connection it arrived on
};

// Records handed to the main window in one call at most; the rest follow in the next.
inline constexpr size_t InboundBatchLimit = 500;

inline QString threadIdText()
{
    return QString::number(quintptr(QThread::currentThreadId()));
}

// The two events every worker waits on, and the message queues to wake when they fire.
struct WorkerEvents {
    std::atomic<bool> appQuit{false};
    std::atomic<quint64> logoutGeneration{0};
};

// A received Report or Deliver on its way to the main window.
struct InboundItem {
    QByteArray packet;
    InboundAck ack;
    std::optional<Gateway::TDeliverSM> deliver;
    std::optional<Gateway::TMessage_Report> report;
};

// A worker's own message queue with timed waits.
class WorkerQueue {
public:
    enum Result { AppQuit, LogOut, Message, Timeout };

    void post(ThreadMsg m)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_queue.push_back(std::move(m));
        }
        m_cv.notify_all();
    }
    // Wakes an idle wait early (new work in a shared queue, or an event).
    void nudge()
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_nudged = true;
        }
        m_cv.notify_all();
    }
    void discard()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
    }
    // Waits up to ms. Messages are taken only when out is given; a logout counts only when
    // its generation differs from seenLogout; a nudge ends only an idle wait.
    Result wait(int ms, const WorkerEvents &ev, ThreadMsg *out, const quint64 *seenLogout = nullptr,
                bool idle = true)
    {
        std::unique_lock<std::mutex> l(m_lock);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (ev.appQuit)
                return AppQuit;
            if (seenLogout && ev.logoutGeneration != *seenLogout)
                return LogOut;
            if (out && !m_queue.empty()) {
                *out = std::move(m_queue.front());
                m_queue.pop_front();
                return Message;
            }
            if (idle && m_nudged) {
                m_nudged = false;
                return Timeout;
            }
            if (m_cv.wait_until(l, deadline) == std::cv_status::timeout) {
                if (ev.appQuit)
                    return AppQuit;
                if (out && !m_queue.empty())
                    continue;
                return Timeout;
            }
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<ThreadMsg> m_queue;
    bool m_nudged = false;
};

class Worker {
public:
    explicit Worker(TSMSSOCKET &owner) : m_owner(owner), m_events(owner.m_events) {}
    virtual ~Worker() { join(); }
    void start()
    {
        m_thread = std::thread([this] { run(); });
    }
    void terminate()
    {
        m_terminated = true;
        m_queue.nudge();
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    void post(ThreadMsg m) { m_queue.post(std::move(m)); }
    void nudge() { m_queue.nudge(); }

protected:
    virtual void run() = 0;
    const GatewayTimings &t() const { return m_owner.m_timings; }

    TSMSSOCKET &m_owner;
    std::shared_ptr<WorkerEvents> m_events;
    WorkerQueue m_queue;
    std::atomic<bool> m_terminated{false};
    std::thread m_thread;
};
