#include "sending/SendQueue.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/ContentRules.h"
#include "sending/Dispatch.h"
#include "sending/QuietHours.h"
#include "sending/SendList.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QSqlQuery>

namespace {

// The numbers that cut the send list into ranges of about `rows` numbers each, in number order.
QStringList rangeCuts(AccountDatabase &db, int rows)
{
    QStringList cuts;
    QSqlQuery q = db.newQuery();
    db.ExecSqlOn(q, QStringLiteral("select 号码 from 发送缓存表 order by 号码"), true);
    for (int i = 1; q.next(); ++i)
        if (i % rows == 0)
            cuts << q.value(0).toString();
    return cuts;
}

// An EMS type names its part: the first "(EMS)" becomes "(i/n)".
QString partType(QString type, int index, int parts)
{
    const int at = type.indexOf(QStringLiteral("(EMS)"));
    if (at >= 0)
        type.replace(at, 5, QStringLiteral("(%1/%2)").arg(index + 1).arg(parts));
    return type;
}
} // namespace

SendQueue::SendQueue(TDataM &dm, SendList &list, Dispatch &dispatch, QObject *parent)
    : QObject(parent), m_dm(dm), m_list(list), m_dispatch(dispatch)
{
}

QString SendQueue::now() const { return m_dm.clock().now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

void SendQueue::SaveComposition(const QString &number, const QString &text, const QString &type,
                                const QString &sendTime)
{
    AccountDatabase &db = m_dm.db();
    saveCompositionText(text);
    const QString sql = QStringLiteral("update 发送缓存表 set 内容=?,定时时间=?,字数=?,类型=?");
    const QVariant time = sendTime.isEmpty() ? QVariant() : QVariant(sendTime);
    if (number.isEmpty())
        inRanges(rangeCuts(db, RangeRows), sql + QStringLiteral(" where 1=1"),
                 {CompositionId, time, int(text.size()), type}, QString());
    else
        db.execBound(sql + QStringLiteral(" where 号码=?"),
                  {CompositionId, time, int(text.size()), type, number});
}

void SendQueue::inRanges(const QStringList &cuts, const QString &head, const QVariantList &values,
                         const QString &tail)
{
    // A campaign-size statement in steps of a few thousand numbers, with window messages between,
    // so the window never freezes for it; callers hold one transaction around the steps.
    AccountDatabase &db = m_dm.db();
    for (qsizetype i = 0; i <= cuts.size(); ++i) {
        QString range;
        QVariantList bound = values;
        if (i > 0) {
            range += QStringLiteral(" and 号码>?");
            bound << cuts[i - 1];
        }
        if (i < cuts.size()) {
            range += QStringLiteral(" and 号码<=?");
            bound << cuts[i];
        }
        QSqlQuery q = db.newQuery();
        PreparedSql::prepare(q, head + range + tail);
        PreparedSql::exec(q, bound);
        if (i < cuts.size() && m_dispatch.processEvents)
            m_dispatch.processEvents();
    }
}

void SendQueue::saveCompositionText(const QString &text)
{
    // A server text column cannot hold NUL, and a text with one is never sent; the draft keeps the rest.
    m_dm.db().execBound(QStringLiteral("update 临时发送内容表  set 内容=?"),
              {m_dm.db().dialect().isServer() ? QString(text).remove(QChar(0)) : text});
}

void SendQueue::ClearComposition() { m_dm.db().ExecSql(QStringLiteral("Update 临时发送内容表 set 内容=''")); }

void SendQueue::clearContent()
{
    ClearComposition();
    SaveComposition(QString(), QString(), QString(), QString());
}

int SendQueue::QueueCount() { return m_dispatch.QueueCount(); }

QString SendQueue::resumeQuestion()
{
    return QStringLiteral("上次发送过程未完成，是否继续发送!  选择\"是\"发送，\"否\"将清除");
}

SendTotals SendQueue::confirmationTotals(const QString &filteredText, const MessageType &type) const
{
    // Every listed number is counted: those of no carrier class with the fixed-line ones.
    const auto &c = m_list.classCounts();
    return ComputeSendTotals(filteredText, SplitSettings::of(m_dm), type, c[1] + c[2], c[0] + c[3],
                             m_dm.sms().session().Balance);
}

void SendQueue::ClearQueue()
{
    // This client's rows only: another client sharing the database may be sending its own.
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        db.execBound(QStringLiteral(" delete from 要发缓存表 where 发送端=?"), {db.clientId()});
        m_dispatch.DropUnusedParts();
    });
}

