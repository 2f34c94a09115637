// velaro-cli run as its own process against the simulator in this process.
#include "ProxyServers.h"
#include "SimulatorE2E.h"
#include "common/GbkCodec.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "inbox/StopList.h"
#include "sending/QuietHours.h"
#include "sending/TableReader.h"
#include "store/SettingsStore.h"
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <map>

using namespace E2E;

namespace {

const QString kText = QStringLiteral("会议改到明天");

QString base64(const QString &s)
{
    return QString::fromLatin1(s.toUtf8().toBase64());
}

QStringList numbers(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
    return out;
}

// A home folder, the simulator, and the program started in that home as its own process.
class Cli {
public:
    explicit Cli(Sim::Config cfg = config(freePort())) : provider(std::move(cfg))
    {
        port = provider.port();
        home.write(
            "provider.ini",
            QStringLiteral("[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\n").arg(port).toUtf8());
    }
    ~Cli()
    {
        if (proc && proc->state() != QProcess::NotRunning) {
            proc->kill();
            proc->waitForFinished();
        }
    }

    void store(const std::vector<std::pair<QString, QString>> &values)
    {
        SettingsStore s(home.file("settings.ini"));
        for (const auto &[k, v] : values)
            s.WriteSetting(k, v);
    }
    // What a login through the window leaves, password remembered, proxy fields filled but off.
    void storeWindowLogin()
    {
        store({{"user", "demo"},
               {"userlist", "demo,"},
               {"host", "服务器1"},
               {"pass", base64("demo123")},
               {"mmpass", "1"},
               {"qyproxy", "0"},
               {"proxyname", "不使用代理"},
               {"proxyIp", "10.0.0.9"},
               {"proxyport", "3128"},
               {"proxyusr", "bob"},
               {"proxypass", "secret"},
               {"AutoReConnected", "1"}});
    }
    QString setting(const QString &key) const
    {
        return SettingsStore(home.file("settings.ini")).ReadSetting(key);
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        home.write(name, bytes);
        return home.file(name);
    }
    QString numbersFile(int n) { return file("numbers.txt", numbers(n).join('\n').toUtf8()); }
    QStringList sendArgs(int n) { return {"-n", numbersFile(n), "-t", kText, "--yes"}; }

    void start(const QStringList &args, const std::map<QString, QString> &env = {})
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.remove("VELARO_PASSWORD");
        for (const auto &[k, v] : env)
            e.insert(k, v);
        out.clear();
        err.clear();
        proc = std::make_unique<QProcess>();
        proc->setProcessEnvironment(e);
        QObject::connect(proc.get(), &QProcess::readyReadStandardOutput,
                         [this] { out += QString::fromUtf8(proc->readAllStandardOutput()); });
        QObject::connect(proc.get(), &QProcess::readyReadStandardError,
                         [this] { err += QString::fromUtf8(proc->readAllStandardError()); });
        proc->start(VELARO_CLI, args);
        EXPECT_TRUE(proc->waitForStarted());
    }
    // The exit code, or nullopt when the program was still running at the deadline.
    std::optional<int> finish(int ms = 120000)
    {
        if (!waitUntil([&] { return proc->state() == QProcess::NotRunning; }, ms)) {
            proc->kill();
            proc->waitForFinished();
            return std::nullopt;
        }
        out += QString::fromUtf8(proc->readAllStandardOutput());
        err += QString::fromUtf8(proc->readAllStandardError());
        return proc->exitCode();
    }
    std::optional<int> run(const QStringList &args, const std::map<QString, QString> &env = {})
    {
        start(args, env);
        return finish();
    }
    std::string output() const { return (out + "\n--- stderr ---\n" + err).toStdString(); }

    // Every number the gateway accepted, with how often.
    std::map<QString, int> gatewayNumbers() { return provider.gatewayNumbers(); }
    // A count in the customer's database the program left behind.
    int count(const QString &what)
    {
        int n = -1;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cli-test");
            db.setDatabaseName(home.file("10001/tvgp_sms.mdb"));
            if (db.open()) {
                QSqlQuery q(db);
                if (q.exec("select count(*) from " + what) && q.next())
                    n = q.value(0).toInt();
            }
        }
        QSqlDatabase::removeDatabase("cli-test");
        return n;
    }

    TempHome home;
    Provider provider;
    quint16 port = 0;
    std::unique_ptr<QProcess> proc;
    QString out, err;
};

