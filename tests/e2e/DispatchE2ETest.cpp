/*
 * Runs the dispatch end to end against the gateway simulator. It queues 400 numbers in the send
 * cache and submits them in one run, which moves them to history and empties the cache. It then
 * waits for the status reports to be stored and checks that the one number matched by the fail
 * rule is recorded as failed. Last, a message injected on the simulator's side reaches the
 * client's deliverReceived signal.
 */
#include "SimulatorE2E.h"
#include <QSqlQuery>

using namespace E2E;

TEST(DispatchE2E, QueuedNumbersGoOutWithReportsAndReceivedMessagesArrive)
{
    Sim::Config cfg = config(0);
    // Only i = 0 of the numbers built below, 13900000000, matches this rule, so one of the 400
    // reports fails and 399 succeed.
    cfg.failRules = {Sim::FailRule{QRegularExpression("^13900000000$"), "UNDELIV", 6}};
    Provider provider(cfg);
    Client c(provider.port());
    Dispatch dispatch(*c.dm);
    // The protocol client's results go to the dispatch as the main window wires them.
    QObject::connect(&c.dm->sms(), &TSMSSOCKET::submitNotify, &dispatch, &Dispatch::onSubmitNotify);
    QObject::connect(&c.dm->sms(), &TSMSSOCKET::reportReceived, &dispatch, &Dispatch::onReport);
    std::vector<Gateway::TDeliverSM> delivers;
    QObject::connect(&c.dm->sms(), &TSMSSOCKET::deliverReceived, &dispatch,
                     [&delivers](const Gateway::TDeliverSM &d) { delivers.push_back(d); });
    c.login();
    ASSERT_TRUE(waitUntil([&] { return c.dm->sms().isLoggedIn() && c.ctl->SMSConnected(); }, 10000));
    c.dm->sms().setSendEnabled(true);

    auto &db = c.dm->db();
    db.ExecSql("insert into 要发内容表(内容) values('您好，测试')");
    db.inTransaction([&] {
        for (int i = 0; i < 400; ++i)
            db.ExecSql(QString("insert into 要发缓存表(发送端,号码,姓名,组别,内容,字数,等级,分割条数,类型) "
                               "values(%2,'139%1','','',1,5,0,0,'普通')")
                           .arg(i, 8, 10, QChar('0'))
                           .arg(db.clientId()));
    });
    dispatch.startRun();
    ASSERT_TRUE(waitUntil([&] { return !dispatch.SendingInProgress; }, 20000));
    EXPECT_EQ(c.prompter.texts().filter("本次成功提交400条信息").size(), 1);
    EXPECT_EQ(db.scalar("select count(*) from 历史表").toInt(), 400);
    EXPECT_EQ(db.scalar("select count(*) from 要发缓存表").toInt(), 0);
    ASSERT_TRUE(waitUntil([&] { return db.scalar("select count(*) from 状态报告表").toInt() == 400; }, 20000));
    EXPECT_EQ(db.scalar("select 状态||'/'||报告 from 历史表 where 号码='13900000000'").toString(), "失败/6");
    EXPECT_EQ(db.scalar("select count(*) from 历史表 where 状态='成功'").toInt(), 399);
    EXPECT_EQ(c.dm->sms().session().Balance, 100000 - 400);

    QString error;
    bool injected = false;
    provider.call([&] { injected = provider.sim()->injectDeliver("demo", "8613800000009", "收到，谢谢", &error); });
    ASSERT_TRUE(injected) << error.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !delivers.empty(); }, 10000));
    // The simulator was given 8613800000009, and the sender number is expected back with the
    // leading 86 removed.
    EXPECT_EQ(delivers[0].SrcNo, "13800000009");
    EXPECT_EQ(delivers[0].Content, "收到，谢谢");
}