void SendQueue::leaveOutStopListedQuietly()
{
    if (const int left = m_list.leaveOutStopListed(); left > 0)
        m_dispatch.showStatus(Dispatch::stopListedText(left));
}

int SendQueue::insertPart(const QString &part)
{
    AccountDatabase &db = m_dm.db();
    // The row's own number, not the largest one: another client may queue into a shared database.
    const int id =
        db.scalarBound(QStringLiteral("insert into 要发内容表(内容) values(?) returning 编号"), {part}).toInt();
    if (id == 0)
        throw VelaroError(QStringLiteral("要发内容表没有返回新记录的编号。"));
    return id;
}

bool SendQueue::sendClicked(const QString &memoText, const QString &type, const QString &sendTime, bool ems)
{
    Prompter &p = m_dm.prompter();
    if (!m_list.HasRecipients()) {
        p.information(QStringLiteral("号码为空"));
        return false;
    }
    if (memoText.trimmed().isEmpty()) {
        p.information(QStringLiteral("发送内容不能为空!!!"));
        return false;
    }
    // Before the checks and questions below, so they see only the numbers that will be sent.
    if (const int left = m_list.leaveOutStopListed(); left > 0) {
        p.information(Dispatch::stopListedText(left));
        if (!m_list.HasRecipients()) {
            p.information(QStringLiteral("号码为空"));
            return false;
        }
    }
    const QString T = FilterLineBreaks(m_dm, memoText);
    // Forbidden words, characters the gateway's code page cannot carry (they would arrive as
    // "?"), and attached texts that leave no room in a part: refused before anything is queued.
    // A number of no class (only the fast import lets one in) may be cut either way.
    const auto &counts = m_list.classCounts();
    const QString refusal =
        SendContentRefusal(m_dm, T, ems, counts[0] + counts[1] + counts[2] > 0, counts[0] + counts[3] > 0);
    if (!refusal.isEmpty()) {
        p.information(refusal);
        return false;
    }
    // Quiet hours: a send time inside them is refused; a send for now inside them may be
    // scheduled for their end instead. A send time already past goes now.
    QString when = sendTime;
    if (!m_dispatch.ignoreQuietHours) {
        const QuietHours quiet = QuietHours::read(m_dm);
        const QDateTime now = m_dm.clock().now();
        const QDateTime at = QDateTime::fromString(sendTime, QuietHours::timeFormat());
        if (at.isValid() && at > now) {
            if (quiet.contains(at)) {
                p.information(quiet.refusal(at));
                return false;
            }
        } else if (quiet.contains(now)) {
            const QDateTime end = quiet.endAfter(now);
            if (p.question(quiet.scheduleQuestion(end)) != Prompter::Answer::Yes)
                return false;
            when = end.toString(QuietHours::timeFormat());
        }
    }
    AccountDatabase &db = m_dm.db();
    if (IsPersonalised(m_dm, T)) {
        if (p.question(QStringLiteral("您现在发送的是个性化短信,系统将逐号码查找在名片夹中的对应数据来解析发送内容，确定号码和内容无误吗？")) !=
            Prompter::Answer::Yes)
            return false;
        QStringList unknown;
        QSqlQuery r = db.newQuery();
        db.ExecSqlOn(r, QStringLiteral("select 号码 from 发送缓存表 where not (号码 in (select 手机 from v_user where 手机 is not null))"),
                     true);
        while (r.next())
            unknown << r.value(0).toString().trimmed();
        r.finish();
        if (!unknown.isEmpty()) {
            const auto a = p.question(QStringLiteral("下列号码在您的联系人列表中无法找到，点击【是】照常发送,对应内容填空;点击【否】清除这些号码并继续发送;点击【取消】暂取消本次发送") +
                                          QStringLiteral("\r\n\r\n") + unknown.join(QLatin1Char(',')),
                                      Prompter::Buttons::YesNoCancel);
            if (a == Prompter::Answer::Cancel)
                return false;
            if (a == Prompter::Answer::No) {
                db.inTransaction([&] {
                    QSqlQuery d = db.newQuery();
                    PreparedSql::prepare(d, QStringLiteral("delete from 发送缓存表 where 号码=?"));
                    for (const QString &n : unknown)
                        PreparedSql::exec(d, {n});
                });
                // Nobody left to send to: stop as with an empty list.
                if (!db.scalar(QStringLiteral("select 号码 from 发送缓存表 limit 1")).isValid()) {
                    m_list.ReloadSendList();
                    p.information(QStringLiteral("号码为空"));
                    return false;
                }
            }
        }
    } else if (confirmSend && !confirmSend()) {
        return false;
    }
    // Rows of an unfinished send (a refused or unanswered batch) would otherwise go out first,
    // unasked and under this send's summary; the user decides about them before this send joins.
    if (!m_dispatch.SendingInProgress && m_dispatch.PurgeSubmittedFromQueue()) {
        const auto a = p.question(resumeQuestion());
        if (a == Prompter::Answer::No)
            ClearQueue();
        else if (a != Prompter::Answer::Yes)
            return false;
    }
    emit pagesEnabledChanged(false);
    try {
        // One change: a failure part-way leaves neither a half-saved list nor a half-built queue.
        db.inTransaction([&] {
            SaveComposition(QString(), T, type, when);
            QueueSendList(ems);
        });
    } catch (...) {
        emit pagesEnabledChanged(true);
        throw;
    }
    m_dispatch.startRunWithStatus(QStringLiteral("正在发送信息...."));
    return true;
}

