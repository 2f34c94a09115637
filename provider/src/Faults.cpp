#include "Faults.h"

#include "GatewayWire.h"

#include <QJsonArray>

namespace Sim {

using namespace Wire;

namespace {
const QHash<QString, quint32> &commandNames()
{
    static const QHash<QString, quint32> names{
        {QStringLiteral("Login"), Login},
        {QStringLiteral("Logout"), Logout},
        {QStringLiteral("Submit"), Submit},
        {QStringLiteral("EnquireLink"), EnquireLink},
        {QStringLiteral("ChangePassword"), ChangePassword},
        {QStringLiteral("Affiche"), Affiche},
        {QStringLiteral("ReplySetup"), ReplySetup},
        {QStringLiteral("AddPoint"), AddPoint},
    };
    return names;
}

QString commandName(quint32 id)
{
    return commandNames().key(id, QString::number(id));
}

std::optional<quint32> commandFromJson(const QJsonValue &v)
{
    if (v.isDouble())
        return quint32(v.toInteger());
    const auto it = commandNames().find(v.toString());
    if (it == commandNames().end())
        return std::nullopt;
    return it.value();
}
} // namespace

QJsonObject Faults::toJson() const
{
    QJsonObject delays;
    for (auto it = delayMs.begin(); it != delayMs.end(); ++it)
        delays.insert(commandName(it.key()), it.value());
    QJsonArray dropped;
    for (quint32 id : drop)
        dropped.append(commandName(id));
    return {{QStringLiteral("delayMs"), delays},
            {QStringLiteral("drop"), dropped},
            {QStringLiteral("closeAfterPackets"), closeAfterPackets},
            {QStringLiteral("ignoreEnquireLink"), ignoreEnquireLink}};
}

std::optional<Faults> Faults::fromJson(const QJsonObject &o, QString *error)
{
    Faults f;
    for (auto it = o.begin(); it != o.end(); ++it) {
        const QString key = it.key();
        if (key == u"delayMs") {
            const QJsonObject delays = it.value().toObject();
            for (auto d = delays.begin(); d != delays.end(); ++d) {
                const auto id = commandFromJson(QJsonValue(d.key()));
                if (!id || !d.value().isDouble()) {
                    *error = QStringLiteral("delayMs: bad entry %1").arg(d.key());
                    return std::nullopt;
                }
                f.delayMs.insert(*id, d.value().toInt());
            }
        } else if (key == u"drop") {
            for (const QJsonValue &v : it.value().toArray()) {
                const auto id = commandFromJson(v);
                if (!id) {
                    *error = QStringLiteral("drop: unknown command %1").arg(v.toString());
                    return std::nullopt;
                }
                f.drop.insert(*id);
            }
        } else if (key == u"closeAfterPackets") {
            f.closeAfterPackets = it.value().toInt();
        } else if (key == u"ignoreEnquireLink") {
            f.ignoreEnquireLink = it.value().toBool();
        } else {
            *error = QStringLiteral("unknown fault %1").arg(key);
            return std::nullopt;
        }
    }
    return f;
}

} // namespace Sim
