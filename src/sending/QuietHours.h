#pragma once
#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

class TDataM;

// The hours of the night in which nothing is sent ("免打扰时段"): from–to in wall-clock time,
// wrapping past midnight when from is later than to. Equal ends make no window.
struct QuietHours {
    bool on = false;
    QTime from, to;

    static constexpr const char *DefaultFrom = "21:00";
    static constexpr const char *DefaultTo = "08:00";

    // The stored values ("1"/"0", "HH:mm", "HH:mm"); nullopt with the reason when one is bad.
    static std::optional<QuietHours> parse(const QString &enabled, const QString &from, const QString &to,
                                           QString *error = nullptr);
    // The account's setting; a bad stored value is logged and leaves the window off.
    static QuietHours read(const TDataM &dm);

    bool active() const { return on && from.isValid() && to.isValid() && from != to; }
    bool contains(const QDateTime &t) const;
    // The end of the window holding t, in t's time zone; t itself when t is outside it.
    QDateTime endAfter(const QDateTime &t) const;

    // "21:00-08:00"
    QString rangeText() const;
    // The question of a send started inside the window, the refusal of a send time inside it,
    // and the status of a run held by it.
    QString scheduleQuestion(const QDateTime &end) const;
    QString refusal(const QDateTime &sendTime) const;
    static QString heldText(const QDateTime &end);
    static QString resumedText() { return QStringLiteral("免打扰时段已结束，继续发送"); }
    static QString timeFormat() { return QStringLiteral("yyyy-MM-dd HH:mm:ss"); }
};
