#include "sending/SendList.h"
#include "common/Prompter.h"
#include "common/VelaroError.h"
#include "sending/NumberRules.h"
#include "sending/TableReader.h"
#include "store/PreparedSql.h"
#include "store/dm.h"
#include <QCoreApplication>
#include <QSet>
#include <QSqlQuery>

SendList::SendList(TDataM &dm, QObject *parent) : QObject(parent), m_dm(dm)
{
    processEvents = [] { QCoreApplication::processEvents(); };
    m_caption = QStringLiteral("接收号码列表: (0)");
}

AccountDatabase &SendList::db()
{
    return m_dm.db();
}

void SendList::yieldEvents()
{
    if (processEvents)
        processEvents();
}

void SendList::setCaption(const QString &c)
{
    m_caption = c;
    emit captionChanged(c);
}

void SendList::RefreshCounts()
{
    setCaption(QStringLiteral("接收号码列表: (%1)").arg(m_numbers.count()));
}

void SendList::AddToSendList(const QString &number)
{
    if (m_numbers.contains(number))
        return;
    QSqlQuery q = db().newQuery();
    PreparedSql::prepare(
        q, QStringLiteral("Select 名称 from 类别表 where 编码=(select 类别 from 用户表 where 手机=? "
                          "limit 1) limit 1"));
    PreparedSql::exec(q, {number});
    const QString folder = q.next() ? q.value(0).toString() : QString();
    PreparedSql::prepare(q, QStringLiteral("Select 姓名 from 用户表 where 手机=? limit 1"));
    PreparedSql::exec(q, {number});
    const QString name = q.next() ? q.value(0).toString() : QString();
    PreparedSql::prepare(q, QStringLiteral("insert into 发送缓存表 (号码,组别,姓名,内容) values (?,?,?,?)"));
    PreparedSql::exec(q, {number, folder, name, CompositionId});

    emit aboutToInsert(m_numbers.insertionRow(number));
    m_numbers.add(number);
    emit inserted();
    emit countsChanged();
}

void SendList::ClearSendList()
{
    db().ExecSql(QStringLiteral("delete  from 发送缓存表 "));
    emit aboutToReset();
    m_numbers.clear();
    emit reset();
    emit countsChanged();
}

bool SendList::HasSendList()
{
    return db().scalar(QStringLiteral("select 编号 from  发送缓存表 limit 1")).isValid();
}

int SendList::SendListCount()
{
    return db().scalar(QStringLiteral("select count(*) as recount from  发送缓存表 ")).toInt();
}

void SendList::ReloadSendList(const std::atomic<bool> *cancel)
{
    emit aboutToReset();
    m_numbers.clear();
    emit reset();
    struct Finally {
        SendList *self;
        ~Finally()
        {
            emit self->aboutToReset();
            self->m_numbers.commitPending();
            emit self->reset();
            emit self->countsChanged();
            self->RefreshCounts();
        }
    } finally{this};
    try {
        const int total = SendListCount();
        QSqlQuery q = db().newQuery();
        db().ExecSqlOn(q, QStringLiteral("select 号码 from  发送缓存表 "), true);
        int done = 0;
        while (q.next()) {
            m_numbers.addPending(q.value(0).toString());
            ++done;
            if (done % progressStep() == 0)
                setCaption(QStringLiteral(" 载入进度: (%1/%2)").arg(done).arg(total));
            if (done % eventStep() == 0) {
                yieldEvents();
                if (cancel && cancel->load())
                    break;
            }
        }
        if (done % progressStep() != 0)
            setCaption(QStringLiteral(" 载入进度: (%1/%2)").arg(done).arg(total));
    } catch (const VelaroError &) {
        // A read error ends the loop; the list keeps what was read.
    }
}

bool SendList::SubmitTyped(const QString &candidate)
{
    if (candidate.isEmpty() || !IsValidNumber(candidate))
        return false;
    const QString number = NormalizeNumber(candidate);
    if (m_numbers.contains(number))
        return false;
    AddToSendList(number);
    if (m_dm.NewNumAutoAddToCard) {
        noteNewNumber(number);
        emit contactBookChanged();
    }
    return true;
}

