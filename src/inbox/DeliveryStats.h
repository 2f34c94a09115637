#pragma once
#include <QDate>
#include <QList>
#include <QString>

class TDataM;

// How the messages of one submit (群发编号) or of a date range fared: delivered, failed, still
// waiting for their report, or never confirmed by the gateway; the failures by reason. Counted
// per number and part, as the sent history keeps them. Main thread only.
class DeliveryStats {
public:
    // The submit times from..to (whole days); groupId narrows it to one submit when not empty.
    struct Scope {
        QDate from, to;
        QString groupId;
    };
    struct Reason {
        QString text;
        int count = 0;
        bool operator==(const Reason &) const = default;
    };
    struct Counts {
        int delivered = 0, failed = 0, waiting = 0, unconfirmed = 0;
        QList<Reason> reasons; // most frequent first
        int total() const { return delivered + failed + waiting + unconfirmed; }
    };
    // One submit to choose from.
    struct Run {
        QString groupId;
        QString time; // of its first row, "yyyy-MM-dd HH:mm:ss"
        QString text; // the start of its first part's text
        int count = 0;
    };
    static constexpr int TextStart = 20;

    explicit DeliveryStats(TDataM &dm);

    // Raises "statement >> message" when a statement fails.
    Counts count(const Scope &scope);
    // The submits of the range, newest first, at most limit of them.
    QList<Run> runs(const QDate &from, const QDate &to, int limit = 1000);

    // A failure as the user reads it: the history state, the report's own state when one came,
    // and its error code.
    static QString reasonText(const QString &state, const QString &code, const QString &reportStat);

private:
    TDataM &m_dm;
};
