#include "sending/Dispatch.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/QuietHours.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QRegularExpression>
#include <algorithm>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <exception>

using namespace Gateway;

namespace {

const char *const kClass2[] = {"130", "131", "132", "133", "153", "155", "156", "180", "189", "185", "186"};
const char *const kClass1[] = {"134", "135", "136", "137", "138", "139", "158", "159", "157",
                               "150", "151", "152", "187", "188", "182", "147", "183"};

QString inList(const char *const *list, size_t n)
{
    QStringList items;
    for (size_t i = 0; i < n; ++i)
        items << QLatin1Char('\'') + QLatin1String(list[i]) + QLatin1Char('\'');
    return items.join(QLatin1Char(','));
}

QString gatewayTime(const QVariant &v, qint64 extraSecs)
{
    if (v.isNull() || v.toString().trimmed().isEmpty())
        return {};
    QDateTime t = QDateTime::fromString(v.toString().trimmed().left(19).replace(QLatin1Char('T'), QLatin1Char(' ')),
                                        QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!t.isValid())
        return {};
    return FormatGatewayTime(t.addSecs(extraSecs));
}

} // namespace

Dispatch::Dispatch(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm)
{
    m_quietTimer.setSingleShot(true);
    connect(&m_quietTimer, &QTimer::timeout, this, &Dispatch::quietTimerFired);
}

QString Dispatch::now() const
{
    return m_dm.clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

bool Dispatch::isClass2Prefix(const QString &number)
{
    const QString p = number.left(3);
    for (const char *c : kClass2)
        if (p == QLatin1String(c))
            return true;
    return false;
}

QString Dispatch::groupCondition(const QString &number) const
{
    const QString L = m_dm.db().dialect().LeftFunction();
    if (number.startsWith(QLatin1Char('0')))
        return L + QStringLiteral("(号码,1)='0'");
    bool ok = false;
    number.left(3).toInt(&ok);
    if (!ok || number.size() < 3)
        return {};
    if (isClass2Prefix(number))
        return L + QStringLiteral("(号码,3) in (") + inList(kClass2, std::size(kClass2)) + QLatin1Char(')');
    return L + QStringLiteral("(号码,3) in (") + inList(kClass1, std::size(kClass1)) + QLatin1Char(')');
}

qint64 Dispatch::me() const { return m_dm.db().clientId(); }

int Dispatch::QueueCount()
{
    // Only this client's rows: others sharing a server database run their own sends.
    QSqlQuery &q = m_dm.db().prepared(QStringLiteral("select count(*) as recount from  要发缓存表 where 发送端=?"));
    PreparedSql::exec(q, {me()});
    const int n = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    return n;
}

void Dispatch::startRun()
{
    m_runTimer.start();
    m_textId = -1; // the database may have been opened again since

    // A server plans its kept statements from the table's statistics; taken while the queue was
    // empty, they would have it walk the whole queue for every batch.
    if (m_dm.db().dialect().isServer())
        m_dm.db().ExecSql(QStringLiteral("ANALYZE 要发缓存表"));
    progressComplete = 0;
    progressTotal = 0;
    m_runLeftOut = 0;
    m_runNote.clear();
    leaveOutStopListedQueued();
    progressTotal = QueueCount();
    emit progressChanged(progressComplete, progressTotal);
    DispatchNextBatch();
}

void Dispatch::startQuietRun()
{
    m_runTimer.start();
    m_textId = -1;
    m_runLeftOut = 0;
    m_runNote.clear();
    leaveOutStopListedQueued();
    DispatchNextBatch();
}

void Dispatch::startRunWithStatus(const QString &status)
{
    emit statusChanged(status);
    startRun();
}

int Dispatch::AppendSendHistory(const QString &numbers, const QString &text, const QString &validTime,
                                const QString &atTime, const QString &type)
{
    AccountDatabase &db = m_dm.db();
    // The row's own number, not the largest one: another client may append to a shared database.
    QSqlQuery &q = db.prepared(
        QStringLiteral("insert into 发送历史表(号码,内容,定时时间,发送时间,类型) values(?,?,?,?,?) returning 编号"));
    PreparedSql::exec(q, {numbers, text, validTime, atTime, type});
    const int row = q.next() ? q.value(0).toInt() : 0;
    q.finish();
    if (row == 0)
        throw VelaroError(QStringLiteral("发送历史表没有返回新记录的编号。"));
    return row;
}

void Dispatch::moveUnsendable(const QString &number, const QString &content)
{
    // A number no group takes (only the fast import lets such numbers in) would block the
    // queue for good: it leaves the queue into the history as failed.
    // Such a number is whatever the file held, so it is bound, never written into the statement.
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        QSqlQuery q = db.newQuery();
        PreparedSql::prepare(
            q, QStringLiteral(
                   "insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型,报告) "
                   "select '',号码,'失败',?,组别,姓名,字数,内容,分割条数,类型,'号码无效' "
                   "from 要发缓存表 where 号码=? and 内容=") +
                   content);
        PreparedSql::exec(q, {now(), number});
        PreparedSql::prepare(q, QStringLiteral("delete from 要发缓存表 where 号码=? and 内容=") + content);
        PreparedSql::exec(q, {number});
    });
}

