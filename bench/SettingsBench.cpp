// The settings dialog as the user opens it from the toolbar: every option read from the store of a
// machine with several login names, the birthday greetings read from the phrase database, the
// dark skin in effect, the dialog shown and painted. Beside it a plain program reading the same
// keys from the same file in one pass.
#include "BenchWidgetsMain.h"
#include "common/Clock.h"
#include "common/IniFile.h"
#include "common/ScriptedPrompter.h"
#include "settings/Skins.h"
#include "settings/ui/u_set.h"
#include "store/dm.h"
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

const char *const accountKeys[] = {"skin",
                                   "srzfy",
                                   "srts",
                                   "srjsfs",
                                   "kqjrtx",
                                   "taskrecshow",
                                   "taskrecpopup",
                                   "showtext",
                                   "replytomobile",
                                   "mobile",
                                   "autoreply",
                                   "reply_msg",
                                   "exitcompact",
                                   "everywork",
                                   "autoback",
                                   "everyday",
                                   "dayautoback",
                                   "ReplySetup",
                                   "NewNumAutoAddToCard",
                                   "AddPrefix",
                                   "IsPrefix",
                                   "FiltrateCRLF",
                                   "IgnoreInvalid",
                                   "ReplyAllMan",
                                   "AutoReConnected",
                                   "NoSystemLB",
                                   "QuietHours",
                                   "QuietFrom",
                                   "QuietTo"};
const char *const machineKeys[] = {"onauto", "totask", "autologin", "autofileter", "Logged", "AutoUpdate"};

// A machine used by a few login names, each with every option and the login data stored.
struct Machine {
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;

    Machine()
    {
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
        dm = std::make_unique<TDataM>(prompter, clock);
        Skins::installDefaults();
        for (const char *user : {"demo", "shop01", "shop02", "branch-east", "alice"}) {
            dm->WriteSetting("user", QString::fromLatin1(user));
            for (const char *k : accountKeys)
                dm->WriteSetting(QLatin1String(k), QStringLiteral("1"));
            dm->WriteSetting("skin", "深色");
            dm->WriteSetting("srzfy", "生日快乐，万事如意！");
            dm->WriteSetting("reply_msg", "您好，信息已收到，稍后回复。");
            dm->WriteSetting("mobile", "13912345678");
            dm->WriteSetting("everywork", "五");
            dm->WriteSetting("everyday", "18");
            dm->WriteSetting("pass", "c2VjcmV0");
            dm->WriteSetting("proxyname", "不使用代理");
        }
        for (const char *k : machineKeys)
            dm->WriteSetting(QLatin1String(k), QStringLiteral("0"));
        dm->WriteSetting("userlist", "demo,shop01,shop02,branch-east,alice,");
        dm->LastWord = "【可直接回复】";
        qApp->setStyleSheet(Skins::styleSheet(Skins::fileFor("深色")));
    }
    ~Machine() { qApp->setStyleSheet(QString()); }
};

void BM_SettingsDialogOpen(benchmark::State &state)
{
    Machine m;
    for (auto _ : state) {
        Tfrm_set d(*m.dm);
        d.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(d.grab());
    }
    state.counters["keys"] = std::size(accountKeys) + std::size(machineKeys);
}
BENCHMARK(BM_SettingsDialogOpen)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

// The plain way: the settings file read once and the same keys looked up in it.
void BM_PlainReadSameKeys(benchmark::State &state)
{
    Machine m;
    const QString path = m.dm->settings().path();
    int found = 0;
    for (auto _ : state) {
        IniFile ini(IniFile::Mode::Escaped);
        ini.load(path);
        const QString section =
            QStringLiteral("tvsms\\") + ini.value(QStringLiteral("tvsms"), QStringLiteral("user"));
        found = 0;
        for (const char *k : accountKeys)
            found += !ini.value(section, QLatin1String(k)).isEmpty();
        for (const char *k : machineKeys)
            found += !ini.value(QStringLiteral("tvsms"), QLatin1String(k)).isEmpty();
        benchmark::DoNotOptimize(found);
    }
    state.counters["keys"] = found;
}
BENCHMARK(BM_PlainReadSameKeys)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return benchWidgetsMain(argc, argv);
}
