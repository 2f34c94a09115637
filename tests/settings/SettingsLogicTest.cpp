#include "settings/SettingsLogic.h"
#include "TempHome.h"
#include "common/Clock.h"
#include "common/IniFile.h"
#include "common/ScriptedPrompter.h"
#include "settings/Skins.h"
#include "store/dm.h"
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

// What the dialog writes for every key when nothing was stored, and where it lives.
struct KeyRule {
    const char *key;
    bool global;
    const char *unsetWritten; // nullptr: not written
};
const KeyRule keyTable[] = {
    {"skin", false, ""},
    {"srzfy", false, ""},
    {"srts", false, "0"},
    {"srjsfs", false, "1"},
    {"kqjrtx", false, "0"},
    {"taskrecshow", false, "0"},
    {"taskrecpopup", false, "0"},
    {"showtext", false, "0"},
    {"onauto", true, "0"},
    {"totask", true, "0"},
    {"autologin", true, "0"},
    {"autofileter", true, "0"},
    {"replytomobile", false, "0"},
    {"mobile", false, ""},
    {"autoreply", false, "0"},
    {"reply_msg", false, ""},
    {"exitcompact", false, "0"},
    {"everywork", false, ""},
    {"autoback", false, "0"},
    {"everyday", false, ""},
    {"dayautoback", false, "0"},
    {"Logged", true, "1"},
    {"ReplySetup", false, "c"},
    {"AutoUpdate", true, "1"},
    {"NewNumAutoAddToCard", false, "0"},
    {"AddPrefix", false, "1"},
    {"IsPrefix", false, "1"},
    {"FiltrateCRLF", false, "1"},
    {"IgnoreInvalid", false, "0"},
    {"ReplyAllMan", false, "0"},
    {"AutoReConnected", false, "1"},
    {"NoSystemLB", false, "0"},
    {"LastWord", false, ""},
    {"FirstWord", false, ""},
    {"QuietHours", false, "0"},
    {"QuietFrom", false, "21:00"},
    {"QuietTo", false, "08:00"},
};

const QString User = QStringLiteral("alice");
const QString Machine = QStringLiteral("tvsms");
const QString Account = QStringLiteral("tvsms\\alice");

class SettingsLogicTest : public ::testing::Test {
protected:
    TempHome home;
    ScriptedPrompter prompter;
    ManualClock clock{QDateTime(QDate(2026, 12, 11), QTime(9, 0))};
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<SettingsLogic> logic;

    void SetUp() override { fresh(); }
    // An empty store with alice as the current login name.
    void fresh()
    {
        logic.reset();
        dm.reset();
        QFile::remove(home.file("settings.ini"));
        dm = std::make_unique<TDataM>(prompter, clock);
        dm->WriteSetting("user", User);
        logic = std::make_unique<SettingsLogic>(*dm);
        prompter.clear();
    }
    IniFile stored() const
    {
        IniFile ini(IniFile::Mode::Escaped);
        EXPECT_TRUE(ini.load(home.file("settings.ini")));
        return ini;
    }
    // The value in the section the key belongs to; nullopt when absent there. A key found in the
    // other section fails the test.
    std::optional<QString> written(const KeyRule &rule) const
    {
        const IniFile ini = stored();
        const QString key = QLatin1String(rule.key);
        const QString own = rule.global ? Machine : Account, other = rule.global ? Account : Machine;
        EXPECT_FALSE(ini.contains(other, key)) << rule.key << " written in the wrong section";
        if (!ini.contains(own, key))
            return std::nullopt;
        return ini.value(own, key);
    }
    bool loadAndConfirm()
    {
        SettingsValues v = logic->load();
        return logic->confirm(v);
    }
};

} // namespace

