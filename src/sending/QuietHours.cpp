#include "sending/QuietHours.h"
#include "store/dm.h"
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTimeZone>

Q_LOGGING_CATEGORY(lcQuietHours, "velaro.quiethours")

namespace {

std::optional<QTime> clockTime(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{2}:\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QTime t = QTime::fromString(text, QStringLiteral("HH:mm"));
    return t.isValid() ? std::optional<QTime>(t) : std::nullopt;
}

// The moment on day d showing wall-clock time tm in like's zone. A time the clocks skip that
// day (a change to summer time) becomes the first moment after the skip.
QDateTime onDay(const QDateTime &like, QDate d, QTime tm)
{
    auto make = [&](QTime x) {
        switch (like.timeSpec()) {
        case Qt::TimeZone:
            return QDateTime(d, x, like.timeZone());
        case Qt::OffsetFromUTC:
            return QDateTime(d, x, Qt::OffsetFromUTC, like.offsetFromUtc());
        default:
            return QDateTime(d, x, like.timeSpec());
        }
    };
    QDateTime r = make(tm);
    if (r.isValid() && r.time() == tm)
        return r;
    for (int m = 1; m <= 24 * 60; ++m) {
        const QTime later = tm.addSecs(m * 60);
        if (later < tm)
            break;
        r = make(later);
        if (r.isValid() && r.time() == later)
            return r;
    }
    return make(tm);
}

} // namespace

std::optional<QuietHours> QuietHours::parse(const QString &enabled, const QString &from, const QString &to,
                                            QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QuietHours q;
    const QString e = enabled.trimmed();
    if (e == QLatin1String("1"))
        q.on = true;
    else if (!e.isEmpty() && e != QLatin1String("0"))
        return fail(QStringLiteral("QuietHours=\"%1\" is neither 1 nor 0").arg(enabled));
    const auto f = clockTime(from.trimmed().isEmpty() ? QLatin1String(DefaultFrom) : from.trimmed());
    if (!f)
        return fail(QStringLiteral("QuietFrom=\"%1\" is not HH:mm").arg(from));
    const auto t = clockTime(to.trimmed().isEmpty() ? QLatin1String(DefaultTo) : to.trimmed());
    if (!t)
        return fail(QStringLiteral("QuietTo=\"%1\" is not HH:mm").arg(to));
    q.from = *f;
    q.to = *t;
    return q;
}

QuietHours QuietHours::read(const TDataM &dm)
{
    const QString enabled = dm.ReadSetting(QStringLiteral("QuietHours"), QStringLiteral("0"));
    const QString from = dm.ReadSetting(QStringLiteral("QuietFrom"), QLatin1String(DefaultFrom));
    const QString to = dm.ReadSetting(QStringLiteral("QuietTo"), QLatin1String(DefaultTo));
    QString why;
    const auto q = parse(enabled, from, to, &why);
    if (!q) {
        // Read before every batch: each bad value is said once, not thousands of times.
        static QString said;
        if (said != why)
            qCWarning(lcQuietHours).noquote() << "quiet hours off, bad setting:" << why;
        said = why;
        return {};
    }
    return *q;
}

bool QuietHours::contains(const QDateTime &t) const
{
    if (!active() || !t.isValid())
        return false;
    const QTime now = t.time();
    if (from < to)
        return now >= from && now < to;
    return now >= from || now < to;
}

QDateTime QuietHours::endAfter(const QDateTime &t) const
{
    if (!contains(t))
        return t;
    QDate day = t.date();
    if (from > to && t.time() >= from)
        day = day.addDays(1);
    return onDay(t, day, to);
}

QString QuietHours::rangeText() const
{
    return from.toString(QStringLiteral("HH:mm")) + QLatin1Char('-') + to.toString(QStringLiteral("HH:mm"));
}

QString QuietHours::scheduleQuestion(const QDateTime &end) const
{
    return QStringLiteral(
               "现在是免打扰时段（%1），是否定时到%2再发送？\r\n选择\"是\"定时到免打扰时段结束时发送，"
               "\"否\"取消本次发送")
        .arg(rangeText(), end.toString(QStringLiteral("yyyy-MM-dd HH:mm")));
}

QString QuietHours::refusal(const QDateTime &sendTime) const
{
    return QStringLiteral("定时时间%1处于免打扰时段（%2）内，请另选定时时间。")
        .arg(sendTime.toString(QStringLiteral("yyyy-MM-dd HH:mm")), rangeText());
}

QString QuietHours::heldText(const QDateTime &end)
{
    return QStringLiteral("免打扰时段，已暂停发送，将于%1继续").arg(end.toString(QStringLiteral("HH:mm")));
}
