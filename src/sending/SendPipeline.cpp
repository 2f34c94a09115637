#include "sending/SendPipeline.h"
#include "common/ProviderConfig.h"
#include "sending/ContentRules.h"
#include "store/dm.h"
#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

SendPipeline::SendPipeline(TDataM &dm, SendSession &session)
    : list(dm), dispatch(dm), queue(dm, list, dispatch), m_dm(dm)
{
    QObject::connect(&dm.sms(), &TSMSSOCKET::submitNotify, &dispatch, &Dispatch::onSubmitNotify);
    auto events = [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); };
    list.processEvents = events;
    dispatch.processEvents = events;
    session.attachSendPipeline(*this);
}

void SendPipeline::offerResume(bool minimized)
{
    // A run of the last session ended with it (its submits went at the logout): the pages
    // come back and nothing looks in progress until the resume question starts a new run.
    if (dispatch.SendingInProgress)
        dispatch.finishRun(false);
    else
        dispatch.clearProgress();
    queue.resumeAtSessionStart(minimized);
}

void SendPipeline::downloadFilterWords()
{
    // The download runs on a worker, so an unreachable web server never stalls the window.
    const QString url = ProviderConfig::load().filterWordsUrl();
    const HttpProxy proxy = m_dm.webProxy;
    QPointer<QObject> guard(&m_context);
    TDataM &dm = m_dm;
    QThreadPool::globalInstance()->start([&dm, url, proxy, guard] {
        const auto d = FetchFilterWords(url, proxy);
        QMetaObject::invokeMethod(
            guard.data(), [&dm, d] { StoreFilterWords(dm, d); }, Qt::QueuedConnection);
    });
}

void SendPipeline::loadFilterWordsFromGateway(const QByteArray &words)
{
    LoadFilterWordsFromGateway(m_dm, words);
}
