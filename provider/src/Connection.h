#pragma once
#include "DeliveryQueue.h"

#include <QByteArray>
#include <QString>

class QTcpSocket;
class QTimer;

namespace Sim {

// One client connection to the gateway.
struct Connection {
    QTcpSocket *socket = nullptr;
    QByteArray in;
    QString login; // empty until a login succeeds
    quint32 nextSequence = 1;
    int packetsIn = 0;
    InFlight inFlight;
    QTimer *linkTimer = nullptr;
    quint32 linkSequence = 0;
    bool linkAwaited = false;
    int linkMissed = 0;
    bool closing = false;
};

} // namespace Sim
