// Reply setup: the forward-to number and the automatic reply of an account, and what the
// gateway does with them when a message arrives for it.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "common/GbkCodec.h"

namespace Sim {

using namespace Wire;

void Simulator::onReplySetup(Connection *c, QByteArrayView p)
{
    const quint32 seq = readU32(p.data() + 12);
    const auto req = parseReplySetup(p);
    if (!req) {
        answer(c, ReplySetup, headerOnly(Resp | ReplySetup, Status::BadFormat, seq));
        return;
    }
    Account *a = sessionAccount(c, req->customerNo, ReplySetup, seq);
    if (!a)
        return;
    a->replyForward = Gbk::decode(req->forwardTo).trimmed(); // both empty: off
    a->replyText = Gbk::decode(req->replyText);
    markDirty();
    answer(c, ReplySetup, headerOnly(Resp | ReplySetup, Status::Ok, seq));
}

void Simulator::onDeliverDue(quint64 id, qint64 nowMs)
{
    auto it = m_state.delivers.find(id);
    if (it == m_state.delivers.end())
        return;
    DeliverRec &d = it->second;
    // Once per message, also when it is sent again after a restart.
    const Account *a = d.forwarded ? nullptr : m_state.account(d.login);
    d.forwarded = true;
    if (!a)
        return;
    const QString content = Gbk::decode(d.content);
    QString sender = QString::fromLatin1(d.src);
    if (sender.size() == 13 && sender.startsWith(QLatin1String("86")))
        sender = sender.mid(2);
    if (!a->replyForward.isEmpty())
        m_state.addGatewayMessage({nowMs, a->login, QStringLiteral("forward"), a->replyForward,
                                   sender + QStringLiteral(": ") + content});
    if (!a->replyText.isEmpty())
        m_state.addGatewayMessage({nowMs, a->login, QStringLiteral("autoReply"), sender, a->replyText});
}

} // namespace Sim