int Dispatch::leaveOutStopListedQueued()
{
    AccountDatabase &db = m_dm.db();
    m_stopListChecked.start();
    m_stopListSeen = stopListState();
    if (m_stopListSeen.startsWith(QLatin1String("0|")))
        return 0;
    // Compared trimmed, as the send list does.
    QSqlQuery q = db.newQuery();
    PreparedSql::prepare(q, QStringLiteral("delete from 要发缓存表 where 发送端=? and trim(号码) in "
                                           "(select 号码 from 退订表) returning 号码"));
    PreparedSql::exec(q, {me()});
    QSet<QString> numbers;
    int rows = 0;
    while (q.next()) {
        numbers.insert(q.value(0).toString().trimmed());
        ++rows;
    }
    q.finish();
    if (rows == 0)
        return 0;
    if (progressTotal != 0) {
        progressTotal = std::max(progressComplete, progressTotal - rows);
        showProgress(progressComplete, progressTotal);
    }
    // Said for the whole run, since every answer rewrites the status pane.
    m_runLeftOut += int(numbers.size());
    m_runNote = stopListedText(m_runLeftOut);
    showStatus(m_runNote);
    return int(numbers.size());
}

void Dispatch::checkStopList()
{
    if (m_stopListChecked.isValid() && m_stopListChecked.elapsed() < stopListCheckMs)
        return;
    m_stopListChecked.start();
    if (stopListState() != m_stopListSeen)
        leaveOutStopListedQueued();
}

QString Dispatch::stopListState()
{
    QSqlQuery &state = m_dm.db().prepared(QStringLiteral("select count(*),max(加入时间) from 退订表"));
    PreparedSql::exec(state, {});
    const QString seen =
        state.next() ? state.value(0).toString() + QLatin1Char('|') + state.value(1).toString() : QString();
    state.finish();
    return seen;
}

bool Dispatch::DispatchNextBatch()
{
    SendingInProgress = true;
    m_quietTimer.stop();
    const QDateTime quietEnd = quietWindowEnd();
    if (!quietEnd.isValid())
        leaveHold();
    // The batch's send record and its rows in the batch table come together or not at all.
    std::optional<Batch> batch;
    m_dm.db().inTransaction([&] { batch = takeNextBatch(false, quietEnd); });
    if (!batch) {
        if (quietEnd.isValid() && QueueCount() > 0) {
            holdUntil(quietEnd);
            return true;
        }
        finishRun(progressTotal != 0 && progressComplete > 0);
        return false;
    }
    // Window messages and stored reports run when this returns to the event loop, while the
    // gateway works on the batch; running them here would only delay it.
    return submitBatch(*batch);
}

