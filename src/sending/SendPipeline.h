#pragma once
#include "sending/Dispatch.h"
#include "sending/SendList.h"
#include "sending/SendQueue.h"
#include "sending/SendSession.h"
#include <QByteArray>
#include <QObject>

class TDataM;

// The send list, the queue and the dispatch, wired into the session: resume questions at
// session start, forbidden words after login, submit answers and delivery reports.
// The window and the command-line sender both build on it.
class SendPipeline {
public:
    SendPipeline(TDataM &dm, SendSession &session);

    SendList list;
    Dispatch dispatch;
    SendQueue queue;

    // Steps of the session, called by the session control.
    void clearBatchNumbers() { dispatch.BatchNumbers.clear(); }
    void offerResume(bool minimized);
    void downloadFilterWords();
    void loadFilterWordsFromGateway(const QByteArray &words);

private:
    TDataM &m_dm;
    // Results of background work are delivered only while the pipeline exists.
    QObject m_context;
};
