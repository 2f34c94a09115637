// The main window during a campaign as it really runs: 100,000 numbers of a customer list in
// their own (shuffled) order, imported into the send list and sent with the send button, the
// delivery reports arriving 500 ms after each Submit. A 10 ms timer measures how long the event
// loop is ever held up until every Submit is answered and every report is stored and
// acknowledged. A second case measures the CPU time of the logged-in window waiting idle.
//
// Every event handler is timed (its longest stretch without a nested event loop); the slowest
// are printed to stderr, so a stall can be traced to the handler that caused it.
#include "BenchMain.h"
#include "BenchSim.h"
#include "Simulator.h"
#include "app/MainController.h"
#include "app/ui/u_nemain.h"
#include "common/Clock.h"
#include "common/ScriptedPrompter.h"
#include "gateway/SMSSOCKET.h"
#include "sending/NumberImport.h"
#include "sending/SendPipeline.h"
#include "sending/ui/ComposePanel.h"
#include "sending/ui/PromptOnSendFrm.h"
#include "sending/ui/SendPage.h"
#include "store/dm.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <sys/resource.h>
#include <unordered_set>

namespace {

constexpr int Numbers = 100000;

// Times the longest stretch each kind of handler runs without giving the event loop a turn:
// a nested event loop inside a handler ends one stretch and starts the next. Events sent
// directly from inside a handler (show, paint, layout) are part of its stretch.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    struct Slow {
        qint64 maxNs = 0;
        int over100ms = 0;
        int over20ms = 0;
    };
    std::atomic<bool> tracing{false};

    bool notify(QObject *receiver, QEvent *event) override
    {
        // Every thread's events pass here; only the window's thread is traced.
        if (!tracing || QThread::currentThread() != thread() || (!m_stack.empty() && !fromEventLoop(event)))
            return QApplication::notify(receiver, event);
        const qint64 start = m_clock.nsecsElapsed();
        if (!m_stack.empty())
            closeStretch(m_stack.back(), start);
        m_stack.push_back(
            Frame{receiver->metaObject()->className(), receiver->objectName(), event->type(), start});
        const bool r = QApplication::notify(receiver, event);
        const qint64 end = m_clock.nsecsElapsed();
        closeStretch(m_stack.back(), end);
        m_stack.pop_back();
        if (!m_stack.empty())
            m_stack.back().stretchStart = end;
        else
            m_busyNs += end - start;
        return r;
    }

    // The time spent in handlers since startTrace(); the rest the thread waited for events.
    double busySecs() const { return m_busyNs / 1e9; }
    void startTrace()
    {
        m_slow.clear();
        m_stalls.clear();
        m_busyNs = 0;
        m_clock.start();
        tracing = true;
    }
    // The handlers with a stretch over 20 ms, slowest first.
    void printTrace(const char *title)
    {
        tracing = false;
        std::vector<std::pair<QString, Slow>> rows(m_slow.begin(), m_slow.end());
        std::sort(rows.begin(), rows.end(),
                  [](const auto &a, const auto &b) { return a.second.maxNs > b.second.maxNs; });
        std::fprintf(stderr, "-- %s: handlers holding the event loop over 20 ms\n", title);
        std::fprintf(stderr, "%10s %8s %8s  %s\n", "max_ms", ">20ms", ">100ms", "receiver / event");
        for (const auto &[what, s] : rows)
            if (s.over20ms > 0)
                std::fprintf(stderr, "%10.1f %8d %8d  %s\n", s.maxNs / 1e6, s.over20ms, s.over100ms,
                             qPrintable(what));
        for (const Stall &s : m_stalls)
            std::fprintf(stderr, "   over 100 ms at %.3f s: %.1f ms in %s\n", s.atNs / 1e9, s.ns / 1e6,
                         qPrintable(s.what));
    }