void SendQueue::QueueSendList(bool ems)
{
    AccountDatabase &db = m_dm.db();
    const QString L = db.dialect().LeftFunction();
    QSqlQuery comp = db.newQuery();
    db.ExecSqlOn(comp, QStringLiteral(" select 编号,内容 from 临时发送内容表 where 编号 in (select 内容 from 发送缓存表)"),
                 true);
    if (!comp.next())
        throw VelaroError(QStringLiteral("发送列表没有对应的发送内容，无法发送。"));
    const QString C = QString::number(comp.value(0).toLongLong());
    const QString text = comp.value(1).toString();
    comp.finish();
    db.execBound(QStringLiteral(" insert into 发送内容历史表 (内容,时间)  select  内容 ,? as sj from  "
                             "临时发送内容表 where 编号=") +
                  C,
              {now()});
    leaveOutStopListedQuietly();
    db.ExecSql(QStringLiteral("delete from 发送历史缓存表 "));
    db.ExecSql(QStringLiteral("insert into 发送历史缓存表 select * from 发送缓存表 "));
    if (IsPersonalised(m_dm, text.trimmed())) {
        QueuePersonalised(text, ems);
        return;
    }
    const QString T = FilterLineBreaks(m_dm, text);
    // The list's numbers do not change while it is queued: one set of cuts serves every part.
    const QStringList cuts = rangeCuts(db, RangeRows);
    const SplitSettings s = SplitSettings::of(m_dm);
    // Rows go in the order the dispatch takes them (part, then number), so a batch's rows lie
    // together and its commit touches a few pages instead of scattered ones.
    const QString cols = QStringLiteral(" insert into  要发缓存表 (发送端,号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型) ");
    const QString owner = QString::number(db.clientId()) + QLatin1Char(',');
    auto classPresent = [&](const char *first) {
        return db.scalar(QStringLiteral("select 号码 from 发送缓存表 where ") + L + QStringLiteral("(号码,1)='") +
                         QLatin1String(first) + QStringLiteral("' and 内容=") + C + QStringLiteral(" limit 1"))
            .isValid();
    };
    if (classPresent("0")) {
        const QStringList parts = SplitMessage(m_dm, T, s.SegLenOther, false);
        for (int i = 0; i < parts.size(); ++i) {
            const int P = insertPart(parts[i]);
            inRanges(cuts,
                     cols + QStringLiteral(" select ") + owner +
                         QStringLiteral(" 号码,姓名,组别,%1,字数,等级,定时时间,创建时间 ,%2,类型  from "
                                        " 发送缓存表 where ")
                             .arg(P)
                             .arg(i) +
                         L + QStringLiteral("(号码,1)='0' and 内容=") + C,
                     {}, QStringLiteral(" order by 号码"));
            if (m_dispatch.processEvents)
                m_dispatch.processEvents();
        }
    }
    if (classPresent("1")) {
        const QStringList parts = SplitMessage(m_dm, T, s.mobileLimit(ems), ems);
        const QString baseType = db.scalar(QStringLiteral(" select 类型 from  发送缓存表 where ") + L +
                                           QStringLiteral("(号码,1)='1' and 内容=") + C + QStringLiteral(" limit 1"))
                                     .toString();
        for (int i = 0; i < parts.size(); ++i) {
            const int P = insertPart(parts[i]);
            inRanges(cuts,
                     cols + QStringLiteral(" select ") + owner +
                         QStringLiteral(" 号码,姓名,组别,%1,字数,等级,定时时间,创建时间 ,%2,?").arg(P).arg(i) +
                         QStringLiteral("  from  发送缓存表 where ") + L + QStringLiteral("(号码,1)='1' and 内容=") + C,
                     {partType(baseType, i, int(parts.size()))}, QStringLiteral(" order by 号码"));
            if (m_dispatch.processEvents)
                m_dispatch.processEvents();
        }
    }
}