std::optional<Dispatch::Batch> Dispatch::takeNextBatch(bool batchTableClear, const QDateTime &heldUntil)
{
    AccountDatabase &db = m_dm.db();
    BatchNumbers.clear();
    // A batch left from an answer that never came is settled first, never sent again.
    if (batchTableClear)
        m_inFlight = 0;
    else
        settleUnansweredBatch();
    // Inside the quiet hours only rows the gateway keeps until after them may go.
    const bool held = heldUntil.isValid();
    const QString heldCond = held ? QStringLiteral(" and 定时时间>=?") : QString();
    for (;;) {
        // Held, answers and forwards go first; their parts that have gone out are forgotten.
        QSqlQuery *found = nullptr;
        for (auto it = held ? m_exemptParts.begin() : m_exemptParts.end(); it != m_exemptParts.end();) {
            QSqlQuery &reply = db.prepared(QStringLiteral(" select  号码,定时时间,内容,类型 from 要发缓存表 where "
                                                          "发送端=? and 内容=? order by 号码,类型 limit 1"));
            PreparedSql::exec(reply, {me(), *it});
            if (reply.next()) {
                found = &reply;
                break;
            }
            reply.finish();
            it = m_exemptParts.erase(it);
        }
        QSqlQuery &first = found ? *found
                                 : db.prepared(QStringLiteral(" select  号码,定时时间,内容,类型 from 要发缓存表 where 发送端=?") +
                                               heldCond + QStringLiteral(" order by 内容,号码,类型 limit 1"));
        if (!found) {
            if (held)
                PreparedSql::exec(first, {me(), heldUntil.toString(QuietHours::timeFormat())});
            else
                PreparedSql::exec(first, {me()});
            if (!first.next()) {
                first.finish();
                return std::nullopt;
            }
        }
        const QString N = first.value(0).toString();
        const QString C = QString::number(first.value(2).toLongLong());
        const QString Y = first.value(3).toString().trimmed();
        first.finish();
        const QString cond = groupCondition(N);
        const bool exempt = m_exemptParts.contains(C.toLongLong());
        std::optional<Batch> batch =
            cond.isEmpty() ? std::nullopt : stageBatch(cond, C, Y, exempt ? QDateTime() : heldUntil);
        if (batch)
            return batch;
        moveUnsendable(N, C);
    }
}

std::optional<Dispatch::Batch> Dispatch::stageBatch(const QString &groupCond, const QString &contentId,
                                                    const QString &type, const QDateTime &heldUntil)
{
    AccountDatabase &db = m_dm.db();
    const qint64 C = contentId.toLongLong();
    const QString &Y = type;
    Batch b;
    // Consecutive batches mostly share their part; a part's text never changes once queued.
    if (C != m_textId) {
        QSqlQuery &text = db.prepared(QStringLiteral(" select  内容 from 要发内容表 where 编号 =? limit 1"));
        PreparedSql::exec(text, {C});
        m_text = text.next() ? text.value(0).toString() : QString();
        text.finish();
        m_textId = C;
    }
    b.content = m_text;
    b.typeName = Y;
    // One statement per number group, kept prepared: the part and the type are bound. Only this
    // client changes its rows, so the look and the copy below find the same ones.
    const bool held = heldUntil.isValid();
    const QString rows = QStringLiteral(" from  要发缓存表 where 发送端=? and ") + groupCond +
                         QStringLiteral(" and 内容=? and 类型=?") +
                         (held ? QStringLiteral(" and 定时时间>=?") : QString()) +
                         QStringLiteral(" order by 内容,号码 limit %1").arg(BatchSize);
    const QVariant heldTime = held ? QVariant(heldUntil.toString(QuietHours::timeFormat())) : QVariant();
    QSqlQuery &q = db.prepared(QStringLiteral(" select 号码,定时时间") + rows);
    if (held)
        PreparedSql::exec(q, {me(), C, Y, heldTime});
    else
        PreparedSql::exec(q, {me(), C, Y});
    QString numbers;
    QVariant lastTime;
    m_batchListed.clear();
    m_batchContent = C;
    while (q.next()) {
        const QString n = q.value(0).toString();
        m_batchListed << n;
        numbers += n + QLatin1Char(';');
        BatchNumbers << (isClass2Prefix(n) ? QStringLiteral("86") + n : n);
        lastTime = q.value(1);
    }
    q.finish();
    if (m_batchListed.isEmpty())
        return std::nullopt;
    b.atTime = gatewayTime(lastTime, 0);
    b.validTime = b.atTime.isEmpty() ? QString() : gatewayTime(lastTime, 864);
    const int open = Y.indexOf(QLatin1Char('('));
    if (open >= 0) {
        const int close = Y.indexOf(QLatin1Char(')'), open);
        b.marker = Y.mid(open + 1, close < 0 ? -1 : close - open - 1);
        b.typeName = Y.left(open);
    }
    b.historyRow = AppendSendHistory(numbers, b.content, b.validTime, b.atTime,
                                     b.typeName + QLatin1Char('(') + b.marker + QLatin1Char(')'));
    // Each row carries the batch's send record, for whoever settles it should its answer never come.
    QSqlQuery &copy = db.prepared(QStringLiteral(" insert into  临时缓存表 "
                                                 "(号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型,发送端,批次) "
                                                 "select 号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型,发送端,? ") +
                                  rows);
    if (held)
        PreparedSql::exec(copy, {b.historyRow, me(), C, Y, heldTime});
    else
        PreparedSql::exec(copy, {b.historyRow, me(), C, Y});
    return b;
}

