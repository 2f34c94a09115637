// Requests about the account itself: the bulletin, a new password, a prepaid card.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "common/GbkCodec.h"

#include <QRegularExpression>

namespace Sim {

using namespace Wire;

void Simulator::onAffiche(Connection *c, quint32 seq)
{
    if (sessionAccount(c, {}, Affiche, seq))
        answer(c, Affiche, afficheResponse(Gbk::encodeLossy(m_config.bulletin)));
}

void Simulator::onChangePassword(Connection *c, QByteArrayView p)
{
    const quint32 seq = readU32(p.data() + 12);
    const auto req = parseChangePassword(p);
    if (!req) {
        answer(c, ChangePassword, headerOnly(Resp | ChangePassword, Status::BadFormat, seq));
        return;
    }
    Account *a = sessionAccount(c, req->customerNo, ChangePassword, seq);
    if (!a)
        return;
    // Only the hash travels, so only the hash is kept.
    const QByteArray hash = req->passwordHash.toLower();
    static const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
    if (!hex16.match(QString::fromLatin1(hash)).hasMatch()) {
        answer(c, ChangePassword, headerOnly(Resp | ChangePassword, Status::BadFormat, seq));
        return;
    }
    a->passwordHash = hash;
    markDirty();
    answer(c, ChangePassword, headerOnly(Resp | ChangePassword, Status::Ok, seq));
}

void Simulator::onAddPoint(Connection *c, QByteArrayView p)
{
    const quint32 seq = readU32(p.data() + 12);
    const auto req = parseAddPoint(p);
    if (!req) {
        answer(c, AddPoint, headerOnly(Resp | AddPoint, Status::BadFormat, seq));
        return;
    }
    Account *a = sessionAccount(c, req->customerNo, AddPoint, seq);
    if (!a)
        return;
    auto card = m_state.cards.find(Gbk::decode(req->cardNo));
    quint32 status = Status::Ok;
    if (card == m_state.cards.end() || !card->usedBy.isEmpty())
        status = Status::CardNumberInvalid; // a used card is no longer a valid card
    else if (card->password != Gbk::decode(req->cardPassword))
        status = Status::CardPasswordInvalid;
    if (status != Status::Ok) {
        answer(c, AddPoint, headerOnly(Resp | AddPoint, status, seq));
        return;
    }
    card->usedBy = a->login;
    a->balance += card->points;
    markDirty();
    answer(c, AddPoint, addPointResponse(quint32(std::clamp<qint64>(a->balance, 0, 0xFFFFFFFF))));
}

} // namespace Sim