void expectEachOnce(const std::map<QString, int> &sent, int n, int times = 1)
{
    EXPECT_EQ(sent.size(), size_t(n));
    int wrong = 0;
    for (const auto &[number, t] : sent)
        if (t != times && ++wrong <= 3)
            ADD_FAILURE() << number.toStdString() << " received " << t << " times";
    EXPECT_EQ(wrong, 0);
}

} // namespace

// ---- login values ----------------------------------------------------------------------------

TEST(CliE2E, StoredLoginSettingsStayAsTheyWere)
{
    Cli c;
    c.storeWindowLogin();
    QFile f(c.home.file("settings.ini"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    ASSERT_EQ(c.run(c.sendArgs(5)), 0) << c.output();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().toStdString(), before.toStdString());
}

TEST(CliE2E, LoginGoesThroughTheStoredOrTheGivenProxy)
{
    struct Case {
        const char *name;
        bool stored; // the proxy comes from the settings, else from --proxy
        bool credentials;
    };
    for (const Case &k : {Case{"stored", true, false}, Case{"option", false, false},
                          Case{"option with user and password", false, true}}) {
        SCOPED_TRACE(k.name);
        Cli c;
        c.storeWindowLogin();
        TinyproxyServer proxy(c.port, k.credentials ? "ann" : "", k.credentials ? "Pa55word" : "");
        ASSERT_EQ(proxy.error().toStdString(), "");
        QStringList args = c.sendArgs(3);
        if (k.stored)
            c.store({{"qyproxy", "1"},
                     {"proxyname", "HTTP"},
                     {"proxyIp", "127.0.0.1"},
                     {"proxyport", proxy.portText()},
                     {"proxyusr", ""},
                     {"proxypass", ""}});
        else
            args << "--proxy"
                 << (k.credentials ? "http://ann:Pa%355word@127.0.0.1:" : "http://127.0.0.1:") +
                        proxy.portText();
        ASSERT_EQ(c.run(args), 0) << c.output();
        EXPECT_TRUE(proxy.log().contains("Established connection")) << proxy.log().toStdString();
        EXPECT_EQ(c.gatewayNumbers().size(), 3u);
        // The proxy of this login is remembered as the login dialog would, for the next login.
        EXPECT_EQ(c.setting("proxyname"), "HTTP");
        EXPECT_EQ(c.setting("proxyport"), proxy.portText());
        EXPECT_EQ(c.setting("proxyusr"), k.credentials ? "ann" : "");
        EXPECT_EQ(c.setting("mmpass"), "1");
    }
}

TEST(CliE2E, MalformedProxyIsRefusedBeforeLogin)
{
    Cli c;
    c.storeWindowLogin();
    for (const char *bad : {"ftp://127.0.0.1:21", "http://127.0.0.1", "socks5://:1080",
                            "http://127.0.0.1:70000", "socks4a://h:1/path", "127.0.0.1:8080"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(c.run(c.sendArgs(1) << "--proxy" << bad), 2) << c.output();
        EXPECT_TRUE(c.err.contains("代理")) << c.output();
    }
    EXPECT_EQ(c.gatewayNumbers().size(), 0u);
}

TEST(CliE2E, PasswordFromEnvironmentOrFile)
{
    struct Case {
        const char *name;
        const char *stored; // Base64 of it is stored in pass
        const char *env;    // VELARO_PASSWORD, nullptr: unset
        const char *file;   // --password-file content, nullptr: no option
        int exitCode;
    };
    for (const Case &k : {Case{"environment", "", "demo123", nullptr, 0},
                          Case{"file with line break", "", nullptr, "demo123\r\n", 0},
                          Case{"file before environment", "", "wrong", "demo123\n", 0},
                          Case{"environment before the stored one", "demo123", "wrong", nullptr, 1}}) {
        SCOPED_TRACE(k.name);
        Cli c;
        c.storeWindowLogin();
        c.store({{"pass", base64(k.stored)}});
        QStringList args = c.sendArgs(1);
        if (k.file)
            args << "--password-file" << c.file("pw", k.file);
        std::map<QString, QString> env;
        if (k.env)
            env["VELARO_PASSWORD"] = k.env;
        EXPECT_EQ(c.run(args, env), k.exitCode) << c.output();
        if (k.exitCode != 0) {
            EXPECT_TRUE(c.err.contains("登录失败: 无效的密码")) << c.output();
        }
    }
}

// ---- an earlier send left unfinished ----------------------------------------------------------

TEST(CliE2E, ResumedSendIsNotFollowedByTheSameNumbersAgain)
{
    struct Case {
        const char *name;
        QStringList options;
        bool withNumbers; // -n and -t of the first run given again
        int exitCode;
        int reached; // distinct numbers the gateway got in all
        int times;   // how often each of them
        const char *says;
    };
    const QStringList resume = {"--resume", "continue"};
    const std::vector<Case> cases = {
        {"same numbers again", resume, true, 1, 400, 1, "--after-resume send"},
        {"same numbers, skipped", resume + QStringList{"--after-resume", "skip"}, true, 0, 400, 1, "未发送"},
        {"same numbers, sent on purpose", resume + QStringList{"--after-resume", "send"}, true, 0, 400, 2,
         "余额"},
        {"resume only", resume, false, 0, 400, 1, "上次未完成的发送已完成"},
        {"clear only", {"--resume", "clear"}, false, 0, 180, 1, "上次未完成的发送已清除"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Cli c;
        c.storeWindowLogin();
        // The balance takes the first batch of 180 and refuses the second: 220 stay queued.
        c.provider.call([&] { c.provider.sim()->setBalance("demo", 200); });
        ASSERT_EQ(c.run(c.sendArgs(400)), 1) << c.output();
        ASSERT_TRUE(c.err.contains("剩余 220 条")) << c.output();
        c.provider.call([&] { c.provider.sim()->setBalance("demo", 100000); });

        QStringList args = k.options;
        if (k.withNumbers)
            args += c.sendArgs(400);
        EXPECT_EQ(c.run(args), k.exitCode) << c.output();
        EXPECT_TRUE(c.out.contains(k.says) || c.err.contains(k.says)) << c.output();
        expectEachOnce(c.gatewayNumbers(), k.reached, k.times);
        EXPECT_EQ(c.count("要发缓存表"), 0);
    }
}

// ---- a contact-book folder --------------------------------------------------------------------

TEST(CliE2E, FolderAndItsSubFoldersGetThePersonalisedTextOnce)
{
    Cli c;
    c.storeWindowLogin();
    // The customer's database as the window leaves it: a folder with two levels below it, a
    // neighbour folder, and a field of the user's own.
    const int n = 1000;
    const QStringList all = numbers(n + 5);
    {
        ScriptedPrompter prompter;
        SystemClock clock;
        TDataM dm(prompter, clock);
        ASSERT_TRUE(dm.db().OpenAccountDatabase("10001"));
        ContactFolders folders(dm);
        ASSERT_EQ(folders.EnsureTopFolder("老客户"), "05");
        ASSERT_EQ(folders.EnsureTopFolder("别的"), "06");
        dm.db().ExecSql(
            "insert into 类别表(编码,名称,父级) values('0501','客户一部','05'),('050101','客户一组','0501')");
        ContactFields fields(dm);
        ASSERT_TRUE(fields.addField("公司", ContactFields::ShortText));
        dm.db().inTransaction([&] {
            for (int i = 0; i < n + 5; ++i) {
                const QString folder = i >= n ? "06" : i < 600 ? "05" : i < 900 ? "0501" : "050101";
                // Every tenth contact has no company: its placeholder is left empty.
                dm.db().execBound("insert into 用户表(类别,手机,姓名,\"公司\") values(?,?,?,?)",
                                  {folder, all[i], QString("客户%1").arg(i),
                                   i % 10 == 0 ? QVariant() : QVariant(QString("公司%1").arg(i))});
            }
        });
    }

    ASSERT_EQ(c.run({"--folder", "老客户", "-t", "[姓名]您好，[公司]", "--yes"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains("加入 1000 个号码")) << c.output();
    std::map<QString, QStringList> received;
    QJsonArray submits;
    c.provider.call([&] { submits = c.provider.sim()->submitsJson("demo"); });
    for (const auto &sub : submits)
        for (const auto &num : sub.toObject()["numbers"].toArray())
            received[num.toObject()["number"].toString()] << sub.toObject()["content"].toString();
    EXPECT_EQ(received.size(), size_t(n));
    int wrong = 0;
    for (int i = 0; i < n + 5; ++i) {
        const QStringList expected =
            i >= n ? QStringList{}
                   : QStringList{
                         QString("客户%1您好，%2").arg(i).arg(i % 10 == 0 ? "" : QString("公司%1").arg(i))};
        const auto it = received.find(all[i]);
        const QStringList got = it == received.end() ? QStringList{} : it->second;
        if (got != expected && ++wrong <= 3)
            ADD_FAILURE() << all[i].toStdString() << " got [" << got.join("|").toStdString() << "]";
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(c.count("要发缓存表"), 0);

    // A folder that is not there: nothing is sent.
    ASSERT_EQ(c.run({"--folder", "没有这个", "-t", "[姓名]您好", "--yes"}), 1) << c.output();
    EXPECT_TRUE(c.err.contains("名片夹“没有这个”不存在。")) << c.output();
    expectEachOnce(c.gatewayNumbers(), n);
}

// ---- numbers that asked to receive nothing more -------------------------------------------------

TEST(CliE2E, StopListedNumbersOfTheFileNeverReachTheGateway)
{
    Cli c;
    c.storeWindowLogin();
    const int n = 20;
    const QStringList all = numbers(n);
    {
        ScriptedPrompter prompter;
        SystemClock clock;
        TDataM dm(prompter, clock);
        ASSERT_TRUE(dm.db().OpenAccountDatabase("10001"));
        ASSERT_TRUE(StopList(dm).add(all[7]));
        ASSERT_TRUE(StopList(dm).add("13999999999")); // not in the file
    }
    ASSERT_EQ(c.run(c.sendArgs(n)), 0) << c.output();
    EXPECT_TRUE(c.out.contains("已排除退订号码1个\n")) << c.output();
    auto sent = c.gatewayNumbers();
    EXPECT_FALSE(sent.count(all[7])) << c.output();
    EXPECT_FALSE(sent.count("13999999999"));
    sent.erase(all[7]);
    expectEachOnce(sent, n - 1);
    EXPECT_EQ(c.count("要发缓存表"), 0);
    EXPECT_EQ(c.count("退订表"), 2);

    // Nothing on the stop list: the output says nothing about it.
    Cli d;
    d.storeWindowLogin();
    ASSERT_EQ(d.run(d.sendArgs(3)), 0) << d.output();
    EXPECT_FALSE(d.out.contains("已排除退订号码")) << d.output();
    expectEachOnce(d.gatewayNumbers(), 3);
}

// ---- the connection lost in the middle of a send ----------------------------------------------

TEST(CliE2E, LostConnectionLogsInAgainOrEndsAtOnce)
{
    enum class Fault { Closed, Malformed, KilledAndBack, KilledForGood };
    struct Case {
        const char *name;
        Fault fault;
        int exitCode;
        bool autoRelogin = true; // the window's setting
    };
    for (const Case &k : {Case{"gateway closes the connection", Fault::Closed, 0},
                          Case{"malformed packet", Fault::Malformed, 0},
                          Case{"gateway killed, back after a failed login", Fault::KilledAndBack, 0},
                          Case{"gateway killed for good", Fault::KilledForGood, 1},
                          Case{"automatic re-login switched off", Fault::Closed, 1, false}}) {
        SCOPED_TRACE(k.name);
        Cli c;
        c.storeWindowLogin();
        c.store({{"AutoReConnected", k.autoRelogin ? "1" : "0"}});
        // The first batch reaches the gateway and its answer never comes.
        Sim::Faults drop;
        drop.drop.insert(3);
        c.provider.call([&] { c.provider.sim()->setFaults(drop); });
        c.start(c.sendArgs(1000) << "--relogin"
                                 << "3"
                                 << "--relogin-wait"
                                 << "1"
                                 << "--timeout"
                                 << "3600");
        ASSERT_TRUE(waitUntil([&] { return c.gatewayNumbers().size() == 180; }, 30000)) << c.output();
        // A gateway started again has forgotten what the first one received.
        std::map<QString, int> sent;
        if (k.fault == Fault::KilledAndBack)
            sent = c.gatewayNumbers();
        c.provider.call([&] { c.provider.sim()->setFaults(Sim::Faults()); });
        switch (k.fault) {
        case Fault::Closed:
            c.provider.call([&] { c.provider.sim()->closeConnections(QString()); });
            break;
        case Fault::Malformed:
            c.provider.call([&] { c.provider.sim()->sendMalformed("demo", "hugeLength", nullptr); });
            break;
        case Fault::KilledAndBack:
            c.provider.stop();
            ASSERT_TRUE(waitUntil([&] { return c.err.contains("第 2/3 次"); }, 30000)) << c.output();
            c.provider.start();
            break;
        case Fault::KilledForGood:
            c.provider.stop();
            break;
        }
        // Well before the hour of --timeout.
        const auto code = c.finish(90000);
        ASSERT_TRUE(code.has_value()) << "still running: " << c.output();
        EXPECT_EQ(*code, k.exitCode) << c.output();
        EXPECT_TRUE(c.err.contains("与网关的连接已断开")) << c.output();
        // The batch without an answer is kept as unconfirmed and never sent again.
        EXPECT_EQ(c.count("历史表 where 状态='未确认'"), 180);
        if (k.exitCode == 0) {
            for (const auto &[number, times] : c.gatewayNumbers())
                sent[number] += times;
            expectEachOnce(sent, 1000);
            if (HasFailure())
                std::cerr << c.output();
            EXPECT_EQ(c.count("历史表"), 1000);
            EXPECT_EQ(c.count("要发缓存表"), 0);
        } else {
            EXPECT_TRUE(c.err.contains("剩余 820 条")) << c.output();
            EXPECT_EQ(c.count("要发缓存表"), 820);
        }
    }
}

// ---- receiving ---------------------------------------------------------------------------------

TEST(CliE2E, InboxStoresPrintsAndAnswersOncePerDayAcrossRuns)
{
    Cli c;
    c.storeWindowLogin();
    c.store({{"autoreply", "1"}, {"reply_msg", "已收到，谢谢"}});
    {
        ScriptedPrompter prompter;
        SystemClock clock;
        TDataM dm(prompter, clock);
        ASSERT_TRUE(dm.db().OpenAccountDatabase("10001"));
        ASSERT_EQ(ContactFolders(dm).EnsureTopFolder("老客户"), "05");
        dm.db().execBound("insert into 用户表(类别,手机,姓名) values('05','13812345678','张三')", {});
    }
    auto inject = [&](const QString &src, const QString &text) {
        QString error;
        bool ok = false;
        c.provider.call([&] { ok = c.provider.sim()->injectDeliver("demo", src, text, &error, QString()); });
        ASSERT_TRUE(ok) << error.toStdString();
    };
    const QString first = QStringLiteral("\t13812345678\t张三\t你好\\t世界");
    const QString second = QStringLiteral("\t13900000000\t\t第二条");
    inject("8613812345678", "你好\t世界");
    ASSERT_EQ(c.run({"inbox", "--wait", "5"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains(first)) << c.output();
    EXPECT_EQ(c.count("收信表 where 源号码='13812345678' and 姓名='张三'"), 1);

    // Started again the same day: the same sender is not answered twice. A stop request is
    // listed and never answered.
    inject("13812345678", "又一条");
    inject("13900000000", "第二条");
    inject("8613700000000", "ＴＤ");
    ASSERT_EQ(c.run({"inbox", "--wait", "5"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains(second)) << c.output();
    EXPECT_EQ(c.gatewayNumbers(), (std::map<QString, int>{{"13812345678", 1}, {"13900000000", 1}}));
    EXPECT_EQ(c.count("退订表 where 号码='13700000000'"), 1);

    ASSERT_EQ(c.run({"inbox", "--unread", "--wait", "0"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains(first) && c.out.contains(second) && c.out.contains("又一条")) << c.output();
    EXPECT_EQ(c.count("收信表"), 4);

    ASSERT_EQ(c.run({"inbox", "-t", "x"}), 2) << c.output();
    ASSERT_EQ(c.run({"outbox"}), 2) << c.output();
}

// ---- calendar ----------------------------------------------------------------------------------

TEST(CliE2E, CalendarPrintsEachDaysLunarDateWithTheLeapFlag)
{
    Cli c;
    // Into the leap 2nd month of 2023, and across a lunar new year.
    ASSERT_EQ(c.run({"calendar", "2023-03-20", "2023-03-23"}), 0) << c.output();
    EXPECT_EQ(c.out.toStdString(), "2023-03-20,2023,2,29,0\n2023-03-21,2023,2,30,0\n"
                                   "2023-03-22,2023,2,1,1\n2023-03-23,2023,2,2,1\n");
    ASSERT_EQ(c.run({"calendar", "2024-02-09", "2024-02-10"}), 0) << c.output();
    EXPECT_EQ(c.out.toStdString(), "2024-02-09,2023,12,30,0\n2024-02-10,2024,1,1,0\n");
    EXPECT_TRUE(c.err.isEmpty()) << c.output();
}

TEST(CliE2E, HolidaysOfAYearFromBothLunarYearsAndTheUsersOwnRows)
{
    Cli c;
    ASSERT_EQ(c.run({"holidays", "2025"}), 0) << c.output();
    const QStringList builtIn = c.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(builtIn.size(), 24) << c.output();
    for (const char *line : {"2025-01-01,元旦", "2025-01-07,腊八节", "2025-01-22,小年", "2025-01-29,春节",
                             "2025-05-31,端午节", "2025-10-06,中秋节", "2025-12-25,圣诞节"})
        EXPECT_TRUE(builtIn.contains(QString::fromUtf8(line))) << line << "\n" << c.output();
    QStringList sorted = builtIn;
    sorted.sort();
    EXPECT_EQ(sorted, builtIn);

    // A lunar 30th in a 29-day month, and a Gregorian 29 February in a common year.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "cli-phrases");
        db.setDatabaseName(c.home.file("rcyy.mdb"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec("insert into 节日表(农历,月,日,节日名称,可用类别) values(3,12,30,'大年夜','x'),"
                           "(2,2,29,'闰日','y'),(2,1,7,'同一天','z')"));
    }
    QSqlDatabase::removeDatabase("cli-phrases");
    ASSERT_EQ(c.run({"holidays", "2025"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains("2025-01-07,腊八节\n2025-01-07,同一天\n")) << c.output();
    EXPECT_TRUE(c.out.contains("2025-01-28,大年夜\n2025-01-29,春节\n")) << c.output();
    EXPECT_FALSE(c.out.contains("闰日")) << c.output();
    ASSERT_EQ(c.run({"holidays", "2024"}), 0) << c.output();
    EXPECT_TRUE(c.out.contains("2024-02-09,大年夜\n2024-02-10,春节\n")) << c.output();
    EXPECT_TRUE(c.out.contains("2024-02-29,闰日\n")) << c.output();
}

TEST(CliE2E, CalendarAndHolidaysRefuseBadDatesAndYearsOutsideTheTables)
{
    Cli c;
    const QStringList bad[] = {
        {"calendar", "2024-02-30", "2024-03-01"},
        {"calendar", "2024-3-1", "2024-03-02"},
        {"calendar", "2024-03-02", "2024-03-01"},
        {"calendar", "1899-12-31", "1900-01-01"},
        {"calendar", "2057-02-03", "2057-02-04"},
        {"calendar", "2024-01-01"},
        {"holidays", "1900"},
        {"holidays", "2057"},
        {"holidays", "20x4"},
        {"holidays"},
        {"holidays", "2024", "--yes"},
    };
    for (const QStringList &args : bad) {
        ASSERT_EQ(c.run(args), 2) << args.join(' ').toStdString() << "\n" << c.output();
        EXPECT_TRUE(c.out.isEmpty()) << c.output();
        EXPECT_FALSE(c.err.trimmed().isEmpty());
    }
    ASSERT_EQ(c.run({"calendar", "2057-02-03", "2057-02-03"}), 0) << c.output();
    EXPECT_EQ(c.out.toStdString(), "2057-02-03,2056,12,30,0\n");
}

// ---- contacts and history export -----------------------------------------------------------------

TEST(CliE2E, ContactsExportWritesTheFormatItsExtensionNamesAndFailsLoudly)
{
    Cli c;
    c.storeWindowLogin();
    {
        ScriptedPrompter prompter;
        SystemClock clock;
        TDataM dm(prompter, clock);
        ASSERT_TRUE(dm.db().OpenAccountDatabase("10001"));
        ASSERT_EQ(ContactFolders(dm).EnsureTopFolder("老客户"), "05");
        dm.db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历) "
                          "values('05','13812345678','张三','1990-03-07','1'),"
                          "('05','13900000000','李, 四',null,'0')",
                          {});
    }
    for (const char *name : {"book.xlsx", "book.xls", "book.csv"}) {
        SCOPED_TRACE(name);
        const QString path = c.home.file(QString::fromUtf8(name));
        ASSERT_EQ(c.run({"contacts", "export", path}), 0) << c.output();
        EXPECT_TRUE(c.out.contains(QStringLiteral("导出完毕：2 条名片，1 个文件"))) << c.output();
        const TableReader::Rows rows = TableReader::open(path)->readRows(0);
        ASSERT_EQ(rows.size(), 3u);
        const int number = int(rows[0].indexOf("手机")), lunar = int(rows[0].indexOf("是农历"));
        EXPECT_EQ(rows[1].value(number), "13812345678");
        EXPECT_EQ(rows[1].value(lunar), "1");
        EXPECT_EQ(rows[2].value(int(rows[0].indexOf("姓名"))), "李, 四");
    }
    const QString vcf = c.home.file("book.vcf");
    ASSERT_EQ(c.run({"contacts", "export", vcf}), 0) << c.output();
    QFile cards(vcf);
    ASSERT_TRUE(cards.open(QIODevice::ReadOnly));
    const QByteArray text = cards.readAll();
    EXPECT_EQ(text.count("BEGIN:VCARD"), 2);
    EXPECT_TRUE(text.contains("FN:李\\, 四\r\n"));

    // Refused before the login: an extension we do not write. After it: a folder that is not there.
    ASSERT_EQ(c.run({"contacts", "export", c.home.file("book.pdf")}), 2) << c.output();
    EXPECT_TRUE(c.err.contains("不支持的文件类型")) << c.output();
    const QString missing = c.home.file("no/such/book.xlsx");
    ASSERT_EQ(c.run({"contacts", "export", missing}), 1) << c.output();
    EXPECT_TRUE(c.err.contains("有错误发生，请稍后再试! 无法写入文件")) << c.output();
    EXPECT_FALSE(QFile::exists(missing));
}

TEST(CliE2E, HistoryExportWritesTheSentRowsOfTheDaysAsCsv)
{
    Cli c;
    c.storeWindowLogin();
    {
        ScriptedPrompter prompter;
        SystemClock clock;
        TDataM dm(prompter, clock);
        ASSERT_TRUE(dm.db().OpenAccountDatabase("10001"));
        dm.db().execBound(
            "insert into 发送内容表(子号,群发号,内容) values (1,'R1','周年庆, \"八折\"'),(2,'R2','次日')",
            {});
        dm.db().execBound(
            "insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型,报告) values "
            "('R1','13800000001','成功','2008-05-04 00:00:00','客户','张三',4,1,1,'普通',null),"
            "('R1','13800000002','失败','2008-05-04 23:59:59','客户','李四',4,1,1,'普通','17'),"
            "('R2','13800000001','成功','2008-05-05 08:00:00','客户','张三',2,2,1,'普通',null)",
            {});
    }
    const QString path = c.home.file("sent.csv");
    ASSERT_EQ(c.run({"history", "export", path, "--from", "2008-05-04", "--to", "2008-05-04"}), 0)
        << c.output();
    EXPECT_TRUE(c.out.contains(QStringLiteral("导出完毕：2008-05-04 至 2008-05-04 的发送记录 2 条")))
        << c.output();
    const TableReader::Rows rows = TableReader::open(path)->readRows(0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (QStringList{"时间", "号码", "姓名", "状态", "报告", "内容"}));
    EXPECT_EQ(rows[2],
              (QStringList{"2008-05-04 23:59:59", "13800000002", "李四", "失败", "17", "周年庆, \"八折\""}));

    ASSERT_EQ(c.run({"history", "export", path, "--from", "2008-05-06", "--to", "2008-05-04"}), 2)
        << c.output();
    ASSERT_EQ(c.run({"history", "export", path, "--from", "2008-05-04"}), 2) << c.output();
    ASSERT_EQ(c.run({"history", "export", c.home.file("none/sent.csv"), "--from", "2008-05-04", "--to",
                     "2008-05-05"}),
              1)
        << c.output();
}

// ---- contacts import -------------------------------------------------------------------------

TEST(CliE2E, ContactsImportChecksFirstAndImportsAllOrNothing)
{
    Cli c;
    c.storeWindowLogin();
    const QString file = c.file("客户.csv", QStringLiteral("手机,姓名,类别,部门\r\n"
                                                           "13800000001,张三,老客户,销售部\r\n"
                                                           "1380000,李四,老客户,销售部\r\n"
                                                           "13800000003,王五,老客户,\r\n")
                                                .toUtf8());
    // The bad row is listed and nothing goes in.
    ASSERT_EQ(c.run({"contacts", "import", file, "--new-fields", "create"}), 1) << c.output();
    EXPECT_TRUE(c.err.contains("错误信息：手机或小灵通号码不正确! 错误位置: 第2条,具体内容：手机号码：1380000;姓名：李四;"))
        << c.output();
    EXPECT_EQ(c.count("用户表"), 0);

    // The field question needs an answer; without one the import stops before any change.
    ASSERT_EQ(c.run({"contacts", "import", file, "--skip-invalid"}), 1) << c.output();
    EXPECT_TRUE(c.err.contains("--new-fields")) << c.output();
    EXPECT_EQ(c.count("用户表"), 0);

    // Skipping: the others go into the folder given, the field is created, the bad row is kept aside.
    ASSERT_EQ(c.run({"contacts", "import", file, "--skip-invalid", "--new-fields", "create", "--folder", "展会"}), 0)
        << c.output();
    EXPECT_TRUE(c.out.contains("本次成功导入2条,重复0条")) << c.output();
    EXPECT_EQ(c.count("用户表 where 部门='销售部'"), 1);
    EXPECT_EQ(c.count("用户表 u join 类别表 f on f.编码=u.类别 where f.名称='展会'"), 2);
    QFile bad(c.home.file("客户_错误数据.txt"));
    ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
    EXPECT_EQ(Gbk::decodeText(bad.readAll()), "手机,姓名,类别,部门\r\n1380000,李四,老客户,销售部\r\n");
    EXPECT_TRUE(QFile::exists(c.home.file("客户_错误提示.txt")));

    // Again: both are already filed there.
    ASSERT_EQ(c.run({"contacts", "import", file, "--skip-invalid", "--new-fields", "skip", "--folder", "展会"}), 0)
        << c.output();
    EXPECT_TRUE(c.out.contains("本次成功导入0条,重复2条")) << c.output();
    EXPECT_EQ(c.count("用户表"), 2);

    // Options that belong to the import only, and a file that is no table.
    EXPECT_EQ(c.run({"contacts", "import", file, "--new-fields", "maybe"}), 2) << c.output();
    EXPECT_EQ(c.run({"history", "export", file, "--from", "2020-01-01", "--to", "2020-01-02", "--skip-invalid"}), 2)
        << c.output();
    const QString noise = c.file("noise.vcf", QByteArray("\x00\x01\x02\xff", 4).repeated(100));
    EXPECT_EQ(c.run({"contacts", "import", noise}), 1) << c.output();
    EXPECT_TRUE(c.err.contains("要导入的数据格式不对请核对!!!")) << c.output();
}

// ---- quiet hours ------------------------------------------------------------------------------

TEST(CliE2E, ASendInsideTheQuietHoursNeedsToBeToldToWaitOrToIgnoreThem)
{
    // A window of two hours around the time the test runs.
    const QTime now = QTime::currentTime();
    const QString from = now.addSecs(-3600).toString("HH:mm"), to = now.addSecs(3600).toString("HH:mm");
    const auto window = QuietHours::parse("1", from, to);
    ASSERT_TRUE(window);
    const QDateTime end = window->endAfter(QDateTime::currentDateTime());
    const QString inside = QDateTime::currentDateTime().addSecs(1800).toString("yyyy-MM-dd HH:mm:ss");
    struct Case {
        const char *name;
        QStringList options;
        int exitCode;
        bool sent;
        QString scheduledFor; // the gateway's send time, as yyMMddHHmm; empty for now
        const char *says;
    } cases[] = {
        {"not told", {}, 1, false, "", "--quiet-hours wait"},
        {"wait", {"--quiet-hours", "wait"}, 0, true, end.toString("yyMMddHHmm"), "余额"},
        {"ignore", {"--quiet-hours", "ignore"}, 0, true, "", "余额"},
        {"a send time inside", {"--at", inside}, 1, false, "", "处于免打扰时段"},
        {"a send time inside, waiting", {"--at", inside, "--quiet-hours", "wait"}, 1, false, "", "处于免打扰时段"},
        {"unknown answer", {"--quiet-hours", "later"}, 2, false, "", "--quiet-hours 只能是 wait 或 ignore"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Cli c;
        c.storeWindowLogin();
        c.store({{"QuietHours", "1"}, {"QuietFrom", from}, {"QuietTo", to}});
        EXPECT_EQ(c.run(c.sendArgs(5) + k.options), k.exitCode) << c.output();
        EXPECT_TRUE(c.out.contains(k.says) || c.err.contains(k.says)) << c.output();
        QJsonArray submits;
        c.provider.call([&] { submits = c.provider.sim()->submitsJson("demo"); });
        if (!k.sent) {
            EXPECT_TRUE(submits.isEmpty()) << c.output();
            continue;
        }
        expectEachOnce(c.gatewayNumbers(), 5);
        for (const auto &sub : submits)
            EXPECT_EQ(sub.toObject()["scheduleTime"].toString().left(10), k.scheduledFor);
        EXPECT_EQ(c.count("要发缓存表"), 0);
    }
}
