#pragma once
#include "SimConfig.h"
#include "Simulator.h"
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QThread>
#include <random>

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

// Distinct mobile numbers of both carrier classes in a customer list's own (random) order, the
// same ones every run.
inline QStringList customerList(int n)
{
    static const char *const prefixes[] = {
        "130", "131", "132", "133", "134", "135", "136", "137", "138", "139", "147", "150", "151", "152",
        "153", "155", "156", "157", "158", "159", "180", "182", "183", "185", "186", "187", "188", "189"};
    std::mt19937_64 rng(20081205);
    QSet<QString> seen;
    QStringList out;
    out.reserve(n);
    while (out.size() < n) {
        const QString number =
            QLatin1String(prefixes[rng() % std::size(prefixes)]) +
            QStringLiteral("%1").arg(qulonglong(rng() % 100000000), 8, 10, QLatin1Char('0'));
        if (!seen.contains(number)) {
            seen.insert(number);
            out << number;
        }
    }
    return out;
}
