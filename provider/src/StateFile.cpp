// The state file: what a restart of the provider keeps.
#include "State.h"

#include "common/GbkCodec.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace Sim {

QJsonObject State::toJson() const
{
    QJsonArray accountList;
    for (const Account &a : accounts)
        accountList.append(QJsonObject{{QStringLiteral("login"), a.login},
                                       {QStringLiteral("customerNo"), a.customerNo},
                                       {QStringLiteral("userName"), a.userName},
                                       {QStringLiteral("spNumber"), a.spNumber},
                                       {QStringLiteral("passwordHash"), QString::fromLatin1(a.passwordHash)},
                                       {QStringLiteral("balance"), a.balance},
                                       {QStringLiteral("segLenMobile"), a.segLenMobile},
                                       {QStringLiteral("segLenSpare"), a.segLenSpare},
                                       {QStringLiteral("segLenOther"), a.segLenOther},
                                       {QStringLiteral("replyForward"), a.replyForward},
                                       {QStringLiteral("replyText"), a.replyText}});
    QJsonArray cardList;
    for (auto it = cards.begin(); it != cards.end(); ++it)
        cardList.append(QJsonObject{{QStringLiteral("number"), it.key()},
                                    {QStringLiteral("password"), it->password},
                                    {QStringLiteral("points"), it->points},
                                    {QStringLiteral("usedBy"), it->usedBy}});
    QJsonArray submitList;
    for (const auto &[id, rec] : submits) {
        QJsonArray dests;
        for (const Dest &d : rec.dests)
            dests.append(QJsonArray{QString::fromLatin1(d.number), QString::fromLatin1(d.stat),
                                    qint64(d.errorCode), QLatin1String(deliveryName(d.state))});
        submitList.append(QJsonObject{{QStringLiteral("msgId"), QString::number(id)},
                                      {QStringLiteral("login"), rec.login},
                                      {QStringLiteral("sequence"), qint64(rec.sequence)},
                                      {QStringLiteral("content"), rec.content},
                                      {QStringLiteral("msgClass"), rec.msgClass},
                                      {QStringLiteral("partMarker"), rec.partMarker},
                                      {QStringLiteral("scheduleTime"), rec.scheduleTime},
                                      {QStringLiteral("validTime"), rec.validTime},
                                      {QStringLiteral("reserve"), rec.reserve},
                                      {QStringLiteral("submitMs"), rec.submitMs},
                                      {QStringLiteral("dueMs"), rec.dueMs},
                                      {QStringLiteral("dests"), dests}});
    }
    QJsonArray deliverList;
    for (const auto &[id, d] : delivers)
        deliverList.append(QJsonObject{{QStringLiteral("id"), qint64(id)},
                                       {QStringLiteral("login"), d.login},
                                       {QStringLiteral("src"), QString::fromLatin1(d.src)},
                                       {QStringLiteral("dest"), Gbk::decode(d.dest)},
                                       {QStringLiteral("content"), Gbk::decode(d.content)},
                                       {QStringLiteral("origin"), d.origin},
                                       {QStringLiteral("dueMs"), d.dueMs},
                                       {QStringLiteral("forwarded"), d.forwarded},
                                       {QStringLiteral("state"), QLatin1String(deliveryName(d.state))}});
    return {{QStringLiteral("nextMsgId"), QString::number(nextMsgId)},
            {QStringLiteral("nextDeliverId"), qint64(nextDeliverId)},
            {QStringLiteral("nextCustomerNo"), nextCustomerNo},
            {QStringLiteral("accounts"), accountList},
            {QStringLiteral("cards"), cardList},
            {QStringLiteral("submits"), submitList},
            {QStringLiteral("delivers"), deliverList},
            {QStringLiteral("gatewayMessages"), gatewayMessagesJson(QString())}};
}

