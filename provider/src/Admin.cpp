// Admin operations: inject a message, set a balance, break the link on purpose; and the
// admin requests that reach them over HTTP.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "WebReplies.h"

#include <QDateTime>
#include <QUrl>

namespace Sim {

using namespace Wire;

bool Simulator::injectDeliver(const QString &login, const QString &src, const QString &content,
                              QString *error, const QString &dest)
{
    const Account *a = m_state.account(login);
    if (!a) {
        *error = QStringLiteral("no account %1").arg(login);
        return false;
    }
    const QByteArray srcBytes = src.toLatin1();
    if (src.isEmpty() || srcBytes.size() > 20 || QString::fromLatin1(srcBytes) != src) {
        *error = QStringLiteral("src must be 1 to 20 ASCII characters");
        return false;
    }
    const auto bytes = Gbk::encode(content);
    if (!bytes || bytes->size() > 160 || bytes->contains('\0')) {
        *error = QStringLiteral("content must be GBK text of at most 160 bytes");
        return false;
    }
    const QByteArray destBytes = Gbk::encodeLossy(dest.isEmpty() ? a->spNumber : dest).left(20);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const quint64 id = m_state.addDeliver(login, srcBytes, destBytes, *bytes, QStringLiteral("admin"), now);
    m_queue.schedule(now, id, true);
    markDirty();
    return true;
}

bool Simulator::setBalance(const QString &login, qint64 balance)
{
    Account *a = m_state.account(login);
    if (!a)
        return false;
    a->balance = balance;
    markDirty();
    return true;
}

int Simulator::closeConnections(const QString &login)
{
    int n = 0;
    for (auto &c : m_connections)
        if (!c->closing && (login.isEmpty() || c->login == login)) {
            closeConnection(c.get());
            ++n;
        }
    return n;
}

int Simulator::sendMalformed(const QString &login, const QString &kind, QString *error)
{
    QByteArray bytes;
    if (kind == u"shortLength") {
        bytes = headerOnly(Resp | Submit, 0, 0);
        writeU32(bytes.data(), 8);
    } else if (kind == u"hugeLength") {
        bytes = headerOnly(Resp | Submit, 0, 0);
        writeU32(bytes.data(), 0x7FFFFFFF);
    } else if (kind == u"unknownCommand") {
        bytes = headerOnly(0x77, 0, 0);
        bytes += QByteArray(8, 'x');
        writeU32(bytes.data(), quint32(bytes.size()));
    } else if (kind == u"emptyDeliver") {
        bytes = headerOnly(Deliver, 0, 0);
    } else {
        *error = QStringLiteral("kind must be shortLength, hugeLength, unknownCommand or emptyDeliver");
        return -1;
    }
    int n = 0;
    for (auto &c : m_connections)
        if (!c->closing && (login.isEmpty() || c->login == login)) {
            write(c.get(), bytes);
            ++n;
        }
    return n;
}

HttpServer::Response Simulator::handleAdmin(const HttpServer::Request &r)
{
    const QString what = r.path.mid(7);
    const QString account = r.query.queryItemValue(QStringLiteral("account"), QUrl::FullyDecoded);
    if (r.method == "GET") {
        if (what == u"accounts")
            return jsonReply(accountsJson());
        if (what == u"submits")
            return jsonReply(submitsJson(account));
        if (what == u"delivers")
            return jsonReply(deliversJson(account));
        if (what == u"messages")
            return jsonReply(gatewayMessagesJson(account));
        if (what == u"stats")
            return jsonReply(statsJson());
        if (what == u"faults")
            return jsonReply(m_faults.toJson());
        if (what == u"update") {
            QJsonObject u = m_config.update.toJson();
            u.insert(QStringLiteral("packageSha256"), updatePackageSha256());
            return jsonReply(u);
        }
        return jsonFailure(QStringLiteral("unknown admin request"), 404);
    }
    if (r.method != "POST")
        return jsonFailure(QStringLiteral("GET or POST"), 405);
    QJsonParseError parseError;
    const QJsonDocument doc = r.body.trimmed().isEmpty() ? QJsonDocument(QJsonObject())
                                                         : QJsonDocument::fromJson(r.body, &parseError);
    if (!doc.isObject())
        return jsonFailure(QStringLiteral("body must be a JSON object"));
    const QJsonObject o = doc.object();
    const QString login = o.value(u"account").toString();
    QString error;
    if (what == u"deliver") {
        if (!injectDeliver(login, o.value(u"src").toString(), o.value(u"content").toString(), &error,
                           o.value(u"dest").toString()))
            return jsonFailure(error);
        return jsonReply(QJsonObject{{QStringLiteral("ok"), true}});
    }
    if (what == u"balance") {
        if (!o.value(u"balance").isDouble() || !setBalance(login, o.value(u"balance").toInteger()))
            return jsonFailure(QStringLiteral("needs an existing account and a numeric balance"));
        return jsonReply(QJsonObject{{QStringLiteral("ok"), true}});
    }
    if (what == u"faults") {
        const auto faults = Faults::fromJson(o, &error);
        if (!faults)
            return jsonFailure(error);
        setFaults(*faults);
        return jsonReply(m_faults.toJson());
    }
    if (what == u"update") {
        if (!setUpdate(o, &error))
            return jsonFailure(error);
        QJsonObject u = m_config.update.toJson();
        u.insert(QStringLiteral("packageSha256"), updatePackageSha256());
        return jsonReply(u);
    }
    if (what == u"close")
        return jsonReply(QJsonObject{{QStringLiteral("closed"), closeConnections(login)}});
    if (what == u"malformed") {
        const int n = sendMalformed(login, o.value(u"kind").toString(), &error);
        if (n < 0)
            return jsonFailure(error);
        return jsonReply(QJsonObject{{QStringLiteral("sent"), n}});
    }
    if (what == u"enquire-link")
        return jsonReply(QJsonObject{{QStringLiteral("sent"), sendEnquireLink(login)}});
    if (what == u"save") {
        if (!saveState(&error))
            return jsonFailure(error, 500);
        return jsonReply(QJsonObject{{QStringLiteral("ok"), true}});
    }
    return jsonFailure(QStringLiteral("unknown admin request"), 404);
}

} // namespace Sim