private:
    // The kinds that reach a handler only through a turn of an event loop.
    static bool fromEventLoop(const QEvent *e)
    {
        switch (e->type()) {
        case QEvent::Timer:
        case QEvent::SockAct:
        case QEvent::SockClose:
        case QEvent::MetaCall:
        case QEvent::DeferredDelete:
        case QEvent::UpdateRequest:
        case QEvent::Quit:
            return true;
        default:
            return e->spontaneous();
        }
    }
    struct Frame {
        const char *className;
        QString objectName;
        QEvent::Type type;
        qint64 stretchStart;
    };
    void closeStretch(const Frame &f, qint64 now)
    {
        const qint64 ns = now - f.stretchStart;
        if (ns < 20000000)
            return;
        const QString what = QStringLiteral("%1 \"%2\" / event %3")
                                 .arg(QLatin1String(f.className), f.objectName)
                                 .arg(int(f.type));
        Slow &s = m_slow[what];
        s.maxNs = std::max(s.maxNs, ns);
        ++s.over20ms;
        if (ns > 100000000) {
            ++s.over100ms;
            if (m_stalls.size() < 20)
                m_stalls.push_back({f.stretchStart, ns, what});
        }
    }

    QElapsedTimer m_clock;
    qint64 m_busyNs = 0;
    std::vector<Frame> m_stack;
    std::map<QString, Slow> m_slow;
    struct Stall {
        qint64 atNs, ns;
        QString what;
    };
    std::vector<Stall> m_stalls; // the first ones over 100 ms, in order
};

TimedApplication *timedApp()
{
    return static_cast<TimedApplication *>(QCoreApplication::instance());
}

double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// 100,000 distinct mobile numbers of the 13x, 15x and 18x ranges the groups take, in random order.
QByteArray shuffledNumbers()
{
    static const int prefixes[] = {130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 150, 151, 152, 153,
                                   155, 156, 157, 158, 159, 180, 182, 183, 185, 186, 187, 188, 189};
    std::mt19937_64 random(20261212);
    std::uniform_int_distribution<int> prefix(0, int(std::size(prefixes)) - 1);
    std::uniform_int_distribution<int> rest(0, 99999999);
    std::unordered_set<qint64> seen;
    QByteArray out;
    while (int(seen.size()) < Numbers) {
        const qint64 n = qint64(prefixes[prefix(random)]) * 100000000 + rest(random);
        if (seen.insert(n).second)
            out += QByteArray::number(n) + "\r\n";
    }
    return out;
}

// The provider simulator on its own thread, and the window of the program logged in to it, put
// together as the program's start-up does.
struct Session {
    SimGateway gw{campaignSimConfig(500)}; // first in, last out
    std::atomic<qint64> reportsAcked{0};
    QTemporaryDir home;
    ScriptedPrompter prompter;
    SystemClock clock;
    std::unique_ptr<TDataM> dm;
    std::unique_ptr<MainController> ctl;
    std::unique_ptr<SendPipeline> pipe;
    std::unique_ptr<Tfrmmain> window;
    SendPage *page = nullptr;
    QString error;
    // From a batch handed to the protocol client until its answer reaches the window's thread.
    QObject answerContext;
    QElapsedTimer batchSent;
    std::vector<double> answerWaitMs;