bool Dispatch::submitBatch(const Batch &b)
{
    quint8 cls = MsgClass::Ordinary;
    if (b.typeName == QStringLiteral("免提"))
        cls = MsgClass::HandsFree;
    else if (b.typeName == QStringLiteral("闪烁"))
        cls = MsgClass::Flash;
    else if (b.typeName == QStringLiteral("免提+闪烁"))
        cls = MsgClass::HandsFreeFlash;
    // A marker that is not "m/n" (an EMS type on a fixed-line number) cannot travel in the
    // part field; the text still goes, as one plain part.
    static const QRegularExpression partForm(QStringLiteral("^\\d{1,3}/\\d{1,3}$"));
    const QString sendMarker = partForm.match(b.marker).hasMatch() ? b.marker : QString();
    SmsRequest request;
    request.numbers = BatchNumbers;
    request.content = b.content;
    request.sequenceNo = quint32(b.historyRow);
    request.msgClass = cls;
    request.scheduleTime = b.atTime;
    request.validTime = b.validTime;
    request.partMarker = sendMarker;
    const quint32 seq = m_dm.sms().PushOneSMS(request);
    if (seq == 0) {
        // Nothing went out: the batch is not in flight and the run cannot go on.
        dropBatch();
        emit statusChanged(QStringLiteral("提交失败: 未登录或内容无法发送"));
        finishRun(false);
        return false;
    }
    m_inFlight = b.historyRow;
    if (progressTotal != 0) {
        progressComplete += int(BatchNumbers.size());
        emit progressChanged(progressComplete, progressTotal);
    }
    return true;
}

void Dispatch::RecordSubmitSuccess(const QString &msgId, const QString &statusText)
{
    // Runs once per answered batch: the statements are prepared once and take their values bound.
    AccountDatabase &db = m_dm.db();
    auto run = [&](const QString &statement, std::initializer_list<QVariant> values) {
        PreparedSql::exec(db.prepared(statement), values);
    };
    // Another client sharing the database may be storing reports of this submit right now;
    // whichever commits second sees the other's rows.
    db.lockSubmit(msgId.toLongLong(), false);
    moveBatchToHistory(me(), msgId, statusText, m_batchListed);
    m_batchListed.clear();
    // A report can overtake the answer to its own submit; its mark is applied now.
    for (const auto &[state, condition] :
         {std::pair{QStringLiteral("非法字符"), QStringLiteral("状态='illegal'")},
          std::pair{QStringLiteral("失败"), QStringLiteral("状态 not in ('DELIVRD','0','illegal')")}}) {
        const QString reports = QStringLiteral(" from 状态报告表 r where r.MSID=? and ") + condition;
        run(QStringLiteral("update 历史表 set 状态=?,报告=(select cast(r.错误代码 as text)") + reports +
                QStringLiteral(
                    " and r.源号码 in (历史表.号码, '86' || 历史表.号码) limit 1) where 群发编号=?") +
                QStringLiteral(" and (号码 in (select r.源号码") + reports +
                QStringLiteral(") or '86' || 号码 in (select r.源号码") + reports + QStringLiteral("))"),
            {state, msgId, msgId, msgId, msgId});
    }
}

void Dispatch::SetSendHistoryMsgId(int row, const QString &msgId)
{
    PreparedSql::exec(m_dm.db().prepared(QStringLiteral("update 发送历史表 set msID=?  where 编号=?")),
                      {msgId, row});
}

