#include "State.h"

#include "common/GbkCodec.h"

#include <QDateTime>

namespace Sim {

namespace {
constexpr size_t KeepDelivers = 1000;
constexpr size_t KeepGatewayMessages = 1000;

QString timeText(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}
} // namespace

const char *deliveryName(Delivery state)
{
    static const char *names[] = {"waiting", "pending", "sent", "acked"};
    return names[int(state) & 3];
}

Delivery deliveryFromName(const QString &name)
{
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(deliveryName(Delivery(i))))
            return Delivery(i);
    return Delivery::Waiting;
}

Account *State::account(const QString &login)
{
    auto it = accounts.find(login);
    return it == accounts.end() ? nullptr : &it.value();
}

const Account *State::account(const QString &login) const
{
    auto it = accounts.find(login);
    return it == accounts.end() ? nullptr : &it.value();
}

quint64 State::addDeliver(const QString &login, QByteArray src, QByteArray dest, QByteArray content,
                          const QString &origin, qint64 dueMs)
{
    DeliverRec d;
    d.id = nextDeliverId++;
    d.login = login;
    d.src = std::move(src);
    d.dest = std::move(dest);
    d.content = std::move(content);
    d.origin = origin;
    d.dueMs = dueMs;
    d.reserve = QByteArray(8, '\0');
    const quint64 id = d.id;
    delivers.emplace(id, std::move(d));
    while (delivers.size() > KeepDelivers && delivers.begin()->second.state == Delivery::Acked)
        delivers.erase(delivers.begin());
    return id;
}

void State::addGatewayMessage(GatewayMessage message)
{
    gatewayMessages.push_back(std::move(message));
    while (gatewayMessages.size() > KeepGatewayMessages)
        gatewayMessages.pop_front();
}

void State::finishSubmit(quint64 msgId, int keep)
{
    finished.push_back(msgId);
    while (finished.size() > size_t(std::max(0, keep))) {
        submits.erase(finished.front());
        finished.pop_front();
    }
}

QJsonObject State::accountJson(const Account &a) const
{
    return {{QStringLiteral("customerNo"), a.customerNo},     {QStringLiteral("userName"), a.userName},
            {QStringLiteral("spNumber"), a.spNumber},         {QStringLiteral("balance"), a.balance},
            {QStringLiteral("replyForward"), a.replyForward}, {QStringLiteral("replyText"), a.replyText}};
}

QJsonArray State::submitsJson(const QString &login) const
{
    QJsonArray out;
    for (const auto &[id, rec] : submits) {
        if (!login.isEmpty() && rec.login != login)
            continue;
        QJsonArray dests;
        for (const Dest &d : rec.dests)
            dests.append(QJsonObject{{QStringLiteral("number"), QString::fromLatin1(d.number)},
                                     {QStringLiteral("stat"), QString::fromLatin1(d.stat)},
                                     {QStringLiteral("errorCode"), qint64(d.errorCode)},
                                     {QStringLiteral("report"), QLatin1String(deliveryName(d.state))}});
        out.append(QJsonObject{{QStringLiteral("msgId"), QString::number(rec.msgId)},
                               {QStringLiteral("account"), rec.login},
                               {QStringLiteral("sequence"), qint64(rec.sequence)},
                               {QStringLiteral("content"), rec.content},
                               {QStringLiteral("msgClass"), rec.msgClass},
                               {QStringLiteral("partMarker"), rec.partMarker},
                               {QStringLiteral("scheduleTime"), rec.scheduleTime},
                               {QStringLiteral("validTime"), rec.validTime},
                               {QStringLiteral("reserve"), rec.reserve},
                               {QStringLiteral("submitted"), timeText(rec.submitMs)},
                               {QStringLiteral("reportDue"), timeText(rec.dueMs)},
                               {QStringLiteral("numbers"), dests}});
    }
    return out;
}

QJsonArray State::deliversJson(const QString &login) const
{
    QJsonArray out;
    for (const auto &[id, d] : delivers) {
        if (!login.isEmpty() && d.login != login)
            continue;
        out.append(QJsonObject{{QStringLiteral("id"), qint64(id)},
                               {QStringLiteral("account"), d.login},
                               {QStringLiteral("src"), QString::fromLatin1(d.src)},
                               {QStringLiteral("dest"), Gbk::decode(d.dest)},
                               {QStringLiteral("content"), Gbk::decode(d.content)},
                               {QStringLiteral("origin"), d.origin},
                               {QStringLiteral("due"), timeText(d.dueMs)},
                               {QStringLiteral("state"), QLatin1String(deliveryName(d.state))}});
    }
    return out;
}

QJsonArray State::gatewayMessagesJson(const QString &login) const
{
    QJsonArray out;
    for (const GatewayMessage &m : gatewayMessages)
        if (login.isEmpty() || m.login == login)
            out.append(QJsonObject{{QStringLiteral("time"), timeText(m.timeMs)},
                                   {QStringLiteral("account"), m.login},
                                   {QStringLiteral("kind"), m.kind},
                                   {QStringLiteral("to"), m.to},
                                   {QStringLiteral("content"), m.content}});
    return out;
}

QJsonObject Stats::toJson(qint64 openConnections) const
{
    return {{QStringLiteral("connections"), connections},
            {QStringLiteral("openConnections"), openConnections},
            {QStringLiteral("logins"), logins},
            {QStringLiteral("loginFailures"), loginFailures},
            {QStringLiteral("submitsAccepted"), submitsAccepted},
            {QStringLiteral("submitsRejected"), submitsRejected},
            {QStringLiteral("numbersAccepted"), numbersAccepted},
            {QStringLiteral("reportsSent"), reportsSent},
            {QStringLiteral("reportsAcked"), reportsAcked},
            {QStringLiteral("deliversSent"), deliversSent},
            {QStringLiteral("deliversAcked"), deliversAcked},
            {QStringLiteral("unexpectedAcks"), unexpectedAcks},
            {QStringLiteral("ackTimeouts"), ackTimeouts},
            {QStringLiteral("unknownCommands"), unknownCommands},
            {QStringLiteral("malformedStreams"), malformedStreams},
            {QStringLiteral("enquireLinksAnswered"), enquireLinksAnswered}};
}

} // namespace Sim
