#pragma once
#include "common/TableWriter.h"
#include <QDate>
#include <QSqlQuery>
#include <QString>
#include <QVariantList>

class TDataM;
class Inbox;

// The sent history (per number and part, as v_history shows it) and the received messages,
// searched by date range, number, name and text, and pruned. Deleting only touches the local
// database; the records stay on the server. Main thread only.
class History {
public:
    enum class Page { Sent, Received };
    // The search fields as the user left them; texts are trimmed here, empty ones test nothing.
    struct Criteria {
        QDate from, to;
        QString number, name, text;
    };
    // Grid columns of each page; the received page leads with the hidden row name.
    static constexpr int SentIdColumn = 7;      // 编号
    static constexpr int SentContentColumn = 5; // 内容
    static constexpr int ReceivedIdColumn = 0;
    static constexpr int ReceivedContentColumn = 3;

    History(TDataM &dm, Inbox &inbox);

    // The executed search; raises "statement >> message" when it fails.
    QSqlQuery searchSent(const Criteria &c);
    QSqlQuery searchReceived(const Criteria &c);
    // How many rows those searches find, for a grid that reads its rows as they come into view.
    qint64 countSent(const Criteria &c);
    qint64 countReceived(const Criteria &c);
    // The sent rows the search finds, written as a table file with the columns 时间 (time), 号码,
    // 姓名, 状态, 报告 (the report's code) and 内容 (text). The number of rows written; raises VelaroError.
    qint64 saveSent(const Criteria &c, const QString &path, TableWriter::Format format);
    // The texts composed today, newest first: 编号, 内容, 时间.
    QSqlQuery todaySent();

    // Each asks its question first; nothing happens on No or when the page was never searched
    // (searched false). True when rows were deleted. One transaction each.
    bool deleteSearched(Page page, const Criteria &c, bool searched);
    bool deleteSelected(Page page, const QList<qint64> &ids, bool searched);
    bool clearAll(Page page, bool searched);

    // The column that names a received row (the server's table has no row number of its own).
    QString receivedIdColumn() const;

private:
    struct Where {
        QString sql;
        QVariantList values;
    };
    static void addNameAndText(Where &w, const Criteria &c);
    Where sentWhere(const Criteria &c) const;
    Where receivedWhere(const Criteria &c) const;
    QSqlQuery run(const QString &statement, const QVariantList &values);
    qint64 count(const QString &from, const Where &w);
    bool confirm(const QString &text);

    TDataM &m_dm;
    Inbox &m_inbox;
};