void Dispatch::onSubmitNotify(const TSubmitResp &resp, quint32 status)
{
    // An answer for a batch that is no longer in flight (a late one after a logout) changes nothing.
    if (m_inFlight == 0 || resp.Sequence_No != quint32(m_inFlight))
        return;
    AccountDatabase &db = m_dm.db();
    if (status != 0) {
        m_inFlight = 0;
        emit statusChanged(GetStatusText(status));
        // A refusal means nothing went out: the rows stay queued for the next run, and the
        // batch copy goes, so it is never recorded under a later batch's identifier. Without an
        // answer the gateway may have sent it: the copy stays for the next session start.
        if (status != SMS_WAITRESP_TIMEOUT && status != SMS_ERR_TEXT)
            dropBatch();
        finishRun(false);
        return;
    }
    const QString I = QString::number(qint64(resp.MsgID));
    const int row = m_inFlight;
    m_inFlight = 0;
    checkStopList();
    const bool more = progressTotal != 0 ? progressComplete < progressTotal : QueueCount() >= 1;
    // Reaching the quiet hours: this answer is recorded, the rest of the queue waits.
    const QDateTime quietEnd = more ? quietWindowEnd() : QDateTime();
    if (more && !quietEnd.isValid())
        leaveHold();
    // The answer and the taking of the next batch are one commit. Taking it is a savepoint of its
    // own: when it fails, the answer is still recorded and the failure is reported after.
    std::optional<Batch> next;
    std::exception_ptr takeFailed;
    db.inTransaction([&] {
        RecordSubmitSuccess(I, QStringLiteral("成功"));
        SetSendHistoryMsgId(row, I);
        if (!more)
            return;
        try {
            // The answer just emptied the batch table, in this same transaction.
            db.inTransaction([&] { next = takeNextBatch(true, quietEnd); });
        } catch (...) {
            takeFailed = std::current_exception();
        }
    });
    emit balanceChanged(QStringLiteral("账户余额：%1条").arg(m_dm.sms().session().Balance));
    emit statusChanged(m_runNote);
    emit historyChanged();
    if (takeFailed)
        std::rethrow_exception(takeFailed);
    if (next)
        submitBatch(*next);
    else if (quietEnd.isValid() && QueueCount() > 0)
        holdUntil(quietEnd);
    else
        finishRun(progressTotal != 0);
}

QDateTime Dispatch::quietWindowEnd() const
{
    if (ignoreQuietHours)
        return {};
    const QuietHours quiet = QuietHours::read(m_dm);
    const QDateTime now = m_dm.clock().now();
    return quiet.contains(now) ? quiet.endAfter(now) : QDateTime();
}

void Dispatch::holdUntil(const QDateTime &end)
{
    // The run stays in progress (pages disabled, figures kept) with nothing in flight.
    // Said again each time: an answer let through meanwhile rewrites the status pane.
    emit statusChanged(QuietHours::heldText(end));
    if (end != m_heldUntil) {
        m_heldUntil = end;
        emit quietHoldChanged(true, end);
    }
    // Looked at again at least every quietCheckMs: the clock may be set or the machine asleep
    // meanwhile, the setting may change, and rows scheduled for after the window may come.
    const qint64 left = m_dm.clock().now().msecsTo(end);
    m_quietTimer.start(int(std::clamp<qint64>(left, 0, std::max(1, quietCheckMs))));
}

void Dispatch::leaveHold()
{
    if (!m_heldUntil.isValid())
        return;
    const QDateTime was = m_heldUntil;
    m_heldUntil = QDateTime();
    emit statusChanged(QuietHours::resumedText());
    emit quietHoldChanged(false, was);
}

void Dispatch::exemptFromQuietHours(qint64 part)
{
    m_exemptParts.insert(part);
    // A held run sends it now rather than at its next look at the clock.
    if (m_heldUntil.isValid() && m_inFlight == 0)
        m_quietTimer.start(0);
}

void Dispatch::quietTimerFired()
{
    // Logged out meanwhile: the next session start settles the run and asks about the rest.
    if (m_heldUntil.isValid() && SendingInProgress && m_inFlight == 0 && m_dm.sms().isLoggedIn())
        DispatchNextBatch();
}

void Dispatch::finishRun(bool withSummary)
{
    m_quietTimer.stop();
    m_heldUntil = QDateTime();
    emit pagesEnabledChanged(true);
    SendingInProgress = false;
    DropUnusedParts();
    if (withSummary) {
        const double secs = m_runTimer.isValid() ? m_runTimer.elapsed() / 1000.0 : 0.0;
        m_dm.prompter().information(QStringLiteral("本次成功提交%1条信息!!!,用时:%2").arg(progressTotal).arg(secs));
    }
    // A refused or stopped run leaves no stale figure behind either.
    clearProgress();
    m_runTimer.invalidate();
}

