// velaro-cli: sends one message to the numbers of a file or a contact-book folder through the gateway, with
// the client's own rules, for scripted campaigns. Every question of the send path is answered by an option; a
// question without one stops the run instead of being answered silently.
#include "app/MainController.h"
#include "app/MainView.h"
#include "calendar/HolidayDates.h"
#include "calendar/TransDate.h"
#include "cli/CliConsole.h"
#include "cli/DataCommands.h"
#include "common/Clock.h"
#include "common/GbkCodec.h"
#include "common/HomeFolder.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFolders.h"
#include "inbox/Inbox.h"
#include "sending/ContentRules.h"
#include "sending/NumberImport.h"
#include "sending/QuietHours.h"
#include "sending/SendPipeline.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <cstdio>

using cli::ConsolePrompter;
using cli::err;
using cli::kResumeQuestion;
using cli::out;

namespace {

// The session's view on a console: nothing to show but failed logins, and the re-login
// countdown is a plain wait, granted a bounded number of times in a row.
class ConsoleView : public MainView {
public:
    int maxRelogins = 3;
    int relogins = 0;      // since the last answered batch
    bool gaveUp = false;   // the connection is lost for good
    bool loggedIn = false; // after the first login, failures are reported here

    void setSessionLabels(const QString &, const QString &, const QString &, const QString &) override {}
    void setBalanceLabel(const QString &) override {}
    void setConnectionPane(const QString &, PaneColor) override {}
    void setResultPane(const QString &text) override
    {
        if (loggedIn && !text.isEmpty())
            err() << text << Qt::endl;
    }
    void setWorkingAreasEnabled(bool) override {}
    void setBulletin(const QString &) override {}
    void setReminderContentHeading(const QString &) override {}
    void showMainWindow() override {}
    void hideToTray() override {}
    bool isMinimized() const override { return false; }
    bool showReloginCountdown(int seconds) override
    {
        if (relogins >= maxRelogins) {
            gaveUp = true;
            return false;
        }
        ++relogins;
        err() << QStringLiteral("与网关的连接已断开，%1 秒后重新登录（第 %2/%3 次）。")
                     .arg(seconds)
                     .arg(relogins)
                     .arg(maxRelogins)
              << Qt::endl;
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        return true;
    }
    bool showLoginDialog() override { return false; }
};

// Handles events until pred holds or the deadline passes. Sleeps while nothing happens; the
// timer only bounds each sleep so the deadline is noticed.
bool waitFor(const std::function<bool()> &pred, QDeadlineTimer deadline)
{
    QTimer wake;
    wake.start(500);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

Prompter::Answer answerOf(const QString &v)
{
    if (v == QLatin1String("send") || v == QLatin1String("yes"))
        return Prompter::Answer::Yes;
    if (v == QLatin1String("drop") || v == QLatin1String("no"))
        return Prompter::Answer::No;
    return Prompter::Answer::Cancel;
}

struct ProxyChoice {
    QString name, host, port, user, password;
};

// TYPE://[user:pass@]host:port, or "none" for a direct connection.
std::optional<ProxyChoice> parseProxy(const QString &text)
{
    if (text.trimmed().compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return ProxyChoice{QStringLiteral("不使用代理"), {}, {}, {}, {}};
    const QUrl u(text.trimmed(), QUrl::StrictMode);
    static const QStringList kinds = {QStringLiteral("http"), QStringLiteral("socks4"),
                                      QStringLiteral("socks4a"), QStringLiteral("socks5")};
    if (!u.isValid() || !kinds.contains(u.scheme()) || u.host().isEmpty() || u.port() <= 0 ||
        !(u.path().isEmpty() || u.path() == QLatin1String("/")) || u.hasQuery() || u.hasFragment())
        return std::nullopt;
    return ProxyChoice{u.scheme().toUpper(), u.host(), QString::number(u.port()),
                       u.userName(QUrl::FullyDecoded), u.password(QUrl::FullyDecoded)};
}

std::optional<int> nonNegative(const QCommandLineParser &p, const QString &name, int def)
{
    if (!p.isSet(name))
        return def;
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return v;
}

// One received message as a line of tab-separated fields; tabs, line breaks and backslashes
// inside a field are written as escapes so that each message stays one line.
QString inboxLine(const QStringList &fields)
{
    QStringList out;
    for (QString f : fields) {
        f.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        f.replace(QLatin1Char('\t'), QLatin1String("\\t"));
        f.replace(QLatin1Char('\r'), QLatin1String("\\r"));
        f.replace(QLatin1Char('\n'), QLatin1String("\\n"));
        out << f;
    }
    return out.join(QLatin1Char('\t'));
}

// A day written YYYY-MM-DD, nothing else.
QDate parseDay(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    return form.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
}

// calendar FROM TO: each day with its lunar date, by the program's own conversion.
int calendarCommand(const QStringList &args)
{
    if (args.size() != 3) {
        err() << "用法：velaro-cli calendar 起始日期 结束日期（YYYY-MM-DD）" << Qt::endl;
        return 2;
    }
    const QDate from = parseDay(args[1]), to = parseDay(args[2]);
    for (const auto &[text, day] : {std::pair{args[1], from}, std::pair{args[2], to}}) {
        if (!day.isValid()) {
            err() << "日期“" << text << "”无效，应为 YYYY-MM-DD。" << Qt::endl;
            return 2;
        }
        if (!TTransDate::inRange(day)) {
            err() << "日期 " << text << " 超出农历表的范围（" << TTransDate::firstDate().toString(Qt::ISODate)
                  << " 至 " << TTransDate::lastDate().toString(Qt::ISODate) << "）。" << Qt::endl;
            return 2;
        }
    }
    if (from > to) {
        err() << "起始日期 " << args[1] << " 晚于结束日期 " << args[2] << "。" << Qt::endl;
        return 2;
    }
    TTransDate trans(from);
    const TLunarDate *lunar = trans.lunarDate();
    for (QDate d = from; d <= to; d = d.addDays(1)) {
        trans.setDate(d);
        out() << d.toString(Qt::ISODate) << ',' << lunar->lYear() << ',' << lunar->lMonth() << ','
              << lunar->lDay() << ',' << (lunar->flagLeapMonth() ? 1 : 0) << '\n';
    }
    out().flush();
    return 0;
}

// holidays YEAR: the days of the holiday table in a Gregorian year.
int holidaysCommand(const QStringList &args, Prompter &prompter, const Clock &clock)
{
    if (args.size() != 2) {
        err() << "用法：velaro-cli holidays 年份" << Qt::endl;
        return 2;
    }
    static const QRegularExpression form(QStringLiteral("^\\d{4}$"));
    const int year = args[1].toInt();
    if (!form.match(args[1]).hasMatch() || year < HolidayFirstYear || year > HolidayLastYear) {
        err() << "年份“" << args[1] << "”无效，应在 " << HolidayFirstYear << " 至 " << HolidayLastYear
              << " 之间。" << Qt::endl;
        return 2;
    }
    AccountDatabase db(prompter, clock);
    for (const HolidayDate &h : HolidaysInYear(ReadHolidayRows(db.phraseConnection()), year))
        out() << h.date.toString(Qt::ISODate) << ',' << h.name << '\n';
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velaro-cli"));
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "群发短信：登录网关，把一条信息发送给号码文件中的所有号码，或名片夹及其下级名片夹中的所有联系人。\n"
        "不给 --numbers、--folder 和 --text 时只继续（--resume continue）或清除（--resume "
        "clear）上次未完成的发送。\n"
        "密码依次取自 --password、--password-file、环境变量 VELARO_PASSWORD、保存的密码。\n"
        "velaro-cli inbox：登录后接收并保存收到的信息（转发和自动回复按设置进行），每条一行输出："
        "时间、发送号码、姓名、内容（以制表符分隔）。\n"
        "velaro-cli calendar 起始日期 结束日期：每天一行“日期,农历年,农历月,农历日,闰月”（日期为 "
        "YYYY-MM-DD，闰月为 1 或 0）。\n"
        "velaro-cli holidays 年份：节日表中落在该公历年的节日，每个一行“日期,节日名称”。\n"
        "velaro-cli contacts import 文件 [--folder 名片夹]：导入名片数据（xls、xlsx、csv、txt、vcf）。\n"
        "velaro-cli contacts export 文件：备份名片数据，格式由扩展名决定（.xlsx、.xls、.csv、.vcf）。\n"
        "velaro-cli history export 文件 --from YYYY-MM-DD --to YYYY-MM-DD：发送记录导出为 CSV"
        "（时间、号码、姓名、状态、状态报告、内容）。"));
    p.addHelpOption();
    p.addPositionalArgument(
        QStringLiteral("inbox"), QStringLiteral("接收信息（不发送）"),
        QStringLiteral("[inbox | calendar FROM TO | holidays YEAR | contacts import|export FILE | "
                       "history export FILE]"));
    p.addOptions({
        {{"u", "user"}, "登录账号（缺省：上次登录的账号）", "name"},
        {{"p", "password"},
         "密码（会出现在进程列表中；最好用 --password-file 或 VELARO_PASSWORD）",
         "password"},
        {"password-file", "从文件的第一行读取密码", "file"},
        {{"s", "server"}, "网关：服务器1…服务器4 或 主机:端口（缺省：上次的选择）", "server"},
        {"proxy",
         "代理：TYPE://[用户:密码@]主机:端口，TYPE 为 http、socks4、socks4a 或 socks5；none 为不使用代理"
         "（缺省：保存的代理设置）",
         "proxy"},
        {{"n", "numbers"}, "号码文件（文本、CSV、xls、xlsx；第一列）", "file"},
        {{"f", "folder"},
         "名片夹名称：发送给该名片夹及其所有下级名片夹中的联系人（可与 --numbers 同用）",
         "name"},
        {{"t", "text"}, "信息内容", "text"},
        {"text-file", "从文件读取信息内容", "file"},
        {"at", "定时发送时间 \"YYYY-MM-DD HH:MM:SS\"", "time"},
        {"unknown-contacts", "个性化短信中不在名片夹的号码：send（照常发送）、drop（清除）或 cancel",
         "answer"},
        {"resume", "上次未完成的发送：continue（继续发送）或 clear（清除）", "answer"},
        {"after-resume",
         "继续完成上次的发送之后，本次的号码：send（照样发送）或 skip（不发送，正常结束）；"
         "不指定时拒绝发送，以免同一批号码收到两次",
         "answer"},
        {"quiet-hours",
         "免打扰时段内发送：wait（定时到时段结束时发送，发送中遇到时段则等到结束）或 ignore（照常立即发送）；"
         "不指定时在时段内不发送",
         "answer"},
        {{"y", "yes"}, "确认发送（不显示确认对话框）"},
        {"relogin", "连接断开后连续重新登录的最多次数（缺省 3；0 为不重新登录）", "count"},
        {"relogin-wait", "重新登录前等待的秒数（缺省 10）", "seconds"},
        {"timeout", "等待整个发送的最长秒数（缺省 3600）", "seconds"},
        {"wait", "inbox：接收信息的秒数（缺省 10；0 为只输出 --unread）", "seconds"},
        {"unread", "inbox：先输出已保存的未阅信息"},
        {"from", "history export：起始日期 YYYY-MM-DD", "date"},
        {"to", "history export：结束日期 YYYY-MM-DD（含当天）", "date"},
        {"new-fields", "contacts import：文件中名片夹没有的列，create（创建为用户自定义信息）或 skip（不导入）",
         "answer"},
        {"skip-invalid", "contacts import：跳过错误数据，只导入其余的，错误数据和错误提示写在文件旁"},
    });
    p.process(app);

    ConsolePrompter prompter;
    SystemClock clock;
    try {
        HomeFolder::ensure();
        const QStringList commands = p.positionalArguments();
        const QString command = commands.value(0);
        if (command == QLatin1String("calendar") || command == QLatin1String("holidays")) {
            if (!p.optionNames().isEmpty()) {
                err() << command << " 不用任何选项。" << Qt::endl;
                return 2;
            }
            return command == QLatin1String("calendar") ? calendarCommand(commands)
                                                        : holidaysCommand(commands, prompter, clock);
        }
        const bool dataRun = cli::isDataCommand(commands);
        if (dataRun) {
            const QString problem = cli::checkDataCommand(commands, p);
            if (!problem.isEmpty()) {
                err() << problem << Qt::endl;
                return 2;
            }
        }
        const bool inboxRun = commands.value(0) == QLatin1String("inbox");
        if (!dataRun && (commands.size() > 1 || (!commands.isEmpty() && !inboxRun))) {
            err() << "未知的命令：" << commands.join(QLatin1Char(' '))
                  << "（只有 inbox、calendar、holidays、contacts 和 history）" << Qt::endl;
            return 2;
        }
        const auto waitSecs = nonNegative(p, "wait", 10);
        if (!waitSecs) {
            err() << "--wait 应为不小于 0 的整数。" << Qt::endl;
            return 2;
        }
        if (!inboxRun && (p.isSet("wait") || p.isSet("unread"))) {
            err() << "--wait 和 --unread 只用于 inbox。" << Qt::endl;
            return 2;
        }
        const bool hasText = p.isSet("text") || p.isSet("text-file");
        // A data command's --folder names where imported contacts go, not recipients.
        const bool hasRecipients = !dataRun && (p.isSet("numbers") || p.isSet("folder"));
        const bool sendRun = hasRecipients || hasText;
        if (inboxRun && sendRun) {
            err() << "inbox 不与 --numbers、--folder 或 --text 同用。" << Qt::endl;
            return 2;
        }
        if (sendRun && (!hasRecipients || !hasText)) {
            err() << "需要 --numbers 或 --folder，以及 --text（或 --text-file）；只继续上次的发送时都不给。"
                  << Qt::endl;
            return 2;
        }
        if (!inboxRun && !dataRun && !sendRun && !p.isSet("resume")) {
            err()
                << "需要 --numbers 或 --folder，以及 --text（或 --text-file），或用 --resume continue|clear "
                   "只处理上次未完成的发送。"
                << Qt::endl;
            return 2;
        }
        if (!dataRun && p.isSet("folder") && p.value("folder").trimmed().isEmpty()) {
            err() << "--folder 的名片夹名称是空的。" << Qt::endl;
            return 2;
        }
        const QString afterResume = p.value("after-resume");
        if (p.isSet("after-resume") && afterResume != QLatin1String("send") &&
            afterResume != QLatin1String("skip")) {
            err() << "--after-resume 只能是 send 或 skip。" << Qt::endl;
            return 2;
        }
        if (p.isSet("resume") && p.value("resume") != QLatin1String("continue") &&
            p.value("resume") != QLatin1String("clear")) {
            err() << "--resume 只能是 continue 或 clear。" << Qt::endl;
            return 2;
        }
        const QString quietOption = p.value("quiet-hours");
        if (p.isSet("quiet-hours") && quietOption != QLatin1String("wait") && quietOption != QLatin1String("ignore")) {
            err() << "--quiet-hours 只能是 wait 或 ignore。" << Qt::endl;
            return 2;
        }
        const bool quietWait = quietOption == QLatin1String("wait");
        const auto relogins = nonNegative(p, "relogin", 3);
        const auto reloginWait = nonNegative(p, "relogin-wait", 10);
        const auto timeoutSecs = nonNegative(p, "timeout", 3600);
        if (!relogins || !reloginWait || !timeoutSecs || *timeoutSecs == 0) {
            err() << "--relogin、--relogin-wait 和 --timeout 应为整数（--timeout 大于 0）。" << Qt::endl;
            return 2;
        }
        std::optional<ProxyChoice> proxyOption;
        if (p.isSet("proxy")) {
            proxyOption = parseProxy(p.value("proxy"));
            if (!proxyOption) {
                err() << "代理“" << p.value("proxy")
                      << "”无效，应为 TYPE://[用户:密码@]主机:端口（TYPE 为 http、socks4、socks4a 或 "
                         "socks5）或 none。"
                      << Qt::endl;
                return 2;
            }
        }
        if (p.isSet("password") && p.isSet("password-file")) {
            err() << "--password 和 --password-file 只能用一个。" << Qt::endl;
            return 2;
        }
        std::optional<QString> givenPassword;
        if (p.isSet("password")) {
            givenPassword = p.value("password");
        } else if (p.isSet("password-file")) {
            QFile f(p.value("password-file"));
            if (!f.open(QIODevice::ReadOnly)) {
                err() << "无法读取密码文件 " << p.value("password-file") << "：" << f.errorString()
                      << Qt::endl;
                return 2;
            }
            QString line = QString::fromUtf8(f.readLine(4096));
            while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            if (line.isEmpty()) {
                err() << "密码文件 " << p.value("password-file") << " 的第一行是空的。" << Qt::endl;
                return 2;
            }
            givenPassword = line;
        } else if (qEnvironmentVariableIsSet("VELARO_PASSWORD")) {
            givenPassword = qEnvironmentVariable("VELARO_PASSWORD");
        }
        QString text = p.value("text");
        if (p.isSet("text-file")) {
            QFile f(p.value("text-file"));
            if (!f.open(QIODevice::ReadOnly)) {
                err() << "无法读取内容文件 " << p.value("text-file") << Qt::endl;
                return 2;
            }
            text = Gbk::decodeText(f.readAll());
        }
        QString sendTime;
        if (p.isSet("at")) {
            const QDateTime t = QDateTime::fromString(p.value("at"), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            if (!t.isValid()) {
                err() << "定时时间应为 YYYY-MM-DD HH:MM:SS" << Qt::endl;
                return 2;
            }
            sendTime = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        prompter.rules.push_back({QStringLiteral("您现在发送的是个性化短信"), Prompter::Answer::Yes});
        if (quietWait)
            prompter.rules.push_back({QStringLiteral("现在是免打扰时段"), Prompter::Answer::Yes});
        if (p.isSet("unknown-contacts"))
            prompter.rules.push_back({QStringLiteral("下列号码在您的联系人列表中无法找到"), answerOf(p.value("unknown-contacts"))});
        // The list and text of an earlier session are not taken over: this run brings its own.
        prompter.rules.push_back({QStringLiteral("是否载入上次编辑的手机号码列表"), Prompter::Answer::No});
        if (p.isSet("resume"))
            prompter.resumeAnswer =
                p.value("resume") == QLatin1String("continue") ? Prompter::Answer::Yes : Prompter::Answer::No;

        TDataM dm(prompter, clock);
        MainController ctl(dm);
        ConsoleView view;
        view.maxRelogins = *relogins;
        ctl.setView(&view);
        ctl.reloginCountdownSeconds = *reloginWait;
        // A submit answered means the session works again: a later loss gets the full number of
        // tries. Connected before the pipeline's dispatch, so it counts before the next batch goes.
        QObject::connect(&dm.sms(), &TSMSSOCKET::submitNotify, &ctl,
                         [&view](const Gateway::TSubmitResp &, quint32 s) {
                             if (s == 0)
                                 view.relogins = 0;
                         });
        SendPipeline pipe(dm, ctl);
        pipe.dispatch.ignoreQuietHours = quietOption == QLatin1String("ignore");
        ContactBook book(dm);
        Inbox inbox(dm);
        if (inboxRun) {
            // Received messages are stored, printed, then forwarded and answered as the settings say.
            inbox.lookupContact = [&book](const QString &n) {
                const ContactBook::Found f = book.LookupContactByNumber(n);
                return Inbox::Sender{f.folderName, f.name};
            };
            inbox.queueMessage = [&pipe](const QString &n, const QString &t) {
                pipe.queue.QueueSingleMessage(n, t, QString(), QString(), true);
            };
            inbox.dispatchRunning = [&pipe] {
                return pipe.dispatch.SendingInProgress || pipe.dispatch.progressTotal != 0;
            };
            inbox.startDispatch = [&pipe] { pipe.dispatch.startRun(); };
            ctl.attachInbox(inbox);
            ctl.deliversStored = [&](const std::vector<Inbox::Message> &messages) {
                for (const Inbox::Message &m : messages) {
                    const QString source = Inbox::storedSource(m.source);
                    out() << inboxLine({m.arrived.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), source,
                                        book.LookupContactByNumber(source).name, m.content})
                          << Qt::endl;
                }
                inbox.afterStored(messages);
            };
        }
        // Forbidden words download in the background; the command line waits for nothing it need not.
        QObject::disconnect(&ctl, &MainController::filterWordsDownloadRequested, nullptr, nullptr);
        // The resume question is answered by the command line's own rule instead of the pipeline's.
        QObject::disconnect(&ctl, &MainController::resumeOffered, nullptr, nullptr);
        QObject::connect(&ctl, &MainController::resumeOffered, &pipe.dispatch, [&](bool) {
            prompter.resumeAsked = false;
            pipe.queue.resumeAtSessionStart(false);
            // Logged in again after a lost connection, with nothing left to continue: the batch
            // lost with the connection was the last one, so the run ends here.
            if (view.loggedIn && !prompter.resumeAsked && pipe.dispatch.SendingInProgress)
                pipe.dispatch.finishRun(false);
        });
        QObject::connect(&pipe.dispatch, &Dispatch::progressChanged, &pipe.dispatch, [](int done, int total) {
            if (total > 0)
                out() << "已提交 " << done << "/" << total << Qt::endl;
        });
        QString status;
        QObject::connect(&pipe.dispatch, &Dispatch::statusChanged, &pipe.dispatch,
                         [&status](const QString &s) { status = s; });

        // The stored login values, each replaced only by an option given; the login stores what
        // it used, as the login dialog does, so an automatic re-login uses the same values.
        auto stored = [&](const char *key) { return dm.ReadSetting(QLatin1String(key)); };
        const QString user = p.isSet("user") ? p.value("user") : stored("user");
        const QString password = givenPassword
                                     ? *givenPassword
                                     : QString::fromUtf8(QByteArray::fromBase64(stored("pass").toLatin1()));
        const QString server = p.isSet("server") ? p.value("server") : dm.ReadSetting(QStringLiteral("host"), QStringLiteral("服务器1"));
        ProxyChoice proxy{stored("proxyname"), stored("proxyip"), stored("proxyport"), stored("proxyusr"),
                          stored("proxypass")};
        if (proxy.name.isEmpty())
            proxy.name = QStringLiteral("不使用代理");
        if (proxyOption) {
            proxy.name = proxyOption->name;
            // "none" switches the proxy off and keeps its stored address for later.
            if (!proxyOption->host.isEmpty())
                proxy = *proxyOption;
        }
        if (user.isEmpty()) {
            err() << "没有登录账号：请用 --user 指定。" << Qt::endl;
            return 2;
        }
        std::optional<quint32> loginStatus;
        QObject loginContext; // the connection below ends before the values it uses
        QObject::connect(&dm.sms(), &TSMSSOCKET::actionNotify, &loginContext, [&](quint32 c, quint32 s) {
            if (c == Gateway::Cmd::Login && !loginStatus)
                loginStatus = s;
            // Without automatic re-login a lost connection ends the run at once.
            if (c == Gateway::Cmd::Logout && s == 0 && view.loggedIn && !ctl.ManualLogout &&
                dm.ReadSetting(QStringLiteral("AutoReConnected"), QStringLiteral("1")) != QLatin1String("1"))
                view.gaveUp = true;
        });
        ctl.ManualLogout = true; // a failed login ends the command instead of retrying
        if (!ctl.DoLogin(server, proxy.host, proxy.port, proxy.name, stored("mmpass") == QLatin1String("1"),
                         password, user, proxy.user, proxy.password))
            return 1;
        waitFor([&] { return loginStatus.has_value(); }, QDeadlineTimer(90000));
        if (!loginStatus || *loginStatus != 0 || !ctl.SMSConnected()) {
            err() << "登录失败: "
                  << (loginStatus ? Gateway::GetStatusText(*loginStatus) : QStringLiteral("等待响应超时")) << Qt::endl;
            ctl.FormClose();
            return 1;
        }
        view.loggedIn = true;
        const bool unfinishedAtLogin = prompter.resumeAsked;
        const bool resumed = unfinishedAtLogin && prompter.resumeAnswer == Prompter::Answer::Yes;
        // A send interrupted again by a lost connection continues at each re-login of this run.
        prompter.resumeAnswer = Prompter::Answer::Yes;
        out() << "登录成功：" << dm.sms().session().UserName << "，余额 " << dm.sms().session().Balance << " 条" << Qt::endl;

        auto finish = [&](int code) {
            ctl.FormClose();
            return code;
        };
        if (prompter.unanswered) {
            err() << "上次的发送未完成：请用 --resume continue 或 --resume clear 指定。" << Qt::endl;
            return finish(1);
        }
        const QDeadlineTimer deadline(qint64(*timeoutSecs) * 1000);
        // Waits for the run in progress; false (with the reason printed) when it did not complete.
        // A run held by the quiet hours is waited for only when asked to.
        auto quietHeld = [&] { return !quietWait && pipe.dispatch.quietHeldUntil().isValid(); };
        auto runCompleted = [&](const QString &what) {
            if (!waitFor([&] { return !pipe.dispatch.SendingInProgress || view.gaveUp || quietHeld(); }, deadline)) {
                err() << what << "超时，未完成；剩余 " << pipe.dispatch.QueueCount()
                      << " 条在队列中，下次可用 --resume continue 继续。" << Qt::endl;
                return false;
            }
            if (quietHeld()) {
                err() << QuietHours::heldText(pipe.dispatch.quietHeldUntil()) << "；" << what << "未完成，剩余 "
                      << pipe.dispatch.QueueCount()
                      << " 条在队列中。可加 --quiet-hours wait 等到时段结束，或之后用 --resume continue 继续。"
                      << Qt::endl;
                return false;
            }
            if (view.gaveUp) {
                // The batch whose answer was lost is kept as unconfirmed, never sent again.
                pipe.dispatch.PurgeSubmittedFromQueue();
                err() << "与网关的连接已断开"
                      << (view.maxRelogins > 0 ? QStringLiteral("，重新登录 %1 次未成功").arg(view.relogins)
                                               : QString())
                      << "；" << what << "未完成，剩余 " << pipe.dispatch.QueueCount()
                      << " 条在队列中，下次可用 --resume continue 继续。" << Qt::endl;
                return false;
            }
            if (pipe.dispatch.QueueCount() > 0) {
                err() << what << "中断：" << (status.isEmpty() ? QStringLiteral("网关没有应答") : status)
                      << "；剩余 " << pipe.dispatch.QueueCount()
                      << " 条在队列中，下次可用 --resume continue 继续。" << Qt::endl;
                return false;
            }
            return true;
        };
        if (resumed) {
            if (!runCompleted(QStringLiteral("继续上次的发送")))
                return finish(1);
            out() << "上次未完成的发送已完成。" << Qt::endl;
        }
        if (inboxRun) {
            if (p.isSet("unread")) {
                QSqlQuery q = dm.db().newQuery();
                dm.db().ExecSqlOn(q, inbox.unreadQuery(), true);
                while (q.next())
                    out() << inboxLine({SqlDialect::displayText(q.value(5)), q.value(1).toString(),
                                        q.value(2).toString().trimmed(), q.value(6).toString()})
                          << Qt::endl;
            }
            // Received messages are stored as they come; the wait ends early only when the
            // connection is lost for good.
            waitFor([&] { return view.gaveUp; }, QDeadlineTimer(qint64(*waitSecs) * 1000));
            ctl.storeHeldRecords();
            // Forwards and answers queued meanwhile go out before the program ends.
            if (pipe.dispatch.SendingInProgress && !runCompleted(QStringLiteral("转发和自动回复")))
                return finish(1);
            return finish(0);
        }
        if (dataRun) {
            cli::DataCommandContext ctx{dm, prompter, commands, p};
            return finish(cli::runDataCommand(ctx));
        }
        if (!sendRun) {
            if (!unfinishedAtLogin)
                out() << "没有未完成的发送。" << Qt::endl;
            else if (!resumed)
                out() << "上次未完成的发送已清除。" << Qt::endl;
            return finish(0);
        }
        if (resumed && afterResume != QLatin1String("send")) {
            // The numbers of this run are most likely those just continued.
            if (afterResume == QLatin1String("skip")) {
                out() << "本次的号码未发送（--after-resume skip）。" << Qt::endl;
                return finish(0);
            }
            err() << "已继续完成上次未完成的发送；为免同一批号码收到两次，本次的号码未发送。"
                     "确要再发送请加 --after-resume send，只继续上次的发送可加 --after-resume skip。"
                  << Qt::endl;
            return finish(1);
        }

        if (!p.isSet("quiet-hours")) {
            // Inside the quiet hours a send for now needs to be told what to do.
            const QuietHours quiet = QuietHours::read(dm);
            const QDateTime now = clock.now();
            const QDateTime at = QDateTime::fromString(sendTime, QuietHours::timeFormat());
            if (!(at.isValid() && at > now) && quiet.contains(now)) {
                err() << "现在是免打扰时段（" << quiet.rangeText() << "）：请用 --quiet-hours wait（定时到"
                      << quiet.endAfter(now).toString(QStringLiteral("HH:mm"))
                      << "发送）或 --quiet-hours ignore（立即发送）指定。" << Qt::endl;
                return finish(1);
            }
        }
        QString folderCode;
        if (p.isSet("folder")) {
            folderCode = ContactFolders(dm).FolderCodeByName(p.value("folder").trimmed());
            if (folderCode.isEmpty()) {
                err() << "名片夹“" << p.value("folder").trimmed() << "”不存在。" << Qt::endl;
                return finish(1);
            }
        }
        if (p.isSet("numbers")) {
            NumberImport import(pipe.list);
            import.open(p.value("numbers"), true);
            import.selectTable(0);
            std::atomic<bool> cancel{false};
            const auto counts = import.run(0, {}, cancel);
            out() << NumberImport::resultText(counts) << Qt::endl;
        }
        if (!folderCode.isEmpty()) {
            const int added = pipe.list.AddFolderTreeNumbers(folderCode);
            out() << "名片夹“" << p.value("folder").trimmed() << "”及其下级名片夹：加入 " << added
                  << " 个号码" << Qt::endl;
        }
        if (!pipe.list.HasRecipients()) {
            err() << "号码为空" << Qt::endl;
            return finish(1);
        }
        pipe.queue.confirmSend = [&] {
            if (p.isSet("yes"))
                return true;
            err() << "请用 --yes 确认发送给 " << pipe.list.numbers().count() << " 个号码。" << Qt::endl;
            return false;
        };
        pipe.queue.SaveComposition(QString(), FilterLineBreaks(dm, text), QStringLiteral("普通"), sendTime);
        if (!pipe.queue.sendClicked(text, QStringLiteral("普通"), sendTime, false))
            return finish(1);
        if (!runCompleted(QStringLiteral("发送")))
            return finish(1);
        out() << "余额 " << dm.sms().session().Balance << " 条" << Qt::endl;
        return finish(0);
    } catch (const VelaroError &e) {
        err() << e.text() << Qt::endl;
        return 1;
    }
}