TEST_F(SettingsLogicTest, EveryKeyRoundTripsInItsWrittenFormAndScope)
{
    // Each case stores a few values (a key starting with '*' is the in-memory copy of that name),
    // loads, confirms unchanged, and expects these keys written so, every other key as when unset.
    struct Case {
        const char *name;
        std::vector<std::pair<const char *, const char *>> stored;
        std::vector<std::pair<const char *, const char *>> expected; // value nullptr: absent
    };
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}},
        {"skin", {{"skin", "深色"}}, {{"skin", "深色"}}},
        {"greeting", {{"srzfy", "生日快乐，万事如意"}}, {{"srzfy", "生日快乐，万事如意"}}},
        {"birthday on", {{"srts", "1"}}, {{"srts", "1"}}},
        {"method 2", {{"srjsfs", "2"}}, {{"srjsfs", "2"}}},
        {"method 3", {{"srjsfs", "3"}}, {{"srjsfs", "3"}}},
        {"method 4", {{"srjsfs", "4"}}, {{"srjsfs", "4"}}},
        {"method unknown", {{"srjsfs", "9"}}, {{"srjsfs", "1"}}},
        {"holiday on", {{"kqjrtx", "1"}}, {{"kqjrtx", "1"}}},
        {"tray scroll", {{"taskrecshow", "1"}}, {{"taskrecshow", "1"}}},
        {"popup", {{"taskrecpopup", "1"}}, {{"taskrecpopup", "1"}}},
        {"popup text", {{"showtext", "1"}}, {{"showtext", "1"}}},
        {"auto start", {{"onauto", "1"}}, {{"onauto", "1"}}},
        {"to tray", {{"totask", "1"}}, {{"totask", "1"}}},
        {"auto login", {{"autologin", "1"}}, {{"autologin", "1"}}},
        {"filter download", {{"autofileter", "1"}}, {{"autofileter", "1"}}},
        {"forwarding",
         {{"replytomobile", "1"}, {"mobile", "13912345678"}},
         {{"replytomobile", "1"}, {"mobile", "13912345678"}}},
        {"forwarding off clears the number",
         {{"replytomobile", "0"}, {"mobile", "13912345678"}},
         {{"replytomobile", "0"}, {"mobile", ""}}},
        {"forward number with leading 0",
         {{"replytomobile", "1"}, {"mobile", "013912345678"}},
         {{"replytomobile", "1"}, {"mobile", "13912345678"}}},
        {"auto reply",
         {{"autoreply", "1"}, {"reply_msg", "稍后联系您"}},
         {{"autoreply", "1"}, {"reply_msg", "稍后联系您"}}},
        {"auto reply off clears the text",
         {{"autoreply", "0"}, {"reply_msg", "稍后联系您"}},
         {{"autoreply", "0"}, {"reply_msg", ""}}},
        {"compact", {{"exitcompact", "1"}}, {{"exitcompact", "1"}}},
        {"weekly backup", {{"autoback", "1"}, {"everywork", "三"}}, {{"autoback", "1"}, {"everywork", "三"}}},
        {"weekly off clears the day",
         {{"autoback", "0"}, {"everywork", "日"}},
         {{"autoback", "0"}, {"everywork", ""}}},
        {"daily backup",
         {{"dayautoback", "1"}, {"everyday", "24"}},
         {{"dayautoback", "1"}, {"everyday", "24"}}},
        {"daily off clears the hour",
         {{"dayautoback", "0"}, {"everyday", "7"}},
         {{"dayautoback", "0"}, {"everyday", ""}}},
        {"log off", {{"Logged", "0"}}, {{"Logged", "0"}}},
        {"server mode", {{"ReplySetup", "s"}}, {{"ReplySetup", "s"}}},
        {"unknown mode counts as server", {{"ReplySetup", "x"}}, {{"ReplySetup", "s"}}},
        {"update off", {{"AutoUpdate", "0"}}, {{"AutoUpdate", "0"}}},
        {"new numbers", {{"NewNumAutoAddToCard", "1"}}, {{"NewNumAutoAddToCard", "1"}}},
        {"prefix off leaves IsPrefix alone",
         {{"AddPrefix", "0"}},
         {{"AddPrefix", "0"}, {"IsPrefix", nullptr}}},
        {"short name at the end", {{"IsPrefix", "0"}}, {{"IsPrefix", "0"}}},
        {"keep line breaks", {{"FiltrateCRLF", "0"}}, {{"FiltrateCRLF", "0"}}},
        {"ignore invalid", {{"IgnoreInvalid", "1"}}, {{"IgnoreInvalid", "1"}}},
        {"forward to all", {{"ReplyAllMan", "1"}}, {{"ReplyAllMan", "1"}}},
        {"no reconnect", {{"AutoReConnected", "0"}}, {{"AutoReConnected", "0"}}},
        {"no system folders", {{"NoSystemLB", "1"}}, {{"NoSystemLB", "1"}}},
        {"last word from memory", {{"*LastWord", "【可直接回复】"}}, {{"LastWord", "【可直接回复】"}}},
        {"first word from memory", {{"*FirstWord", "演示："}}, {{"FirstWord", "演示："}}},
        {"stored words are not what is shown",
         {{"LastWord", "旧"}, {"FirstWord", "旧"}},
         {{"LastWord", ""}, {"FirstWord", ""}}},
        {"quiet hours",
         {{"QuietHours", "1"}, {"QuietFrom", "22:30"}, {"QuietTo", "07:15"}},
         {{"QuietHours", "1"}, {"QuietFrom", "22:30"}, {"QuietTo", "07:15"}}},
        {"quiet times unreadable",
         {{"QuietFrom", "9pm"}, {"QuietTo", "25:00"}},
         {{"QuietFrom", "21:00"}, {"QuietTo", "08:00"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (const auto &[k, v] : c.stored) {
            const QString key = QString::fromUtf8(k);
            if (key == "*LastWord")
                dm->LastWord = QString::fromUtf8(v);
            else if (key == "*FirstWord")
                dm->FirstWord = QString::fromUtf8(v);
            else
                dm->WriteSetting(key, QString::fromUtf8(v));
        }
        ASSERT_TRUE(loadAndConfirm());
        std::map<QString, std::optional<QString>> expected;
        for (const KeyRule &r : keyTable)
            expected[QLatin1String(r.key)] =
                r.unsetWritten ? std::optional<QString>(QString::fromUtf8(r.unsetWritten)) : std::nullopt;
        for (const auto &[k, v] : c.expected)
            expected[QLatin1String(k)] = v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt;
        for (const KeyRule &r : keyTable) {
            SCOPED_TRACE(r.key);
            EXPECT_EQ(written(r), expected[QLatin1String(r.key)]);
        }
        EXPECT_TRUE(prompter.texts().isEmpty()) << prompter.texts().join('|').toStdString();
    }
}

TEST_F(SettingsLogicTest, LoadShowsStoredValuesAndLoadDefaults)
{
    SettingsValues unset = logic->load();
    EXPECT_EQ(unset.skin, "");
    EXPECT_FALSE(unset.autoStart);
    EXPECT_FALSE(unset.autoLogin);
    EXPECT_TRUE(unset.keepLog);
    EXPECT_TRUE(unset.autoUpdate);
    EXPECT_TRUE(unset.autoReconnect);
    EXPECT_TRUE(unset.filterLineBreaks);
    EXPECT_TRUE(unset.addPrefix);
    EXPECT_TRUE(unset.prefixFirst);
    EXPECT_FALSE(unset.serverReply);
    EXPECT_EQ(unset.birthdayMethod, 1);
    EXPECT_FALSE(unset.quietHours);
    EXPECT_EQ(unset.quietFrom, QTime(21, 0));
    EXPECT_EQ(unset.quietTo, QTime(8, 0));

    // Values of another login name are not this one's.
    dm->WriteSetting("user", "bob");
    dm->WriteSetting("FiltrateCRLF", "0");
    dm->WriteSetting("Logged", "0");
    dm->WriteSetting("user", User);
    const SettingsValues alice = logic->load();
    EXPECT_TRUE(alice.filterLineBreaks);
    EXPECT_FALSE(alice.keepLog); // machine-wide

    dm->LastWord = "尾";
    dm->FirstWord = "";
    const SettingsValues words = logic->load();
    EXPECT_TRUE(words.lastWordOn);
    EXPECT_EQ(words.lastWord, "尾");
    EXPECT_FALSE(words.firstWordOn);
}

TEST_F(SettingsLogicTest, RefusalsAndWhatTheyLeaveWritten)
{
    struct Case {
        const char *name;
        std::function<void(SettingsValues &)> change;
        const char *message;
        SettingsLogic::Field field;
        std::vector<const char *> writtenKeys; // must be in the store afterwards
        std::vector<const char *> unwrittenKeys;
    };
    const std::vector<Case> cases = {
        {"forwarding without a number",
         [](SettingsValues &v) {
             v.forward = true;
             v.forwardNumber = "";
         },
         "您设置的转发接收号码不正确",
         SettingsLogic::Field::ForwardNumber,
         {},
         {"skin", "replytomobile", "Logged"}},
        {"forwarding to a short number",
         [](SettingsValues &v) {
             v.forward = true;
             v.forwardNumber = "12345";
         },
         "您设置的转发接收号码不正确",
         SettingsLogic::Field::ForwardNumber,
         {},
         {"skin", "srts"}},
        {"quiet hours from equals to",
         [](SettingsValues &v) {
             v.quietHours = true;
             v.quietFrom = QTime(22, 0);
             v.quietTo = QTime(22, 0);
         },
         "免打扰时段的开始和结束时间不能相同",
         SettingsLogic::Field::QuietFrom,
         {},
         {"skin", "QuietHours", "QuietFrom"}},
        {"weekly backup without a weekday",
         [](SettingsValues &v) {
             v.weeklyBackup = true;
             v.backupWeekday = " ";
         },
         "请设置星期几",
         SettingsLogic::Field::BackupWeekday,
         {"skin", "srzfy", "autofileter", "replytomobile", "mobile", "autoreply", "reply_msg", "exitcompact"},
         {"autoback", "everywork", "dayautoback", "Logged", "ReplySetup", "QuietHours"}},
        {"daily backup without an hour",
         [](SettingsValues &v) {
             v.dailyBackup = true;
             v.backupHour = "";
         },
         "请设置每天几点",
         SettingsLogic::Field::BackupHour,
         {"exitcompact", "autoback", "everywork"},
         {"dayautoback", "everyday", "Logged", "LastWord"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        QSignalSpy recount(logic.get(), &SettingsLogic::composeRecountRequested);
        SettingsValues v = logic->load();
        v.skin = "深色";
        c.change(v);
        EXPECT_FALSE(logic->confirm(v));
        EXPECT_EQ(prompter.texts(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(logic->refusedAt(), c.field);
        EXPECT_EQ(recount.count(), 0);
        const IniFile ini = stored();
        for (const char *k : c.writtenKeys)
            EXPECT_TRUE(ini.contains(Account, QLatin1String(k)) || ini.contains(Machine, QLatin1String(k)))
                << k;
        for (const char *k : c.unwrittenKeys)
            EXPECT_FALSE(ini.contains(Account, QLatin1String(k)) || ini.contains(Machine, QLatin1String(k)))
                << k;
    }
}

TEST_F(SettingsLogicTest, ForwardingModeTellsTheGatewayAsItChanges)
{
    struct Case {
        const char *name;
        const char *storedMode; // nullptr: unset
        bool serverNow;
        bool forward;
        bool reply;
        QStringList sent; // each request as "mobile|text"
        const char *writtenMode;
    };
    const std::vector<Case> cases = {
        {"client stays client", nullptr, false, true, true, {}, "c"},
        {"client to server", "c", true, true, true, {"13912345678|稍后联系您"}, "s"},
        {"server to client clears", "s", false, true, true, {"|"}, "c"},
        {"server stays server re-sends", "s", true, true, true, {"13912345678|稍后联系您"}, "s"},
        {"server with boxes off sends empty texts", "s", true, false, false, {"|"}, "s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        if (c.storedMode)
            dm->WriteSetting("ReplySetup", c.storedMode);
        QStringList sent;
        QObject::connect(logic.get(), &SettingsLogic::serverReplyRequested, logic.get(),
                         [&](const QString &m, const QString &t) { sent << m + "|" + t; });
        SettingsValues v = logic->load();
        v.serverReply = c.serverNow;
        v.forward = c.forward;
        v.forwardNumber = " 013912345678";
        v.autoReply = c.reply;
        v.replyText = " 稍后联系您 ";
        ASSERT_TRUE(logic->confirm(v));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(dm->ReadSetting("ReplySetup"), c.writtenMode);
        // A second confirmation in server mode sends again; in client mode never.
        sent.clear();
        SettingsValues again = logic->load();
        ASSERT_TRUE(logic->confirm(again));
        EXPECT_EQ(sent.size(), c.serverNow ? 1 : 0);
    }
}

TEST_F(SettingsLogicTest, ForwardingToAllContactsLocksClientMode)
{
    dm->WriteSetting("ReplySetup", "s");
    dm->WriteSetting("ReplyAllMan", "1");
    QStringList sent;
    QObject::connect(logic.get(), &SettingsLogic::serverReplyRequested, logic.get(),
                     [&](const QString &m, const QString &t) { sent << m + "|" + t; });
    SettingsValues v = logic->load();
    EXPECT_FALSE(v.serverReply);
    ASSERT_TRUE(logic->confirm(v));
    EXPECT_EQ(dm->ReadSetting("ReplySetup"), "c");
    EXPECT_EQ(sent, QStringList{"|"});
}

TEST_F(SettingsLogicTest, ConfirmationUpdatesTheInMemorySwitchesAndRecounts)
{
    QSignalSpy recount(logic.get(), &SettingsLogic::composeRecountRequested);
    dm->NewNumAutoAddToCard = false;
    dm->sms().setLogged(true);
    SettingsValues v = logic->load();
    v.keepLog = false;
    v.newNumbersToContacts = true;
    v.lastWordOn = false; // the edits are saved whatever their boxes say
    v.lastWord = "【可直接回复】";
    v.firstWord = "演示：";
    ASSERT_TRUE(logic->confirm(v));
    EXPECT_FALSE(dm->sms().logged());
    EXPECT_TRUE(dm->NewNumAutoAddToCard);
    EXPECT_EQ(dm->LastWord, "【可直接回复】");
    EXPECT_EQ(dm->FirstWord, "演示：");
    EXPECT_EQ(dm->ReadSetting("LastWord"), "【可直接回复】");
    EXPECT_EQ(recount.count(), 1);

    v = logic->load();
    v.keepLog = true;
    v.newNumbersToContacts = false;
    ASSERT_TRUE(logic->confirm(v));
    EXPECT_TRUE(dm->sms().logged());
    EXPECT_FALSE(dm->NewNumAutoAddToCard);
    EXPECT_EQ(recount.count(), 2);
}

TEST_F(SettingsLogicTest, ForwardNumberIsCheckedAndNormalisedOnLeaving)
{
    struct Case {
        const char *typed;
        bool ok;
        const char *shown;
    } cases[] = {{"13912345678", true, "13912345678"},
                 {"013912345678", true, "13912345678"},
                 {" 13912345678 ", true, "13912345678"},
                 {"", false, ""},
                 {"12345", false, "12345"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        prompter.clear();
        QString text = QString::fromUtf8(c.typed);
        EXPECT_EQ(logic->checkForwardNumber(text), c.ok);
        EXPECT_EQ(text, QString::fromUtf8(c.shown));
        EXPECT_EQ(prompter.texts(), c.ok ? QStringList() : QStringList{"手机号码有误"});
    }
}

TEST_F(SettingsLogicTest, AutoStartEntryFollowsTheBoxAtOnce)
{
    logic->setAutoStart(true);
    IniFile entry;
    ASSERT_TRUE(entry.load(SettingsStore::autoStartEntryPath()));
    EXPECT_EQ(entry.value("Desktop Entry", "Hidden"), "false");
    logic->setAutoStart(false);
    ASSERT_TRUE(entry.load(SettingsStore::autoStartEntryPath()));
    EXPECT_EQ(entry.value("Desktop Entry", "Hidden"), "true");
    // Nothing of the dialog's own values was written by it.
    EXPECT_FALSE(stored().contains(Machine, "onauto"));
}

TEST(Skins, ListingKeepsTheNameBeforeAnyCaseOfTheExtension)
{
    TempHome home;
    home.write("skins/Dark.SKN", "QWidget { color: white; }");
    home.write("skins/light.skn", "QWidget { color: black; }");
    home.write("skins/old.skn.bak", "x");
    home.write("skins/notes.txt", "x");
    home.write("skins/.skn", "x");
    EXPECT_EQ(Skins::list(), (QStringList{"Dark", "light", "old"}));
    EXPECT_EQ(Skins::fileFor("Dark"), home.file("skins/Dark.SKN"));
    EXPECT_EQ(Skins::fileFor(" light "), home.file("skins/light.skn"));
    EXPECT_EQ(Skins::fileFor("gone"), "");
    EXPECT_EQ(Skins::fileFor(""), "");
    EXPECT_EQ(Skins::fileFor("../skins/light"), "");
    EXPECT_EQ(Skins::styleSheet(Skins::fileFor("light")), "QWidget { color: black; }");
}

TEST(Skins, HostileFilesGiveNoStyleSheet)
{
    TempHome home;
    home.write("skins/binary.skn", QByteArray("QWidget {\0\1\2}", 14));
    home.write("skins/huge.skn", QByteArray(3 << 20, 'a'));
    home.write("skins/latin1.skn", QByteArray("QWidget { font-family: \xe9; }"));
    for (const char *name : {"binary", "huge", "latin1", "missing"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Skins::styleSheet(home.file(QStringLiteral("skins/%1.skn").arg(QLatin1String(name)))), "");
    }
}

TEST(Skins, ShippedSkinsAreInstalledWithoutReplacingTheUsersOwn)
{
    TempHome home;
    home.write("skins/深色.skn", "/* mine */");
    Skins::installDefaults();
    const QStringList names = Skins::list();
    EXPECT_TRUE(names.contains("浅色"));
    EXPECT_TRUE(names.contains("深色"));
    EXPECT_EQ(Skins::styleSheet(Skins::fileFor("深色")), "/* mine */");
    const QString light = Skins::styleSheet(Skins::fileFor("浅色"));
    EXPECT_TRUE(light.contains("QPushButton")) << light.left(80).toStdString();
}