void Dispatch::DropUnusedParts()
{
    // Every client's queue and batches count: the database may be shared.
    m_dm.db().ExecSql(QStringLiteral(" delete  from 要发内容表  where 编号 not in (select distinct 内容 from 要发缓存表 ) "
                                     "and 编号 not in (select 内容 from 临时缓存表)"));
}

void Dispatch::dropBatch()
{
    PreparedSql::exec(m_dm.db().prepared(QStringLiteral("delete from 临时缓存表 where 发送端=?")), {me()});
}

void Dispatch::StoreStatusReport(const TMessage_Report &r) { StoreStatusReports({r}); }

void Dispatch::StoreStatusReports(const std::vector<TMessage_Report> &reports)
{
    AccountDatabase &db = m_dm.db();
    QVariantList values;
    values.reserve(qsizetype(reports.size() * 7));
    for (const TMessage_Report &r : reports)
        values << r.SrcNo << r.DestNo << qint64(r.ErrCode) << r.Stat << QString::number(qint64(r.MsgID)) << r.DoneTime
               << r.SubmitTime;
    db.insertRows(QStringLiteral("insert into  状态报告表 (源号码,号码,错误代码 ,状态 ,MSID,完成时间 ,发送时间 ) values "),
                  7, values);
    // Failures mark the history: one statement per submit, state and code for all its numbers.
    struct Marks {
        quint64 msgId;
        bool illegal;
        quint32 code;
        QStringList numbers; // as reported and as listed
    };
    std::vector<Marks> marks;
    for (const TMessage_Report &r : reports) {
        const bool illegal = r.Stat == QLatin1String("illegal");
        if (!illegal && (r.Stat == QLatin1String("DELIVRD") || r.Stat == QLatin1String("0")))
            continue;
        auto it = std::find_if(marks.begin(), marks.end(), [&](const Marks &m) {
            return m.msgId == r.MsgID && m.illegal == illegal && m.code == r.ErrCode;
        });
        if (it == marks.end())
            it = marks.insert(marks.end(), Marks{r.MsgID, illegal, r.ErrCode, {}});
        // Numbers of the class-two carriers went out with "86" before them and come back so; the
        // history keeps the number as listed.
        QString listed = r.SrcNo;
        if (listed.size() == 13 && listed.startsWith(QLatin1String("86")))
            listed.remove(0, 2);
        it->numbers << r.SrcNo << listed;
    }
    QSet<quint64> locked;
    for (const Marks &m : marks) {
        // The history of this submit may be being written by another client right now.
        if (!locked.contains(m.msgId)) {
            db.lockSubmit(qint64(m.msgId), true);
            locked.insert(m.msgId);
        }
        // Lists of 2, 8, 32 or 128 numbers, filled up with the last one: few statements to keep.
        for (qsizetype at = 0; at < m.numbers.size(); at += 128) {
            const qsizetype n = std::min<qsizetype>(128, m.numbers.size() - at);
            qsizetype size = 2;
            while (size < n)
                size *= 4;
            QString sql = QStringLiteral("update  历史表  set 状态=?,报告=? where 群发编号=? and 号码 in (?");
            for (qsizetype k = 1; k < size; ++k)
                sql += QStringLiteral(",?");
            QVariantList values{m.illegal ? QStringLiteral("非法字符") : QStringLiteral("失败"),
                                QString::number(m.code), QString::number(qint64(m.msgId))};
            for (qsizetype k = 0; k < size; ++k)
                values << m.numbers.at(at + std::min(k, n - 1));
            PreparedSql::exec(db.prepared(sql + QLatin1Char(')')), values);
        }
    }
    if (!reports.empty())
        emit historyChanged();
}

void Dispatch::onReport(const TMessage_Report &report) { StoreStatusReport(report); }