void SendQueue::QueuePersonalised(const QString &text, bool ems)
{
    AccountDatabase &db = m_dm.db();
    const SplitSettings s = SplitSettings::of(m_dm);
    leaveOutStopListedQuietly();
    QStringList numbers;
    {
        QSqlQuery r = db.newQuery();
        db.ExecSqlOn(r, QStringLiteral("select 号码 from 发送缓存表 "), true);
        while (r.next())
            numbers << r.value(0).toString().trimmed();
    }
    m_dispatch.progressComplete = 0;
    m_dispatch.progressTotal = int(numbers.size());
    m_dispatch.showProgress(0, m_dispatch.progressTotal);
    m_dispatch.showStatus(QStringLiteral("正在解析打包内容...."));
    const QString cols = QStringLiteral(" insert into  要发缓存表 (发送端,号码,姓名,组别,内容,字数,等级,定时时间,创建时间,分割条数,类型)  select ") +
                         QString::number(db.clientId()) + QStringLiteral(", 号码,姓名,组别,");
    // The fields cannot change while the run is queued: the list is read once, not per number.
    const QStringList entries = InsertFieldEntries(m_dm);
    int done = 0;
    for (const QString &N : numbers) {
        const QString expanded = ExpandPlaceholders(m_dm, text, N, entries);
        const bool mobile = N.startsWith(QLatin1Char('1'));
        const QStringList parts = mobile ? SplitMessage(m_dm, expanded, s.mobileLimit(ems), ems)
                                         : SplitMessage(m_dm, expanded, s.SegLenOther, false);
        QString baseType;
        if (mobile)
            baseType =
                db.scalarBound(QStringLiteral(" select 类型 from  发送缓存表 where 号码 =? limit 1"), {N})
                    .toString();
        for (int i = 0; i < parts.size(); ++i) {
            const int P = insertPart(parts[i]);
            const QString head = cols + QStringLiteral("%1,字数,等级,定时时间,创建时间 ,%2,").arg(P).arg(i);
            if (mobile)
                db.execBound(head + QStringLiteral("?  from  发送缓存表 where 号码 =?"),
                          {partType(baseType, i, int(parts.size())), N});
            else
                db.execBound(head + QStringLiteral("类型  from  发送缓存表 where 号码 =?"), {N});
        }
        m_dispatch.progressComplete = ++done;
        if (done % 100 == 0)
            m_dispatch.showProgress(done, m_dispatch.progressTotal);
        if (m_dispatch.processEvents && done % 100 == 0)
            m_dispatch.processEvents();
    }
    m_dispatch.progressComplete = 0;
}

