#pragma once
#include "SimConfig.h"

// The provider simulator as the campaign benchmarks use it: any free gateway port, no web
// server, no keep-alive from the gateway, and one account with room for any campaign.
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
