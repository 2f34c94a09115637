// Submit: what is refused and with which status, what is charged, and which report and
// reply each number will get.
#include "Connection.h"
#include "GatewayWire.h"
#include "Simulator.h"
#include "common/GbkCodec.h"

#include <QDateTime>

namespace Sim {

using namespace Wire;

namespace {
bool validNumber(QByteArrayView number)
{
    if (number.size() < 3 || number.size() > 20)
        return false;
    for (char c : number)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The report a number gets: the first matching rule, else a random share fails.
Dest reportFor(const Config &config, const QByteArray &number, std::mt19937_64 &random)
{
    Dest d{number, "DELIVRD", 0, Delivery::Waiting};
    for (const FailRule &rule : config.failRules)
        if (rule.numbers.match(QString::fromLatin1(number)).hasMatch()) {
            d.stat = rule.stat;
            d.errorCode = rule.errorCode;
            return d;
        }
    std::uniform_real_distribution<double> share(0.0, 1.0);
    if (config.reportFailShare > 0 && share(random) < config.reportFailShare) {
        d.stat = config.failStat;
        d.errorCode = config.failErrorCode;
    }
    return d;
}

// The text with which a reached recipient answers, for a random share of them.
std::optional<QString> replyFor(const Config &config, std::mt19937_64 &random)
{
    std::uniform_real_distribution<double> share(0.0, 1.0);
    if (config.replyShare <= 0 || config.replyTexts.isEmpty() || share(random) >= config.replyShare)
        return std::nullopt;
    return config.replyTexts.at(int(random() % quint64(config.replyTexts.size())));
}
} // namespace

void Simulator::onSubmit(Connection *c, QByteArrayView p, quint32 seq)
{
    auto reject = [&](quint32 status) {
        ++m_stats.submitsRejected;
        answer(c, Submit, headerOnly(Resp | Submit, status, seq));
    };
    if (c->login.isEmpty())
        return reject(Status::NotLoggedIn);
    const auto req = parseSubmit(p);
    if (!req)
        return reject(Status::BadFormat);
    Account *a = sessionAccount(c, req->customerNo, Submit, seq);
    if (!a) {
        ++m_stats.submitsRejected;
        return;
    }
    if (req->numbers.isEmpty())
        return reject(Status::BadDestination);
    if (req->numbers.size() > m_config.maxNumbersPerSubmit)
        return reject(Status::TooManyNumbers);
    for (const QByteArray &n : req->numbers)
        if (!validNumber(n))
            return reject(Status::BadDestination);
    const QString content = Gbk::decode(req->content);
    if (m_config.rejectForbiddenContent)
        for (const QString &word : m_config.forbiddenWords)
            if (!word.isEmpty() && content.contains(word, Qt::CaseInsensitive))
                return reject(Status::IllegalContent);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 startMs = now;
    if (!req->scheduleTime.isEmpty()) {
        const QDateTime t = parseGatewayTime(req->scheduleTime);
        if (!t.isValid())
            return reject(Status::BadScheduleTime);
        startMs = std::max(now, t.toMSecsSinceEpoch());
    }
    if (!req->validTime.isEmpty() && !parseGatewayTime(req->validTime).isValid())
        return reject(Status::BadValidTime);
    if (a->balance < req->numbers.size())
        return reject(Status::NoBalance);

    a->balance -= req->numbers.size();
    SubmitRec rec;
    rec.msgId = m_state.nextMsgId++;
    rec.login = a->login;
    rec.sequence = seq;
    rec.content = content;
    rec.msgClass = req->msgClass;
    if (req->partCount)
        rec.partMarker = QStringLiteral("%1/%2").arg(req->partIndex).arg(req->partCount);
    rec.scheduleTime = QString::fromLatin1(req->scheduleTime);
    rec.validTime = QString::fromLatin1(req->validTime);
    rec.reserve = Gbk::decode(req->reserve);
    rec.submitMs = now;
    rec.dueMs = startMs + m_config.reportDelayMs;
    rec.dests.reserve(req->numbers.size());
    for (const QByteArray &number : req->numbers) {
        Dest d = reportFor(m_config, number, m_random);
        if (d.stat == "DELIVRD") {
            if (const auto text = replyFor(m_config, m_random)) {
                QByteArray src = number;
                if (m_config.replyPrefix86 && number.size() == 11 && number.startsWith('1'))
                    src.prepend("86");
                const quint64 id = m_state.addDeliver(
                    a->login, src, Gbk::encodeLossy(a->spNumber), Gbk::encodeLossy(*text).left(160),
                    QStringLiteral("reply"), rec.dueMs + m_config.replyDelayMs);
                m_queue.schedule(rec.dueMs + m_config.replyDelayMs, id, true);
            }
        }
        rec.dests.push_back(std::move(d));
    }
    const quint64 msgId = rec.msgId;
    const qint64 due = rec.dueMs;
    ++m_stats.submitsAccepted;
    m_stats.numbersAccepted += qint64(rec.dests.size());
    m_state.submits.emplace(msgId, std::move(rec));
    answer(c, Submit, submitResponse(seq, msgId, a->balance));
    m_queue.schedule(due, msgId, false);
    markDirty();
}

} // namespace Sim