bool Dispatch::PurgeSubmittedFromQueue()
{
    AccountDatabase &db = m_dm.db();
    m_inFlight = 0;
    db.inTransaction([&] {
        // Rows of an older version carry no owner; rows of a client that is gone are taken
        // over with its unanswered batch. A live client's rows are left to it.
        PreparedSql::exec(db.prepared(QStringLiteral("update 要发缓存表 set 发送端=? where 发送端 is null")), {me()});
        PreparedSql::exec(db.prepared(QStringLiteral("update 临时缓存表 set 发送端=? where 发送端 is null")), {me()});
        QSqlQuery &owners = db.prepared(
            QStringLiteral("select distinct 发送端 from 临时缓存表 where 发送端<>? "
                           "union select distinct 发送端 from 要发缓存表 where 发送端<>?"));
        PreparedSql::exec(owners, {me(), me()});
        QList<qint64> others;
        while (owners.next())
            others << owners.value(0).toLongLong();
        owners.finish();
        for (const qint64 owner : others) {
            if (!db.ownerGone(owner))
                continue;
            settleBatchOf(owner);
            PreparedSql::exec(db.prepared(QStringLiteral("update 要发缓存表 set 发送端=? where 发送端=?")),
                              {me(), owner});
        }
        settleBatchOf(me());
    });
    leaveOutStopListedQueued();
    QSqlQuery &left = db.prepared(QStringLiteral("select 号码 from  要发缓存表 where 发送端=? limit 1"));
    PreparedSql::exec(left, {me()});
    const bool more = left.next();
    left.finish();
    return more;
}

void Dispatch::settleUnansweredBatch()
{
    m_inFlight = 0;
    settleBatchOf(me());
}

void Dispatch::moveBatchToHistory(qint64 owner, const QString &groupId, const QString &state,
                                  const QStringList &listed)
{
    AccountDatabase &db = m_dm.db();
    auto run = [&](const QString &statement, std::initializer_list<QVariant> values) {
        PreparedSql::exec(db.prepared(statement), values);
    };
    if (!listed.isEmpty() && listed.size() <= BatchSize) {
        // The batch's numbers are known: the queue's index finds its rows directly, where a
        // look through the batch table could make a server walk the whole queue. The list is
        // filled up to one length with its last number, so one prepared statement serves all.
        QString sql = QStringLiteral("delete  from 要发缓存表 where 发送端=? and 内容=? and 号码 in (?");
        for (int i = 1; i < BatchSize; ++i)
            sql += QStringLiteral(",?");
        QVariantList values{owner, m_batchContent};
        for (int i = 0; i < BatchSize; ++i)
            values << listed.at(std::min(i, int(listed.size()) - 1));
        PreparedSql::exec(db.prepared(sql + QLatin1Char(')')), values);
    } else {
        run(QStringLiteral("delete  from 要发缓存表 where 发送端=? and 号码 in (select 号码 from 临时缓存表 "
                           "where 发送端=?) "
                           "and 内容 in (select 内容 from 临时缓存表 where 发送端=?) "),
            {owner, owner, owner});
    }
    run(QStringLiteral(" insert into 发送内容表(子号,群发号,内容) select 编号,?,内容 from 要发内容表  where "
                       "编号 in (select 内容 from 临时缓存表 where 发送端=?)"),
        {groupId, owner});
    run(QStringLiteral(
            "insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) select ?,号码,?,?,"
            "组别,姓名,字数,内容,分割条数,类型 from  临时缓存表 where 发送端=?"),
        {groupId, state, now(), owner});
    run(QStringLiteral("delete  from 临时缓存表 where 发送端=?"), {owner});
}

void Dispatch::settleBatchOf(qint64 owner)
{
    AccountDatabase &db = m_dm.db();
    // Runs before every batch; with nothing left over it costs one look.
    QSqlQuery &left = db.prepared(QStringLiteral("select 批次 from 临时缓存表 where 发送端=? limit 1"));
    PreparedSql::exec(left, {owner});
    const bool leftOver = left.next();
    const QVariant row = leftOver ? left.value(0) : QVariant();
    left.finish();
    if (!leftOver)
        return;
    db.inTransaction([&] {
        // The batch went to the gateway under its send record; its answer never came. A batch
        // staged by an older version has no record number: it was the last one written.
        const QString H = row.isNull() || row.toLongLong() == 0
                              ? db.scalar(QStringLiteral("select max(编号) from 发送历史表")).toString()
                              : QString::number(row.toLongLong());
        // Its numbers as sent are not known here: the batch table says which queue rows go.
        moveBatchToHistory(owner, QStringLiteral("S") + H, unconfirmedStatus(), {});
    });
}