void SendList::DeleteSelected(const std::vector<int> &rows)
{
    if (m_dm.prompter().question(QStringLiteral("确认要删除你选择的号码吗？")) == Prompter::Answer::Yes &&
        !rows.empty()) {
        std::vector<int> sorted = rows;
        std::sort(sorted.begin(), sorted.end(), std::greater<int>());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        std::vector<int> valid;
        for (int r : sorted)
            if (r >= 0 && r < m_numbers.count())
                valid.push_back(r);
        db().inTransaction([&] {
            QSqlQuery q = db().newQuery();
            PreparedSql::prepare(q, QStringLiteral("delete  from 发送缓存表  where 号码=?"));
            for (int r : valid)
                PreparedSql::exec(q, {m_numbers.at(r)});
        });
        emit aboutToReset();
        m_numbers.removeRows(valid);
        emit reset();
        emit countsChanged();
    }
}

void SendList::AddFolderNumbers(const QString &folderCode)
{
    const QString code = folderCode.trimmed();
    if (code.isEmpty())
        return;
    // A contact without a number would add an empty row, and a NULL in the list would make
    // the "not in" test unknown for every later folder.
    QSqlQuery q = db().newQuery();
    PreparedSql::prepare(
        q,
        QStringLiteral("insert into 发送缓存表 (号码) select distinct 手机 from 用户表 where not (手机 in "
                       "(select 号码 from 发送缓存表 where 号码 is not null))  and 类别=? and 手机 <> ''"));
    PreparedSql::exec(q, {code});
    ReloadSendList();
}

int SendList::AddContacts(const std::vector<qint64> &ids)
{
    // One read per contact and one transaction, and the list shown once at the end: ticking a
    // whole book must not cost a commit and a repaint per number.
    AccountDatabase &d = db();
    QSqlQuery read = d.newQuery();
    PreparedSql::prepare(read,
                         QStringLiteral("select 手机,姓名,(select 名称 from 类别表 where 编码=用户表.类别 "
                                        "limit 1) from 用户表 where 编号=?"));
    std::vector<QString> accepted;
    QSet<QString> seen;
    d.inTransaction([&] {
        QSqlQuery &write =
            d.prepared(QStringLiteral("insert into 发送缓存表 (号码,组别,姓名,内容) values (?,?,?,?)"));
        for (qint64 id : ids) {
            PreparedSql::exec(read, {id});
            if (!read.next())
                continue;
            const QString number = read.value(0).toString().trimmed();
            if (number.isEmpty() || m_numbers.contains(number) || seen.contains(number))
                continue;
            PreparedSql::exec(write,
                              {number, read.value(2).toString(), read.value(1).toString(), CompositionId});
            seen.insert(number);
            accepted.push_back(number);
        }
    });
    // Only what was committed joins the mirror.
    for (const QString &n : accepted)
        m_numbers.addPending(n);
    endBulk();
    return int(accepted.size());
}

void SendList::DropFolderNumbers(const QString &folderCode)
{
    const QString code = folderCode.trimmed();
    if (code.isEmpty())
        return;
    QSqlQuery q = db().newQuery();
    PreparedSql::prepare(
        q, QStringLiteral("insert into 发送缓存表 (号码,组别,姓名,内容) select 手机,类别,姓名,? from 用户表 "
                          "where not (手机 in (select 号码 from 发送缓存表 where 号码 is not "
                          "null))  and 类别=? and 手机 <> ''"));
    PreparedSql::exec(q, {CompositionId, code});
    ReloadSendList();
}