    Session()
    {
        qputenv("VELARO_HOME", QFile::encodeName(home.path()));
        // For a look at the customer database after the run.
        if (qEnvironmentVariableIsSet("VELARO_BENCH_KEEP_HOME")) {
            home.setAutoRemove(false);
            std::fprintf(stderr, "home folder kept: %s\n", qPrintable(home.path()));
        }
        QFile ini(home.filePath(QStringLiteral("provider.ini")));
        ini.open(QIODevice::WriteOnly);
        ini.write(QStringLiteral(
                      "[Provider]\nGatewayHostA=127.0.0.1\nGatewayPort1=%1\nWebServer=http://127.0.0.1:%2\n")
                      .arg(gw.port)
                      .arg(gw.webPort)
                      .toUtf8());
        ini.close();

        dm = std::make_unique<TDataM>(prompter, clock);
        ctl = std::make_unique<MainController>(*dm);
        // Connected before the pipeline, so it sees each answer before the dispatch handles it.
        QObject::connect(&dm->sms(), &TSMSSOCKET::submitNotify, &answerContext, [this] {
            if (batchSent.isValid())
                answerWaitMs.push_back(batchSent.nsecsElapsed() / 1e6);
            batchSent.invalidate();
        });
        pipe = std::make_unique<SendPipeline>(*dm, *ctl);
        // A batch is counted as submitted right after it is handed to the protocol client.
        QObject::connect(&pipe->dispatch, &Dispatch::progressChanged, &answerContext, [this](int done) {
            if (done > 0)
                batchSent.start();
        });
        window = std::make_unique<Tfrmmain>(*ctl, clock);
        page = new SendPage(*dm, *pipe, prompter);
        window->installSendPage(page, *pipe);

        ctl->DoLogin(QStringLiteral("服务器1"), {}, QStringLiteral("0"), QStringLiteral("不使用代理"), false,
                     QStringLiteral("demo123"), QStringLiteral("demo"), {}, {});
        if (!waitUntil([&] { return ctl->SMSConnected(); }, 20000))
            error = QStringLiteral("login failed on port %1: %2")
                        .arg(gw.port)
                        .arg(prompter.texts().join(QLatin1Char('|')));
        // Shown after the login, as the program does after its login gate.
        window->show();
    }
    ~Session()
    {
        ctl->FormClose();
        window.reset();
        pipe.reset();
        ctl.reset();
        dm.reset();
    }

    // Asks the simulator for its count without waiting for its answer: the window's thread must
    // not be held up by the measurement.
    void requestStats()
    {
        QMetaObject::invokeMethod(
            gw.sim,
            [this] { reportsAcked = gw.sim->statsJson().value(QStringLiteral("reportsAcked")).toInteger(); },
            Qt::QueuedConnection);
    }
};