void State::restore(const QJsonObject &root)
{
    nextMsgId = root.value(u"nextMsgId").toString().toULongLong();
    nextDeliverId = std::max<quint64>(1, quint64(root.value(u"nextDeliverId").toInteger(1)));
    nextCustomerNo = root.value(u"nextCustomerNo").toInteger(nextCustomerNo);
    // Accounts and cards in the state file win over the config; new ones in the config are kept.
    for (const QJsonValue &v : root.value(u"accounts").toArray()) {
        const QJsonObject o = v.toObject();
        Account a;
        a.login = o.value(u"login").toString();
        a.customerNo = o.value(u"customerNo").toString();
        a.userName = o.value(u"userName").toString();
        a.spNumber = o.value(u"spNumber").toString();
        a.passwordHash = o.value(u"passwordHash").toString().toLatin1();
        a.balance = o.value(u"balance").toInteger();
        a.segLenMobile = o.value(u"segLenMobile").toInt(70);
        a.segLenSpare = o.value(u"segLenSpare").toInt(70);
        a.segLenOther = o.value(u"segLenOther").toInt(60);
        a.replyForward = o.value(u"replyForward").toString();
        a.replyText = o.value(u"replyText").toString();
        if (!a.login.isEmpty())
            accounts.insert(a.login, a);
    }
    for (const QJsonValue &v : root.value(u"cards").toArray()) {
        const QJsonObject o = v.toObject();
        cards.insert(o.value(u"number").toString(),
                     Card{o.value(u"password").toString(), o.value(u"points").toInteger(),
                          o.value(u"usedBy").toString()});
    }
    for (const QJsonValue &v : root.value(u"submits").toArray()) {
        const QJsonObject o = v.toObject();
        SubmitRec rec;
        rec.msgId = o.value(u"msgId").toString().toULongLong();
        rec.login = o.value(u"login").toString();
        rec.sequence = quint32(o.value(u"sequence").toInteger());
        rec.content = o.value(u"content").toString();
        rec.msgClass = o.value(u"msgClass").toInt();
        rec.partMarker = o.value(u"partMarker").toString();
        rec.scheduleTime = o.value(u"scheduleTime").toString();
        rec.validTime = o.value(u"validTime").toString();
        rec.reserve = o.value(u"reserve").toString();
        rec.submitMs = o.value(u"submitMs").toInteger();
        rec.dueMs = o.value(u"dueMs").toInteger();
        for (const QJsonValue &dv : o.value(u"dests").toArray()) {
            const QJsonArray a = dv.toArray();
            Dest d{a.at(0).toString().toLatin1(), a.at(1).toString().toLatin1(), quint32(a.at(2).toInteger()),
                   deliveryFromName(a.at(3).toString())};
            if (d.state == Delivery::Sent || d.state == Delivery::Pending)
                d.state = Delivery::Waiting;
            rec.acked += d.state == Delivery::Acked;
            rec.dests.push_back(std::move(d));
        }
        if (rec.acked == int(rec.dests.size()))
            finished.push_back(rec.msgId);
        nextMsgId = std::max(nextMsgId, rec.msgId + 1);
        submits.emplace(rec.msgId, std::move(rec));
    }
    for (const QJsonValue &v : root.value(u"delivers").toArray()) {
        const QJsonObject o = v.toObject();
        DeliverRec d;
        d.id = quint64(o.value(u"id").toInteger());
        d.login = o.value(u"login").toString();
        d.src = o.value(u"src").toString().toLatin1();
        d.dest = Gbk::encodeLossy(o.value(u"dest").toString());
        d.content = Gbk::encodeLossy(o.value(u"content").toString());
        d.origin = o.value(u"origin").toString();
        d.dueMs = o.value(u"dueMs").toInteger();
        d.reserve = QByteArray(8, '\0');
        d.state = deliveryFromName(o.value(u"state").toString());
        d.forwarded = o.value(u"forwarded").toBool();
        if (d.state != Delivery::Acked)
            d.state = Delivery::Waiting;
        nextDeliverId = std::max(nextDeliverId, d.id + 1);
        delivers.emplace(d.id, std::move(d));
    }
    for (const QJsonValue &v : root.value(u"gatewayMessages").toArray()) {
        const QJsonObject o = v.toObject();
        gatewayMessages.push_back(
            {QDateTime::fromString(o.value(u"time").toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))
                 .toMSecsSinceEpoch(),
             o.value(u"account").toString(), o.value(u"kind").toString(), o.value(u"to").toString(),
             o.value(u"content").toString()});
    }
}

bool State::save(const QString &path, QString *error) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        const QString why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        qWarning("velaro-provider: %s", qPrintable(why));
        if (error)
            *error = why;
        return false;
    }
    return true;
}

bool State::load(const QString &path, QString *error)
{
    if (path.isEmpty() || !QFile::exists(path))
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1 is not a state file: %2").arg(path, parseError.errorString());
        return false;
    }
    restore(doc.object());
    return true;
}

} // namespace Sim
