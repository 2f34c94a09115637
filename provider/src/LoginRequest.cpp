// Login and Logout: who the connection's session belongs to.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "common/GbkCodec.h"

namespace Sim {

using namespace Wire;

void Simulator::onLogin(Connection *c, QByteArrayView p, quint32 seq)
{
    auto fail = [&](quint32 status) {
        ++m_stats.loginFailures;
        answer(c, Login, headerOnly(Resp | Login, status, seq));
    };
    const auto req = parseLogin(p);
    if (!req)
        return fail(Status::BadFormat);
    const QByteArray name = req->loginName.trimmed();
    Account *a = m_state.account(Gbk::decode(name));
    if (!a)
        return fail(Status::UnknownAccount);
    if (req->authenticator != authenticator(name, a->passwordHash))
        return fail(Status::WrongPassword);

    // A second Login on the same connection starts a new session.
    m_queue.requeue(c);
    c->login = a->login;
    ++m_stats.logins;
    const QString login = a->login;
    answer(c, Login,
           loginResponse(Gbk::encodeLossy(a->customerNo), Gbk::encodeLossy(a->userName), a->balance,
                         quint8(a->segLenMobile), quint8(a->segLenSpare), quint8(a->segLenOther)));
    if (m_config.sendFilterAfterLogin)
        sendFilterWords(c);
    m_queue.flush(login); // what waited for the account
}

void Simulator::sendFilterWords(Connection *c)
{
    const QByteArray list = Gbk::encodeLossy(m_config.forbiddenWords.join(QLatin1Char('\t')));
    const qsizetype size = m_config.filterChunkBytes;
    const quint32 count = quint32(std::max<qsizetype>(1, (list.size() + size - 1) / size));
    QByteArray out;
    for (quint32 i = 0; i < count; ++i)
        out += filterResponse(i + 1, count, list.mid(qsizetype(i) * size, size));
    write(c, out);
}

void Simulator::onLogout(Connection *c, quint32 seq)
{
    answer(c, Logout, headerOnly(Resp | Logout, Status::Ok, seq));
    const QString login = c->login;
    closeConnection(c);
    if (!login.isEmpty())
        m_queue.flush(login);
}

} // namespace Sim
