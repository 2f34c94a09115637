/*
 * Keeps received messages in 收信表 and then acts on them as the settings say: it raises tray and
 * pop-up signals, adds stop texts to the stop list, forwards to one mobile, auto-replies and
 * forwards to every user. Storing and acting are separate steps. StoreIncoming writes rows in one
 * transaction, and afterStored then reads the settings, runs handle for each message and starts
 * the dispatch once when anything was queued. prepareTables must run before the id column or the
 * auto-reply table is used, and it is cached per database key. The owner supplies the hooks for
 * contact look-up, queueing and dispatch; queue throws when queueMessage is unset.
 */
#include "inbox/Inbox.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "inbox/StopList.h"
#include "sending/NumberRules.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QRegularExpression>
#include <QSet>
#include <QSqlQuery>

namespace {
// Placed between the sender and the text in every forward; isForwardText looks for it to recognise
// a forward coming back.
const QString kForwardMark = QStringLiteral("来信:");
QString timeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}
} // namespace

Inbox::Inbox(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm) {}

QString Inbox::storedSource(const QString &source)
{
    // Only "86" followed by exactly eleven digits is shortened. For example, " 8610000000000 "
    // trims and matches, giving "10000000000". Any other input is returned as it was given,
    // untrimmed.
    static const QRegularExpression cn(QStringLiteral("^86(\\d{11})$"));
    const QRegularExpressionMatch m = cn.match(source.trimmed());
    return m.hasMatch() ? m.captured(1) : source;
}

bool Inbox::isForwardText(const QString &content)
{
    // What we forward starts with the sender's number or name (with the folder and a line
    // break when the pop-up showed the text), or with the mark itself for an unknown sender.
    const qsizetype at = content.indexOf(kForwardMark);
    // indexOf gives -1 when the mark is absent, which fails the first test. "10000000000来信:hi" has
    // the mark at 11 and counts as a forward. A reply that quotes the mark after its 40th
    // character does not.
    return at >= 0 && at <= 40;
}

QString Inbox::idColumn() const
{
    // The server column 编号 is the bigserial that prepareTables adds; other databases use their
    // built-in rowid.
    return m_dm.db().dialect().isServer() ? QStringLiteral("编号") : QStringLiteral("rowid");
}

QString Inbox::unreadQuery()
{
    prepareTables();
    return QStringLiteral(
               "select %1 as 编号,源号码,姓名,类别,目的号码,创建时间,内容 from 收信表 where 标记<>1 "
               "order by %1")
        .arg(idColumn());
}

void Inbox::prepareTables()
{
    AccountDatabase &db = m_dm.db();
    // The key joins the database kind and the customer number, so logging into another account or
    // database prepares that one too. If the transaction throws, m_preparedFor stays unchanged and
    // the next call tries again.
    const QString key = QString::number(db.DatabaseKind()) + QLatin1Char('/') + db.customerNo();
    if (m_preparedFor == key)
        return;
    // Older databases have neither; created here so they keep working.
    db.inTransaction([&] {
        if (db.dialect().isServer()) {
            // Schema changes are locked before the alter so that clients sharing the server do not
            // add the column at the same time.
            db.lockSchemaChanges();
            db.ExecSql(QStringLiteral("alter table 收信表 add column if not exists 编号 bigserial"));
        }
        db.ExecSql(
            QStringLiteral("create table if not exists 自动回复表 (号码 varchar(30), 日期 varchar(10))"));
    });
    m_preparedFor = key;
}

void Inbox::StoreIncoming(const Message &m)
{
    StoreIncoming(std::vector<Message>{m});
}

void Inbox::StoreIncoming(const std::vector<Message> &messages)
{
    if (messages.empty())
        return;
    prepareTables();
    AccountDatabase &db = m_dm.db();
    // A stop request goes on the list with the message, so it is acknowledged only once both are kept.
    StopList stops(m_dm);
    db.inTransaction([&] {
        for (const Message &m : messages) {
            const QString source = storedSource(m.source);
            // The number is added inside the same transaction as the insert, so a failed insert
            // also drops the stop entry.
            if (StopList::isStopText(m.content))
                stops.add(source);
            const Sender s = lookupContact ? lookupContact(source) : Sender();
            // A message without a valid arrival time is stamped with the clock's current time, in
            // the same text format as other rows.
            const QString at = timeText(m.arrived.isValid() ? m.arrived : m_dm.clock().now());
            // Name and folder are stored only for a known contact; the rows of unknown senders
            // leave those columns empty.
            if (!s.name.isEmpty()) {
                PreparedSql::exec(db.prepared(QStringLiteral(
                                      "insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名,类别) "
                                      "values (?,?,?,0,?,?,?)")),
                                  {source, m.content, m.destination, at, s.name, s.folderName});
            } else {
                PreparedSql::exec(
                    db.prepared(QStringLiteral(
                        "insert into 收信表(源号码,内容,目的号码,标记,创建时间) values (?,?,?,0,?)")),
                    {source, m.content, m.destination, at});
            }
        }
    });
}

