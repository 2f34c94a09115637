#pragma once
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <optional>

namespace Sim {

// Switches that make the gateway misbehave on purpose.
struct Faults {
    QHash<quint32, int> delayMs; // request Command_ID -> delay of its answer
    QSet<quint32> drop;          // request Command_IDs whose answers are never sent
    int closeAfterPackets = 0;   // a connection closes on receiving its Nth packet (0: off)
    bool ignoreEnquireLink = false;
    QJsonObject toJson() const;
    // Unknown keys and bad values are refused, so a typo never leaves a test running unfaulted.
    static std::optional<Faults> fromJson(const QJsonObject &o, QString *error);
};

} // namespace Sim