bool SendQueue::QueueSingleMessage(const QString &number, const QString &text, const QString &name,
                                   const QString &folder, bool reply)
{
    AccountDatabase &db = m_dm.db();
    // Replies and forwards come here unasked, so a box would stop the window for each one.
    if (db.scalarBound(QStringLiteral("select 1 from 退订表 where 号码=?"), {number.trimmed()}).isValid()) {
        m_dispatch.showStatus(Dispatch::stopListedText(1));
        return false;
    }
    const SplitSettings s = SplitSettings::of(m_dm);
    const QStringList parts =
        SplitMessage(m_dm, text, number.startsWith(QLatin1Char('0')) ? s.SegLenOther : s.SegLenMobile, false);
    for (int i = 0; i < parts.size(); ++i) {
        int P = 0, cd = 0;
        {
            // Only a part this client's own queue still uses: another client sharing the database
            // drops its unused parts whenever its run ends, even while this row is on its way in.
            // A reply shares only a reply's part, anything else never one: the quiet hours let a
            // reply's part through and hold the others.
            QSqlQuery r = db.newQuery();
            PreparedSql::prepare(r, QStringLiteral("select 编号 ,length(内容)as cd from  要发内容表 where 内容=? and "
                                                   "编号 in (select 内容 from 要发缓存表 where 发送端=?) "
                                                   "order by 编号 limit 16"));
            PreparedSql::exec(r, {parts[i], db.clientId()});
            while (r.next()) {
                if (m_dispatch.isExemptFromQuietHours(r.value(0).toLongLong()) != reply)
                    continue;
                P = r.value(0).toInt();
                cd = r.value(1).toInt();
                break;
            }
        }
        if (P == 0) {
            P = insertPart(parts[i]);
            cd = int(parts[i].size());
        }
        db.execBound(QStringLiteral(" insert into  要发缓存表 (发送端,号码,姓名,组别,内容,字数,等级,创建时间,分割条数,类型)  "
                           "values (?,?,?,?,?,?,0,?,?,'普通')"),
            {db.clientId(), number, name, folder, P, cd, now(), i + 1});
        if (reply)
            m_dispatch.exemptFromQuietHours(P);
    }
    if (m_dispatch.SendingInProgress && m_dispatch.progressTotal != 0) {
        m_dispatch.progressTotal += int(parts.size());
        m_dispatch.showProgress(m_dispatch.progressComplete, m_dispatch.progressTotal);
    }
    return true;
}

void SendQueue::resumeAtSessionStart(bool minimised)
{
    AccountDatabase &db = m_dm.db();
    Prompter &p = m_dm.prompter();
    auto ask = [&](const QString &text) {
        return minimised || p.question(text) == Prompter::Answer::Yes;
    };
    QString S;
    {
        QSqlQuery r = db.newQuery();
        db.ExecSqlOn(r, QStringLiteral("select 内容,编号 from  临时发送内容表 "), true);
        if (r.next()) {
            S = r.value(0).toString();
            CompositionId = r.value(1).toInt();
        }
    }
    m_list.CompositionId = CompositionId;
    if (m_list.HasSendList()) {
        if (ask(QStringLiteral("是否载入上次编辑的手机号码列表和编辑内容! 选择\"是\"显示，\"否\"将清除"))) {
            if (!m_dm.LastWord.isEmpty() && S.endsWith(m_dm.LastWord))
                S.chop(m_dm.LastWord.size());
            if (!m_dm.FirstWord.isEmpty() && S.startsWith(m_dm.FirstWord))
                S.remove(0, m_dm.FirstWord.size());
            emit composeTextChanged(S);
            m_list.ReloadSendList();
        } else {
            m_list.ClearSendList();
            emit composeTextChanged(QString());
            clearContent();
        }
    } else {
        m_list.ClearSendList();
        emit composeTextChanged(QString());
    }
    if (m_dispatch.PurgeSubmittedFromQueue()) {
        if (ask(resumeQuestion()))
            m_dispatch.startRunWithStatus(QString());
        else
            ClearQueue();
    }
}