int Inbox::UnreadCount()
{
    // Unread means any flag other than 1, the same test unreadQuery uses.
    return m_dm.db().scalar(QStringLiteral("select count(*) from 收信表 where 标记<>1")).toInt();
}

void Inbox::markRead(const std::vector<qint64> &ids)
{
    if (ids.empty())
        return;
    prepareTables();
    AccountDatabase &db = m_dm.db();
    db.inTransaction([&] {
        // One prepared statement is reused for every id. inboxChanged is emitted only after the
        // whole transaction has finished, and not at all for an empty list.
        QSqlQuery &q = db.prepared(QStringLiteral("update 收信表 set 标记=1 where %1=?").arg(idColumn()));
        for (qint64 id : ids)
            PreparedSql::exec(q, {id});
    });
    emit inboxChanged();
}

void Inbox::ProcessIncoming(const Message &m)
{
    StoreIncoming(m);
    afterStored(m);
}

void Inbox::queue(const QString &number, const QString &text, int &queued)
{
    if (!queueMessage)
        throw VelaroError(QStringLiteral("发送队列不可用，收到的信息未能转发或回复。"));
    queueMessage(number, text);
    // The count rises only after the hook returns, so a throwing hook counts nothing.
    ++queued;
}

bool Inbox::answeredToday(const QString &number)
{
    // The date is stored as ISO yyyy-MM-dd, which fits the varchar(10) column 日期.
    return m_dm.db()
               .scalarBound(QStringLiteral("select count(*) from 自动回复表 where 号码=? and 日期=?"),
                            {number, m_dm.clock().today().toString(Qt::ISODate)})
               .toInt() > 0;
}

void Inbox::forwardToAll(const QString &name, const QString &content, int &queued)
{
    if (m_forwardingAll) {
        // Reached again from an event loop inside the queueing: done after the current one.
        m_pendingForwards.emplace_back(name, content);
        return;
    }
    m_forwardingAll = true;
    m_pendingForwards.emplace_back(name, content);
    try {
        while (!m_pendingForwards.empty()) {
            // The pair is copied before erase removes it from the front, so the queue keeps
            // first-in-first-out order.
            const auto [n, c] = m_pendingForwards.front();
            m_pendingForwards.erase(m_pendingForwards.begin());
            AccountDatabase &db = m_dm.db();
            QStringList numbers;
            {
                QSqlQuery q = db.newQuery();
                db.ExecSqlOn(q, QStringLiteral("select distinct 手机 from 用户表 order by 手机"), true);
                QSet<QString> seen;
                while (q.next()) {
                    const QString number = q.value(0).toString().trimmed();
                    // The numbers are de-duplicated again after trimming, because SQL distinct
                    // treats "139… " and "139…" as different values.
                    if (!number.isEmpty() && !seen.contains(number)) {
                        seen.insert(number);
                        numbers << number;
                    }
                }
            }
            int added = 0;
            db.inTransaction([&] {
                for (const QString &number : numbers)
                    queue(number, n + kForwardMark + c, added);
            });
            // The count is added only after the transaction returns, so a throw leaves the
            // caller's count unchanged.
            queued += added;
        }
    } catch (...) {
        // Resetting the guard and dropping the waiting forwards lets a later message forward
        // normally again.
        m_forwardingAll = false;
        m_pendingForwards.clear();
        throw;
    }
    m_forwardingAll = false;
}