int SendList::AddFolderTreeNumbers(const QString &folderCode)
{
    const QString code = folderCode.trimmed();
    if (code.isEmpty())
        return 0;
    const int before = SendListCount();
    // Codes are digits only, so the pattern matches the folder and the folders below it alone. A
    // number held by two contacts joins once.
    db().execBound(
        QStringLiteral(
            "insert into 发送缓存表 (号码,组别,姓名,内容) select trim(u.手机),min(c.名称),min(u.姓名),? "
            "from 用户表 u left join 类别表 c on c.编码=u.类别 where u.类别 like ? and "
            "trim(u.手机) <> '' and not (trim(u.手机) in (select 号码 from 发送缓存表 where 号码 is "
            "not null)) group by trim(u.手机)"),
        {CompositionId, code + QLatin1Char('%')});
    ReloadSendList();
    return SendListCount() - before;
}

int SendList::leaveOutStopListed()
{
    AccountDatabase &d = db();
    // Most lists meet an empty stop list: one look, no scan of the list.
    if (!d.scalar(QStringLiteral("select 号码 from 退订表 limit 1")).isValid())
        return 0;
    // Compared trimmed: a number that came in with blanks around it still reaches the gateway.
    QStringList left;
    QSqlQuery q = d.newQuery();
    d.ExecSqlOn(
        q,
        QStringLiteral("delete from 发送缓存表 where trim(号码) in (select 号码 from 退订表) returning 号码"),
        true);
    while (q.next())
        left << q.value(0).toString();
    q.finish();
    if (left.isEmpty())
        return 0;
    std::vector<int> rows;
    for (const QString &n : left)
        if (const int r = m_numbers.indexOf(n); r >= 0)
            rows.push_back(r);
    emit aboutToReset();
    m_numbers.removeRows(rows);
    emit reset();
    emit countsChanged();
    RefreshCounts();
    return int(left.size());
}

void SendList::insertBatch(const std::vector<QString> &numbers)
{
    if (numbers.empty())
        return;
    QVariantList values;
    values.reserve(qsizetype(numbers.size()));
    for (const QString &n : numbers)
        values << n;
    db().inTransaction([&] { db().insertRows(QStringLiteral("insert into 发送缓存表 (号码) values "), 1, values); });
}

void SendList::noteNewNumber(const QString &number)
{
    if (m_dm.NewNumAutoAddToCard)
        emit newNumberForContacts(number);
}

void SendList::endBulk()
{
    emit aboutToReset();
    m_numbers.commitPending();
    emit reset();
    emit countsChanged();
}

QString SendList::fastImportQuestion()
{
    return QStringLiteral(
        "超速导入模式下，由于不检测文件中号码的正确性，所以如果号码不正确，可能出现无法发送或发送异常的"
        "问题. 确定号码文件无误吗？");
}

int SendList::FastImport(const std::function<QString()> &chooseFile)
{
    if (m_dm.prompter().question(fastImportQuestion()) != Prompter::Answer::Yes)
        return 0;
    const QString path = chooseFile ? chooseFile() : QString();
    if (path.isEmpty())
        return 0;
    // Only the first column is moved, so only it is kept.
    std::vector<QString> firstCells;
    try {
        std::unique_ptr<TableReader> reader = TableReader::open(path);
        reader->forEachRow(
            0, [&](QStringList &&row) { firstCells.push_back(row.isEmpty() ? QString() : row.first()); },
            [this](int) {
                yieldEvents();
                return true;
            });
    } catch (const VelaroError &e) {
        m_dm.prompter().information(e.text());
        return 0;
    }
    // Unchecked, as the question says; only numbers already in the list and repeats are left out,
    // so nobody is sent the same message twice.
    int added = 0;
    QSet<QString> seen;
    std::vector<QString> batch;
    auto flush = [&] {
        insertBatch(batch);
        added += int(batch.size());
        batch.clear();
    };
    int i = 0;
    try {
        for (const QString &cell : firstCells) {
            const QString n = CellText::fromText(cell.trimmed());
            if (!n.isEmpty() && !m_numbers.contains(n) && !seen.contains(n)) {
                seen.insert(n);
                batch.push_back(n);
            }
            if (++i % eventStep() == 0) {
                if (batch.size() >= size_t(commitStep()))
                    flush();
                yieldEvents();
            }
        }
        flush();
    } catch (...) {
        ReloadSendList(); // the mirror shows what reached the table
        throw;
    }
    ReloadSendList();
    return added;
}
