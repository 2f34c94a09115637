#pragma once
#include "SimConfig.h"
#include "Simulator.h"
#include <QJsonObject>
#include <QThread>

// The provider simulator as the campaign benchmarks use it: any free gateway and web port, no
// keep-alive from the gateway, and one account with room for any campaign.
inline Sim::Config campaignSimConfig(int reportDelayMs)
{
    Sim::Config cfg;
    cfg.gatewayPorts = {0};
    cfg.webPort = 0;
    cfg.reportDelayMs = reportDelayMs;
    cfg.enquireLinkIntervalMs = 0;
    cfg.accounts = {Sim::AccountSeed{QStringLiteral("demo"), QStringLiteral("demo123"),
                                     QStringLiteral("10001"), QStringLiteral("bench"), 2000000000,
                                     QStringLiteral("106570010001")}};
    return cfg;
}

// The provider simulator on its own thread, as the real gateway is another process.
struct SimGateway {
    QThread thread;
    Sim::Simulator *sim = nullptr;
    quint16 port = 0, webPort = 0;

    explicit SimGateway(const Sim::Config &cfg)
    {
        thread.start();
        sim = new Sim::Simulator(cfg);
        sim->moveToThread(&thread);
        QMetaObject::invokeMethod(
            sim,
            [&] {
                QString e;
                sim->start(&e);
                port = sim->gatewayPorts().value(0);
                webPort = sim->webPort();
            },
            Qt::BlockingQueuedConnection);
    }
    ~SimGateway()
    {
        QMetaObject::invokeMethod(
            sim, [&] { delete sim; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    qint64 stat(const char *name)
    {
        qint64 v = 0;
        QMetaObject::invokeMethod(
            sim, [&] { v = sim->statsJson().value(QLatin1String(name)).toInteger(); },
            Qt::BlockingQueuedConnection);
        return v;
    }
    void releaseScheduled()
    {
        QMetaObject::invokeMethod(
            sim, [&] { sim->releaseScheduled(); }, Qt::BlockingQueuedConnection);
    }
};