Inbox::Settings Inbox::readSettings() const
{
    auto on = [&](const char *key) {
        // Only the exact value "1" turns an option on; a missing key reads as "0".
        return m_dm.ReadSetting(QLatin1String(key), QStringLiteral("0")) == QLatin1String("1");
    };
    Settings s;
    s.tray = on("taskrecshow");
    s.popup = on("taskrecpopup");
    s.showText = on("showtext");
    s.clientSide = m_dm.ReadSetting(QStringLiteral("ReplySetup"), QStringLiteral("c")) == QLatin1String("c");
    // When sending is not client side, the forwarding and reply options keep their false defaults.
    if (s.clientSide) {
        s.toMobile = on("replytomobile");
        s.mobile = m_dm.ReadSetting(QStringLiteral("mobile"), QString()).trimmed();
        s.autoReply = on("autoreply");
        s.replyText = m_dm.ReadSetting(QStringLiteral("reply_msg"), QString());
        s.toAll = on("ReplyAllMan");
    }
    return s;
}

void Inbox::afterStored(const Message &m)
{
    int queued = 0;
    const bool completed = handle(m, readSettings(), queued);
    // A run that stopped at an invalid forwarding number starts no sending. inboxChanged is still
    // emitted so the page shows the stored row.
    if (completed)
        startSendingIfQueued(queued);
    emit inboxChanged();
}

void Inbox::afterStored(const std::vector<Message> &messages)
{
    if (messages.empty())
        return;
    const Settings s = readSettings();
    int queued = 0;
    bool warned = false;
    for (const Message &m : messages) {
        try {
            Settings once = s;
            // One warning about the forwarding number for the whole burst, not a box per message.
            if (warned)
                once.toMobile = once.autoReply = once.toAll = false;
            if (!handle(m, once, queued))
                warned = true;
        } catch (const VelaroError &e) {
            m_dm.prompter().information(e.text());
        }
    }
    startSendingIfQueued(queued);
    emit inboxChanged();
}

void Inbox::startSendingIfQueued(int queued)
{
    // A missing dispatchRunning hook is treated as not running. Nothing starts when startDispatch
    // is unset.
    if (queued > 0 && !(dispatchRunning && dispatchRunning()) && startDispatch)
        startDispatch();
}

bool Inbox::handle(const Message &m, const Settings &s, int &queued)
{
    const QString source = storedSource(m.source);
    const QString sender = source.trimmed();

    if (s.tray)
        emit trayAnimationRequested();
    const Sender contact = lookupContact ? lookupContact(source) : Sender();
    QString name = contact.name;
    if (s.popup) {
        QString text = QStringLiteral("你有一条新的短信息,请注意查收");
        if (s.showText) {
            if (!name.isEmpty())
                name = name + QLatin1Char('(') + contact.folderName + QStringLiteral("):\r\n");
            text = name + m.content;
        }
        // The title always shows the number; the text carries the name, folder and content only
        // when showText is on.
        emit popupRequested(QStringLiteral("收到") + sender + QStringLiteral("的回信"), text);
    }

    // A request to be left out (listed as it was stored) is never answered or passed on.
    if (StopList::isStopText(m.content)) {
        emit stopListChanged();
        return true;
    }
    if (!s.clientSide)
        return true;
    if (s.toMobile && !IsValidNumber(s.mobile)) {
        m_dm.prompter().information(QStringLiteral("您设置的转发接收号码不正确"));
        // False here makes the burst version stop warning for the remaining messages.
        return false;
    }
    // Our own forward coming back (or the forwarding mobile itself writing) is not passed on or
    // answered again: two automatic ends would keep each other busy until the balance is gone.
    if (isForwardText(m.content) || (s.toMobile && storedSource(s.mobile) == storedSource(sender)))
        return true;
    if (s.toMobile)
        queue(s.mobile, sender + kForwardMark + m.content, queued);
    // One answer per sender and day, also across restarts, so two auto-responders cannot
    // ping-pong.
    if (s.autoReply && !sender.isEmpty()) {
        prepareTables();
        if (!answeredToday(sender)) {
            AccountDatabase &db = m_dm.db();
            int n = 0;
            // The reply and its 自动回复表 row share one transaction, so the reply counts only once it
            // is recorded for today.
            db.inTransaction([&] {
                queue(sender, s.replyText, n);
                db.execBound(QStringLiteral("insert into 自动回复表(号码,日期) values (?,?)"),
                             {sender, m_dm.clock().today().toString(Qt::ISODate)});
            });
            queued += n;
        }
    }
    if (s.toAll)
        forwardToAll(name, m.content, queued);
    return true;
}