// The gaps between the ticks of a 10 ms timer; the last gap ends when the meter stops.
class StallMeter {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        gapsMs.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start(10);
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    std::vector<double> gapsMs;

private:
    void tick()
    {
        const qint64 t = m_clock.nsecsElapsed();
        gapsMs.push_back((t - m_last) / 1e6);
        m_last = t;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

struct GapFigures {
    double maxMs = 0, p99Ms = 0;
    int over100ms = 0;
};
GapFigures figures(std::vector<double> gaps)
{
    GapFigures f;
    if (gaps.empty())
        return f;
    std::sort(gaps.begin(), gaps.end());
    f.maxMs = gaps.back();
    f.p99Ms = gaps[std::min(gaps.size() - 1, size_t(0.99 * double(gaps.size())))];
    f.over100ms = int(gaps.end() - std::upper_bound(gaps.begin(), gaps.end(), 100.0));
    return f;
}

void BM_WindowDuringCampaign(benchmark::State &state)
{
    Session s;
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    QTemporaryDir files;
    const QString list = files.filePath(QStringLiteral("customers.txt"));
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        f.write(shuffledNumbers());
    }
    StallMeter meter;
    size_t clickGaps = 0;
    double runSecs = 0, dispatchSecs = 0, busySecs = 0, cpuSecs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The numbers come in as the import dialog brings them: the list file read in its order.
        NumberImport import(s.pipe->list);
        import.open(list, true);
        import.selectTable(0);
        std::atomic<bool> cancel{false};
        import.run(0, {}, cancel);
        s.page->compose->composeEdit->setPlainText(
            QStringLiteral("【会员日】尊敬的会员，本周六全场八折，凭短信到店再领精美礼品一份，详询门店。"));
        // The send confirmation is answered "确定" as soon as it shows.
        QTimer confirm;
        QObject::connect(&confirm, &QTimer::timeout, [&] {
            if (auto *d = qobject_cast<TPromptOnSendForm *>(QApplication::activeModalWidget()))
                d->okButton->click();
        });
        confirm.start(20);
        state.ResumeTiming();

        QElapsedTimer run;
        run.start();
        const double cpu0 = cpuMs(RUSAGE_SELF);
        timedApp()->startTrace();
        meter.start();
        // Clicked from the event loop, as the mouse does, so the trace sees the click's handler.
        bool clicked = false;
        QMetaObject::invokeMethod(
            s.page->sendButton,
            [&] {
                s.page->sendButton->click();
                clicked = true;
                clickGaps = meter.gapsMs.size() + 1; // the gap the click ends with is the next tick's
            },
            Qt::QueuedConnection);
        QTimer stats;
        QObject::connect(&stats, &QTimer::timeout, [&] { s.requestStats(); });
        stats.start(100);
        bool refused = false, answered = false;
        const bool done = waitUntil(
            [&] {
                if (!clicked)
                    return false;
                if (!answered && !s.pipe->dispatch.SendingInProgress) {
                    answered = true;
                    dispatchSecs = run.elapsed() / 1e3;
                    // A run that went out ends with its summary; a refused click shows none.
                    refused = s.prompter.texts().filter(QStringLiteral("本次成功提交")).isEmpty();
                }
                return refused || (answered && s.reportsAcked >= Numbers);
            },
            600000);
        confirm.stop();
        runSecs = run.elapsed() / 1e3;
        cpuSecs = (cpuMs(RUSAGE_SELF) - cpu0) / 1e3;
        meter.stop();
        busySecs = timedApp()->busySecs();
        timedApp()->printTrace("send click to the last report stored");
        if (!done || refused) {
            state.SkipWithError(
                qPrintable(QStringLiteral("run incomplete: %1 reports acknowledged, queue %2; %3")
                               .arg(s.reportsAcked.load())
                               .arg(s.pipe->dispatch.QueueCount())
                               .arg(s.prompter.texts().join(QLatin1Char('|')))));
            return;
        }
    }
    const GapFigures all = figures(meter.gapsMs);
    const GapFigures click = figures(
        {meter.gapsMs.begin(), meter.gapsMs.begin() + qsizetype(std::min(clickGaps, meter.gapsMs.size()))});
    const GapFigures after = figures(
        {meter.gapsMs.begin() + qsizetype(std::min(clickGaps, meter.gapsMs.size())), meter.gapsMs.end()});
    state.counters["numbers_per_s"] = Numbers / runSecs;
    state.counters["dispatch_s"] = dispatchSecs;
    state.counters["reports_tail_ms"] = (runSecs - dispatchSecs) * 1e3;
    state.counters["max_stall_ms"] = all.maxMs;
    state.counters["stalls_over_100ms"] = all.over100ms;
    state.counters["p99_gap_ms"] = all.p99Ms;
    // The same split: inside the send click (confirmation and queueing), and the run after it.
    state.counters["click_max_stall_ms"] = click.maxMs;
    state.counters["run_max_stall_ms"] = after.maxMs;
    state.counters["run_stalls_over_100ms"] = after.over100ms;
    // Where the time goes: the window's thread handling events, and the CPU time of the whole
    // process, simulator included.
    state.counters["main_busy_s"] = busySecs;
    state.counters["answer_wait_ms"] =
        s.answerWaitMs.empty() ? 0.0
                               : std::accumulate(s.answerWaitMs.begin(), s.answerWaitMs.end(), 0.0) /
                                     double(s.answerWaitMs.size());
    state.counters["process_cpu_s"] = cpuSecs;
    state.counters["reports_stored"] =
        s.dm->db().scalar(QStringLiteral("select count(*) from 状态报告表")).toInt();
}
BENCHMARK(BM_WindowDuringCampaign)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The logged-in window with nothing to do, waiting 3 s: the CPU time it takes should be near zero.
void BM_WindowIdleWait(benchmark::State &state)
{
    Session s;
    if (!s.error.isEmpty()) {
        state.SkipWithError(qPrintable(s.error));
        return;
    }
    // Whatever the login started settles first.
    waitUntil([] { return false; }, 1000);
    double process = 0, mainThread = 0;
    for (auto _ : state) {
        const double p0 = cpuMs(RUSAGE_SELF), t0 = cpuMs(RUSAGE_THREAD);
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        process += cpuMs(RUSAGE_SELF) - p0;
        mainThread += cpuMs(RUSAGE_THREAD) - t0;
    }
    state.counters["idle_cpu_ms"] = process / double(state.iterations());
    state.counters["idle_main_thread_cpu_ms"] = mainThread / double(state.iterations());
}
BENCHMARK(BM_WindowIdleWait)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
