// A campaign that reaches the quiet hours mid-run, against the simulator over real TCP: the rest
// waits for the end of the window, also across a restart of the program inside it.
#include "../store/StoreFixture.h"
#include "SimulatorE2E.h"
#include "sending/QuietHours.h"
#include "sending/SendPipeline.h"
#include <QSqlQuery>

using namespace E2E;

namespace {

// One run of the program in a home folder that outlives it; the test sets the clock.
struct Session {
    ScriptedPrompter prompter;
    FakeMainView view;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<MainController> ctl;
    std::unique_ptr<SendPipeline> pipe;
    int answers = 0;                   // accepted submits, counted before the dispatch sees them
    std::function<void(int)> onAnswer; // called with that count
    QStringList statuses;              // the status pane, in order

    explicit Session(ManualClock &clock)
    {
        dm = std::make_unique<TDataM>(prompter, clock, QString(), timings());
        ctl = std::make_unique<MainController>(*dm);
        ctl->setView(&view);
        QObject::connect(&dm->sms(), &TSMSSOCKET::submitNotify, ctl.get(),
                         [this](const Gateway::TSubmitResp &, quint32 status) {
                             if (status == 0 && onAnswer)
                                 onAnswer(++answers);
                         });
        pipe = std::make_unique<SendPipeline>(*dm, *ctl);
        QObject::disconnect(ctl.get(), &MainController::filterWordsDownloadRequested, nullptr, nullptr);
        QObject::connect(&pipe->dispatch, &Dispatch::statusChanged, ctl.get(),
                         [this](const QString &s) { statuses << s; });
        pipe->dispatch.quietCheckMs = 20;
    }
    ~Session()
    {
        pipe.reset();
        ctl.reset();
        dm.reset();
    }
    void login()
    {
        ctl->DoLogin(QStringLiteral("服务器1"), QString(), QStringLiteral("0"), QStringLiteral("不使用代理"),
                     true, QStringLiteral("demo123"), QStringLiteral("demo"), QString(), QString());
        EXPECT_TRUE(waitUntil([&] { return ctl->SMSConnected(); }, 10000));
    }
    int count(const QString &what) { return dm->db().scalar("select count(*) from " + what).toInt(); }
};

class QuietHoursE2E : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, QuietHoursE2E, VELARO_BOTH_DB_KINDS);

} // namespace

TEST_P(QuietHoursE2E, ACampaignPausedByTheQuietHoursGoesOnAtTheirEndAndReachesEveryNumberOnce)
{
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "closed and opened again inside the window" : "left running");
        Provider provider(config(0));
        TempHome home;
        home.write("provider.ini", QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n")
                                       .arg(provider.port())
                                       .toUtf8());
        ServerCustomers server(home);
        if (GetParam() == DbKind::Postgres)
            server.prepare("10001");
        ManualClock clock(QDateTime(QDate(2026, 12, 11), QTime(20, 50)));
        const QDateTime night(QDate(2026, 12, 11), QTime(21, 0));
        const QDateTime morning(QDate(2026, 12, 12), QTime(8, 0));
        const QString held = "免打扰时段，已暂停发送，将于08:00继续";

        auto s = std::make_unique<Session>(clock);
        s->login();
        s->dm->WriteSetting("QuietHours", "1");
        s->dm->WriteSetting("QuietFrom", "21:00");
        s->dm->WriteSetting("QuietTo", "08:00");
        // The window starts while the third batch is being taken: two batches are out by then.
        s->onAnswer = [&](int answered) {
            if (answered == 2)
                clock.set(night);
        };
        auto &db = s->dm->db();
        db.inTransaction([&] {
            QSqlQuery q = db.newQuery();
            q.prepare("insert into 发送缓存表(号码,姓名,组别,内容,字数,等级) values(?,'','',1,0,0)");
            for (int i = 0; i < 5000; ++i) {
                q.addBindValue(QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0')));
                q.exec();
            }
        });
        s->pipe->list.ReloadSendList();
        s->pipe->queue.confirmSend = [] { return true; };
        ASSERT_TRUE(s->pipe->queue.sendClicked("今晚八点半前有效", "普通", QString(), false));

        ASSERT_TRUE(waitUntil([&] { return s->pipe->dispatch.quietHeldUntil().isValid(); }, 30000));
        EXPECT_EQ(s->pipe->dispatch.quietHeldUntil(), morning);
        EXPECT_EQ(s->statuses.value(s->statuses.size() - 1), held);
        EXPECT_TRUE(s->pipe->dispatch.SendingInProgress);
        // Nothing more reaches the gateway while the window lasts.
        clock.set(morning.addSecs(-60));
        waitUntil([] { return false; }, 400);
        EXPECT_EQ(provider.gatewayNumbers().size(), 360u);
        EXPECT_EQ(s->count("历史表"), 360);
        EXPECT_EQ(s->count("要发缓存表"), 4640);
        EXPECT_EQ(s->count("临时缓存表"), 0);

        if (restart) {
            s->ctl->FormClose();
            s.reset();
            s = std::make_unique<Session>(clock);
            s->prompter.answer(Prompter::Answer::Yes); // load the last list and text
            s->prompter.answer(Prompter::Answer::Yes); // continue the unfinished send
            s->login();
            ASSERT_TRUE(waitUntil([&] { return s->pipe->dispatch.quietHeldUntil().isValid(); }, 10000));
            EXPECT_EQ(s->prompter.texts(ScriptedPrompter::Kind::Question).filter("上次发送过程未完成").size(),
                      1);
            EXPECT_EQ(s->statuses.value(s->statuses.size() - 1), held);
            waitUntil([] { return false; }, 300);
            EXPECT_EQ(provider.gatewayNumbers().size(), 360u);
        }

        clock.set(morning);
        ASSERT_TRUE(waitUntil([&] { return !s->pipe->dispatch.SendingInProgress; }, 60000));
        EXPECT_TRUE(s->statuses.contains(QuietHours::resumedText()));
        const int total = restart ? 4640 : 5000;
        EXPECT_EQ(s->prompter.texts(ScriptedPrompter::Kind::Information)
                      .filter(QStringLiteral("本次成功提交%1条信息").arg(total))
                      .size(),
                  1)
            << s->prompter.texts().join("|").toStdString();
        const auto sent = provider.gatewayNumbers();
        EXPECT_EQ(sent.size(), 5000u);
        int twice = 0;
        for (const auto &[number, times] : sent)
            if (times != 1 && ++twice <= 3)
                ADD_FAILURE() << number.toStdString() << " sent " << times << " times";
        EXPECT_EQ(s->count("历史表"), 5000);
        EXPECT_EQ(s->dm->db().scalar("select count(distinct 号码) from 历史表").toInt(), 5000);
        EXPECT_EQ(s->count("要发缓存表"), 0);
        s->ctl->FormClose();
    }
}
