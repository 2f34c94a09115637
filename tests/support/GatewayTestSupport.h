#pragma once
#include "gateway/SMSSOCKET.h"
#include <algorithm>
#include <vector>

// Worker timings for tests: short polls and an answer wait chosen by the test.
inline GatewayTimings testTimings(int responseWaitMs, int connectTimeoutMs = 3000)
{
    GatewayTimings t;
    t.pollMs = 20;
    t.responseWaitMs = responseWaitMs;
    t.loginDelayMs = 1;
    t.connectTimeoutMs = connectTimeoutMs;
    return t;
}

// Records every notification of the protocol client it is attached to.
struct Recorder {
    std::vector<std::pair<quint32, quint32>> actions;
    std::vector<std::pair<Gateway::TSubmitResp, quint32>> submits;
    std::vector<Gateway::TDeliverSM> delivers;
    std::vector<Gateway::TMessage_Report> reports;
    std::vector<int> statuses;
    QObject context; // the connections end with the recorder
    void attach(TSMSSOCKET &sock)
    {
        QObject::connect(&sock, &TSMSSOCKET::actionNotify, &context,
                         [this](quint32 c, quint32 s) { actions.emplace_back(c, s); });
        QObject::connect(&sock, &TSMSSOCKET::submitNotify, &context,
                         [this](const Gateway::TSubmitResp &r, quint32 s) { submits.emplace_back(r, s); });
        QObject::connect(&sock, &TSMSSOCKET::deliverReceived, &context,
                         [this](const Gateway::TDeliverSM &d) { delivers.push_back(d); });
        QObject::connect(&sock, &TSMSSOCKET::reportReceived, &context,
                         [this](const Gateway::TMessage_Report &r) { reports.push_back(r); });
        QObject::connect(&sock, &TSMSSOCKET::smsStatusChanged, &context,
                         [this](int s) { statuses.push_back(s); });
    }
    void clear()
    {
        actions.clear();
        submits.clear();
        delivers.clear();
        reports.clear();
        statuses.clear();
    }
    bool hasAction(quint32 c, quint32 s) const
    {
        return std::find(actions.begin(), actions.end(), std::make_pair(c, s)) != actions.end();
    }
};
