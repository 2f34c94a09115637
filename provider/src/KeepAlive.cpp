// EnquireLink both ways: the client's is answered at once; the gateway sends its own and gives
// up on a connection that leaves too many of them unanswered.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"

namespace Sim {

using namespace Wire;

void Simulator::onEnquireLink(Connection *c, quint32 seq)
{
    if (m_faults.ignoreEnquireLink)
        return;
    ++m_stats.enquireLinksAnswered;
    answer(c, EnquireLink, headerOnly(Resp | EnquireLink, Status::Ok, seq));
}

void Simulator::onEnquireLinkResponse(Connection *c, quint32 seq)
{
    if (c->linkAwaited && seq == c->linkSequence) {
        c->linkAwaited = false;
        c->linkMissed = 0;
    } else {
        ++m_stats.unexpectedAcks;
    }
}

void Simulator::onLinkTimer(Connection *c)
{
    if (c->closing)
        return;
    if (c->linkAwaited && ++c->linkMissed >= m_config.enquireLinkMaxMissed) {
        closeConnection(c); // the peer is gone as far as the gateway can tell
        return;
    }
    sendLinkCheck(c);
}

void Simulator::sendLinkCheck(Connection *c)
{
    c->linkSequence = c->nextSequence++;
    c->linkAwaited = true;
    write(c, headerOnly(EnquireLink, Status::Ok, c->linkSequence));
}

int Simulator::sendEnquireLink(const QString &login)
{
    int n = 0;
    for (auto &c : m_connections)
        if (!c->closing && (login.isEmpty() || c->login == login)) {
            sendLinkCheck(c.get());
            ++n;
        }
    return n;
}

} // namespace Sim
