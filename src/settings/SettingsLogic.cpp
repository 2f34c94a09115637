#include "settings/SettingsLogic.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/NumberRules.h"
#include "settings/Skins.h"
#include "store/dm.h"
#include <optional>

namespace {
const QString On = QStringLiteral("1");

QTime parseQuietTime(const QString &text, QTime def)
{
    const QTime t = QTime::fromString(text.trimmed(), SettingsLogic::quietTimeFormat());
    return t.isValid() ? t : def;
}
} // namespace

SettingsLogic::SettingsLogic(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QStringList SettingsLogic::weekdays()
{
    return {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三"), QStringLiteral("四"),
            QStringLiteral("五"), QStringLiteral("六"), QStringLiteral("日")};
}

QStringList SettingsLogic::hours()
{
    QStringList out;
    for (int h = 1; h <= 24; ++h)
        out << QString::number(h);
    return out;
}

QString SettingsLogic::read(const QString &key, const QString &def) const
{
    return def.isEmpty() ? m_dm.ReadSetting(key) : m_dm.ReadSetting(key, def);
}

void SettingsLogic::write(const QString &key, const QString &value)
{
    m_pending.emplace_back(key, value);
}

void SettingsLogic::flush()
{
    const auto values = std::move(m_pending);
    m_pending.clear();
    m_dm.settings().WriteSettings(values);
}

SettingsValues SettingsLogic::load()
{
    SettingsValues v;
    auto flag = [this](const char *key, const char *def = "") {
        return read(QString::fromLatin1(key), QString::fromLatin1(def)) == On;
    };
    v.skin = read(QStringLiteral("skin"));
    v.autoStart = flag("onauto");
    v.startInTray = flag("totask");
    v.autoLogin = flag("autologin", "0");
    v.autoFilter = flag("autofileter");
    v.keepLog = flag("Logged", "1");
    v.autoUpdate = flag("AutoUpdate", "1");
    v.newNumbersToContacts = flag("NewNumAutoAddToCard", "0");
    v.ignoreInvalid = flag("IgnoreInvalid", "0");
    v.autoReconnect = flag("AutoReConnected", "1");
    v.noSystemFolders = flag("NoSystemLB", "0");
    v.weeklyBackup = flag("autoback");
    v.backupWeekday = read(QStringLiteral("everywork"));
    v.compactOnExit = flag("exitcompact", "0");
    v.dailyBackup = flag("dayautoback");
    v.backupHour = read(QStringLiteral("everyday"));

    v.autoReply = flag("autoreply");
    v.replyText = read(QStringLiteral("reply_msg"));
    v.trayScroll = flag("taskrecshow");
    v.popup = flag("taskrecpopup");
    v.popupShowsText = flag("showtext");
    v.forward = flag("replytomobile");
    v.forwardNumber = read(QStringLiteral("mobile"));
    v.forwardToAllContacts = flag("ReplyAllMan", "0");
    v.serverReply = read(QStringLiteral("ReplySetup"), QStringLiteral("c")) != QLatin1String("c");

    v.holidayReminder = flag("kqjrtx");
    v.birthdayReminder = flag("srts");
    v.birthdayGreeting = read(QStringLiteral("srzfy"));
    const QString method = read(QStringLiteral("srjsfs"), QStringLiteral("1"));
    v.birthdayMethod = method == QLatin1String("2")   ? 2
                       : method == QLatin1String("3") ? 3
                       : method == QLatin1String("4") ? 4
                                                      : 1;

    v.filterLineBreaks = flag("FiltrateCRLF", "1");
    v.lastWord = m_dm.LastWord;
    v.lastWordOn = !v.lastWord.isEmpty();
    v.firstWord = m_dm.FirstWord;
    v.firstWordOn = !v.firstWord.isEmpty();
    v.addPrefix = flag("AddPrefix", "1");
    v.prefixFirst = flag("IsPrefix", "1");

    v.quietHours = flag("QuietHours", "0");
    v.quietFrom = parseQuietTime(read(QStringLiteral("QuietFrom"), QStringLiteral("21:00")), QTime(21, 0));
    v.quietTo = parseQuietTime(read(QStringLiteral("QuietTo"), QStringLiteral("08:00")), QTime(8, 0));

    // Forwarding to every contact needs this client running: the gateway's mode is locked out.
    if (v.forwardToAllContacts)
        v.serverReply = false;
    return v;
}

QStringList SettingsLogic::skinNames() const
{
    return Skins::list();
}

void SettingsLogic::setAutoStart(bool on)
{
    SettingsStore::SetAutoStart(on);
}

bool SettingsLogic::checkForwardNumber(QString &text)
{
    const bool ok = IsValidNumber(text.trimmed());
    if (!ok)
        m_dm.prompter().information(QStringLiteral("手机号码有误"));
    text = NormalizeNumber(text.trimmed());
    return ok;
}

QString SettingsLogic::firstWordWhenChecked() const
{
    return m_dm.sms().session().UserName + QStringLiteral("：");
}

bool SettingsLogic::refuse(const QString &text, Field field)
{
    // What the steps before the refusal wrote stays written.
    flush();
    m_refusedAt = field;
    m_dm.prompter().information(text);
    return false;
}

bool SettingsLogic::confirm(SettingsValues &v)
{
    m_refusedAt = Field::None;
    m_pending.clear();
    if (v.forward && !IsValidNumber(v.forwardNumber.trimmed()))
        return refuse(QStringLiteral("您设置的转发接收号码不正确"), Field::ForwardNumber);
    if (v.quietHours && v.quietFrom.hour() == v.quietTo.hour() && v.quietFrom.minute() == v.quietTo.minute())
        return refuse(QStringLiteral("免打扰时段的开始和结束时间不能相同"), Field::QuietFrom);

    write(QStringLiteral("skin"), v.skin);
    write(QStringLiteral("srzfy"), v.birthdayGreeting);
    writeFlag(QStringLiteral("srts"), v.birthdayReminder);
    write(QStringLiteral("srjsfs"),
          QString::number(v.birthdayMethod >= 1 && v.birthdayMethod <= 4 ? v.birthdayMethod : 1));
    writeFlag(QStringLiteral("kqjrtx"), v.holidayReminder);
    writeFlag(QStringLiteral("taskrecshow"), v.trayScroll);
    writeFlag(QStringLiteral("taskrecpopup"), v.popup);
    writeFlag(QStringLiteral("showtext"), v.popupShowsText);
    writeFlag(QStringLiteral("onauto"), v.autoStart);
    writeFlag(QStringLiteral("totask"), v.startInTray);
    writeFlag(QStringLiteral("autologin"), v.autoLogin);
    writeFlag(QStringLiteral("autofileter"), v.autoFilter);

    // The gateway gets the number in the form it is stored in.
    if (v.forward) {
        v.forwardNumber = NormalizeNumber(v.forwardNumber.trimmed());
        write(QStringLiteral("replytomobile"), On);
        write(QStringLiteral("mobile"), v.forwardNumber);
    } else {
        v.forwardNumber.clear();
        write(QStringLiteral("replytomobile"), QStringLiteral("0"));
        write(QStringLiteral("mobile"), QString());
    }
    if (v.autoReply) {
        write(QStringLiteral("autoreply"), On);
        write(QStringLiteral("reply_msg"), v.replyText);
    } else {
        v.replyText.clear();
        write(QStringLiteral("autoreply"), QStringLiteral("0"));
        write(QStringLiteral("reply_msg"), QString());
    }
    writeFlag(QStringLiteral("exitcompact"), v.compactOnExit);

    if (v.weeklyBackup && v.backupWeekday.trimmed().isEmpty())
        return refuse(QStringLiteral("请设置星期几"), Field::BackupWeekday);
    write(QStringLiteral("everywork"), v.weeklyBackup ? v.backupWeekday.trimmed() : QString());
    writeFlag(QStringLiteral("autoback"), v.weeklyBackup);
    if (v.dailyBackup && v.backupHour.trimmed().isEmpty())
        return refuse(QStringLiteral("请设置每天几点"), Field::BackupHour);
    write(QStringLiteral("everyday"), v.dailyBackup ? v.backupHour.trimmed() : QString());
    writeFlag(QStringLiteral("dayautoback"), v.dailyBackup);

    writeFlag(QStringLiteral("Logged"), v.keepLog);

    // Switching to the client clears the gateway's forwarding; the gateway's mode sends the
    // current number and text at every confirmation.
    std::optional<std::pair<QString, QString>> serverReply;
    const QString oldMode = read(QStringLiteral("ReplySetup"), QStringLiteral("c"));
    const QString newMode = v.serverReply ? QStringLiteral("s") : QStringLiteral("c");
    if (v.serverReply)
        serverReply.emplace(v.forwardNumber.trimmed(), v.replyText.trimmed());
    else if (newMode != oldMode)
        serverReply.emplace(QString(), QString());
    write(QStringLiteral("ReplySetup"), newMode);

    writeFlag(QStringLiteral("AutoUpdate"), v.autoUpdate);
    writeFlag(QStringLiteral("NewNumAutoAddToCard"), v.newNumbersToContacts);
    writeFlag(QStringLiteral("AddPrefix"), v.addPrefix);
    if (v.addPrefix)
        writeFlag(QStringLiteral("IsPrefix"), v.prefixFirst);
    writeFlag(QStringLiteral("FiltrateCRLF"), v.filterLineBreaks);
    writeFlag(QStringLiteral("IgnoreInvalid"), v.ignoreInvalid);
    writeFlag(QStringLiteral("ReplyAllMan"), v.forwardToAllContacts);
    writeFlag(QStringLiteral("AutoReConnected"), v.autoReconnect);
    writeFlag(QStringLiteral("NoSystemLB"), v.noSystemFolders);

    write(QStringLiteral("LastWord"), v.lastWord);
    write(QStringLiteral("FirstWord"), v.firstWord);
    writeFlag(QStringLiteral("QuietHours"), v.quietHours);
    write(QStringLiteral("QuietFrom"), v.quietFrom.toString(quietTimeFormat()));
    write(QStringLiteral("QuietTo"), v.quietTo.toString(quietTimeFormat()));
    flush();

    // Only what was stored takes effect.
    m_dm.sms().setLogged(v.keepLog);
    m_dm.NewNumAutoAddToCard = v.newNumbersToContacts;
    m_dm.LastWord = v.lastWord;
    m_dm.FirstWord = v.firstWord;
    if (serverReply)
        emit serverReplyRequested(serverReply->first, serverReply->second);
    emit composeRecountRequested();
    return true;
}

bool SettingsLogic::manualBackup(const QString &path)
{
    if (path.isEmpty())
        return false;
    try {
        // An existing file is never overwritten: the user picks another name.
        if (!m_dm.db().BackupDatabase(path)) {
            m_dm.prompter().information(QStringLiteral("文件 %1 已存在，请另选一个文件名。").arg(path));
            return false;
        }
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
        return false;
    }
    m_dm.prompter().information(QStringLiteral("备份完毕!"));
    return true;
}

bool SettingsLogic::manualRestore(const QString &path)
{
    if (path.isEmpty())
        return false;
    bool ok = false;
    try {
        ok = m_dm.db().RestoreDatabase(path);
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
        return false;
    }
    if (ok)
        m_dm.prompter().information(QStringLiteral("恢复完毕!"));
    return ok;
}
