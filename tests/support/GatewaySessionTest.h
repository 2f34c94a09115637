#pragma once
#include "FakeGateway.h"
#include "GatewayTestSupport.h"
#include "TempHome.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "store/dm.h"
#include <gtest/gtest.h>
#include <memory>

// A data module in its own home folder, with the scripted prompter, a clock on 2026-12-11 09:00
// and the scripted gateway double to talk to. The data module goes before the double.
class GatewaySessionTest : public ::testing::Test {
protected:
    explicit GatewaySessionTest(const GatewayTimings &timings) : m_timings(timings) {}

    TempHome home;
    FakeGateway gw;
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2026, 12, 11), QTime(9, 0))};
    std::unique_ptr<TDataM> dm;

    void SetUp() override { dm = std::make_unique<TDataM>(prompter, clock, QString(), m_timings); }
    void TearDown() override { dm.reset(); }

private:
    GatewayTimings m_timings;
};
