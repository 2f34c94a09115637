/*
 * Checks ContactBook's lookups by number, new-contact filing, confirmed deletion and folder
 * listing, and ContactListModel's paging, sorting and ticking, on both database kinds. BookFixture
 * opens customer "1" and counts contactsChanged signals. It adds folder 05 and its child 0501,
 * whose name contains an apostrophe, so quoting problems in any SQL built from it would show.
 */
#include "contacts/ContactBook.h"
#include "../store/StoreFixture.h"
#include "contacts/ContactListModel.h"
#include "store/SchemaManager.h"
#include <QSqlQuery>

namespace {

// A customer database with a few folders and contacts.
struct BookFixture : StoreFixture {
    std::unique_ptr<ContactBook> book;
    int changes = 0;

    explicit BookFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        book = std::make_unique<ContactBook>(*dm);
        QObject::connect(book.get(), &ContactBook::contactsChanged, [this] { ++changes; });
        folder("05", "客户");
        folder("0501", "O'Brien 公司");
    }
    void folder(const QString &code, const QString &name)
    {
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
                       {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    }
    qint64 contact(const QString &code, const QString &number, const QString &name)
    {
        db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)", {code, number, name});
        // Returns the new contact's id, relying on ids increasing with each insert.
        return db().scalar("select max(编号) from 用户表").toLongLong();
    }
};

class ContactBookTest : public OnBothDbKinds {};

// Collects one column's text across all rows, in the model's current order.
QStringList column(const ContactListModel &m, int c)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(); ++r)
        out << m.textAt(r, c);
    return out;
}

} // namespace

TEST_P(ContactBookTest, LookupsByNumberFindTheFirstFilingAndCutTheCountryCode)
{
    BookFixture f(GetParam());
    // The same number is filed twice, first under 0501, so lookups must return the first filing;
    // the padded name also shows the result is trimmed.
    f.contact("0501", "13812345678", " 张三 ");
    f.contact("05", "13812345678", "李四");
    f.contact("09", "13900000000", "无类别");

    // The leading 86 is cut, so "8613812345678" finds the contact stored as 13812345678.
    const ContactBook::Found found = f.book->LookupContactByNumber("8613812345678");
    EXPECT_EQ(found.name, "张三");
    EXPECT_EQ(found.folderName, "O'Brien 公司");
    EXPECT_EQ(f.book->LookupContactByNumber("13812345678").name, "张三");
    const ContactBook::Found none = f.book->LookupContactByNumber("8613700000000");
    EXPECT_TRUE(none.name.isEmpty() && none.folderName.isEmpty());
    // A contact filed under a folder code that no longer exists has a name but no folder.
    EXPECT_EQ(f.book->LookupContactByNumber("13900000000").name, "无类别");
    EXPECT_EQ(f.book->LookupContactByNumber("13900000000").folderName, "");

    EXPECT_EQ(f.book->ContactNameByNumber("13812345678").trimmed(), "张三");
    EXPECT_EQ(f.book->FolderNameByNumber("13812345678"), "O'Brien 公司");
    // A number shaped like SQL matches nothing, so the value is compared as data.
    EXPECT_EQ(f.book->ContactNameByNumber("' or 1=1 --"), "");
}

TEST_P(ContactBookTest, NewNumbersAreFiledOnceAsNewContactsOfTheThirdSystemFolder)
{
    BookFixture f(GetParam());
    f.contact("05", "13812345678", "张三");
    // A number already in the book is refused, and a new one is added only once.
    EXPECT_FALSE(f.book->AddAsNewContact("13812345678"));
    EXPECT_TRUE(f.book->AddAsNewContact("13911112222"));
    EXPECT_FALSE(f.book->AddAsNewContact("13911112222"));
    QSqlQuery q = f.db().newQuery();
    ASSERT_TRUE(q.exec("select 类别,姓名,是农历,生日提醒 from 用户表 where 手机='13911112222'"));
    ASSERT_TRUE(q.next());
    // New contacts go to system folder 03 with name 新联系人, solar calendar and no birthday reminder.
    EXPECT_EQ(q.value(0).toString().trimmed(), "03");
    EXPECT_EQ(q.value(1).toString(), "新联系人");
    EXPECT_EQ(q.value(2).toString().trimmed(), "0");
    EXPECT_EQ(q.value(3).toInt(), 0);
    EXPECT_FALSE(q.next());
}

TEST_P(ContactBookTest, DeletingAsksFirstAndRemovesOnlyTheChosenContacts)
{
    BookFixture f(GetParam());
    const qint64 a = f.contact("05", "13800000001", "a");
    const qint64 b = f.contact("05", "13800000002", "b");
    const qint64 c = f.contact("05", "13800000003", "c");

    f.prompter.answer(Prompter::Answer::No);
    // Answering No leaves all three rows; the question text names the number passed in.
    EXPECT_FALSE(f.book->DeleteContact(a, "13800000001"));
    EXPECT_EQ(f.prompter.texts().last(), "确认要删除手机号为13800000001客户吗(Y/N?)");
    EXPECT_EQ(f.count("用户表"), 3);

    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.book->DeleteContact(a, "13800000001"));
    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.book->DeleteContacts({c}));
    EXPECT_EQ(f.prompter.texts().last(), "您确定要把所选定的名片信息全部删除吗?");
    EXPECT_EQ(f.scalar("select 编号 from 用户表").toLongLong(), b);
    // Only the two confirmed deletions emit contactsChanged; the declined one does not.
    EXPECT_EQ(f.changes, 2);
}

TEST_P(ContactBookTest, FoldersComeParentFirstWithTheirLabelsAndWithoutSystemFoldersWhenAsked)
{
    BookFixture f(GetParam());
    f.folder("0301", "系统下");
    // 数量 is set by hand to show that label() prints the stored count, "客户(7)", and not a live
    // count.
    f.db().ExecSql("update 类别表 set 数量=7 where 编码='05'");
    QStringList all, user;
    for (const auto &x : f.book->LoadFolders(false))
        all << x.code + "<" + x.parent;
    for (const auto &x : f.book->LoadFolders(true))
        user << x.code + ":" + x.label();
    // System folders 01 to 04 come first, each directly followed by its children. Passing true
    // drops them together with their children, so 0301 under 03 is hidden too.
    EXPECT_EQ(all, (QStringList{"01<0", "02<0", "03<0", "0301<03", "04<0", "05<0", "0501<05"}));
    EXPECT_EQ(user, (QStringList{"05:客户(7)", "0501:O'Brien 公司(0)"}));
}

TEST_P(ContactBookTest, ListShowsAFoldersOwnContactsReadPageByPageAndSortsByTextIgnoringCase)
{
    BookFixture f(GetParam());
    // More contacts than one page holds, so rows are read from several pages and back again.
    const int n = ContactListModel::pageSize() * 2 + 17;
    QVariantList values;
    for (int i = 0; i < n; ++i)
        values << "05" << QString("1380000%1").arg(i, 4, 10, QChar('0'))
               << QString("n%1").arg(i, 4, 10, QChar('0'));
    f.db().inTransaction([&] { f.db().insertRows("insert into 用户表(类别,手机,姓名) values ", 3, values); });
    f.contact("0501", "13900000000", "sub");
    // The custom column name holds a double quote, written in SQL by doubling it, to check
    // identifier quoting in the view and model.
    f.db().ExecSql("insert into 自定义名片列(名称,类型) values('a\"b',0)");
    f.dm->schema().AddCustomColumn("a\"b", 0);
    f.dm->schema().RebuildUserView();
    f.db().ExecSql("update 用户表 set \"a\"\"b\"='v' where 手机='13800000005'");

    ContactListModel m(*f.dm);
    m.setCustomColumns({"a\"b"});
    m.setCondition(ContactListModel::folderCondition("05"));
    ASSERT_EQ(m.rowCount(), n);
    // Eight standard columns plus the one custom column.
    EXPECT_EQ(m.columnCount(), 9);
    EXPECT_EQ(m.headerData(8, Qt::Horizontal).toString(), "a\"b");
    EXPECT_EQ(m.textAt(n - 1, 1), QString("n%1").arg(n - 1, 4, 10, QChar('0')));
    EXPECT_EQ(m.textAt(0, 0), "13800000000");
    // Row 5 is 13800000005, the contact given 'v'; column 5 is its folder name.
    EXPECT_EQ(m.textAt(5, 8), "v");
    EXPECT_EQ(m.textAt(5, 5), "客户");

    // Case-insensitive text order, ticks staying with their contacts.
    f.db().ExecSql("update 用户表 set 姓名='B' where 手机='13800000001'");
    f.db().ExecSql("update 用户表 set 姓名='a' where 手机='13800000002'");
    f.db().ExecSql("update 用户表 set 姓名='c' where 手机='13800000003'");
    m.reload();
    m.setData(m.index(2, 0), Qt::Checked, Qt::CheckStateRole); // 13800000002 "a"
    // Case-insensitive order puts 'a' before 'B'; plain code-point order would put 'B' first.
    m.sort(1, Qt::DescendingOrder);
    EXPECT_EQ(column(m, 1).mid(n - 3), (QStringList{"c", "B", "a"}));
    EXPECT_EQ(m.textAt(n - 1, 0), "13800000002");
    // The tick set on 13800000002 moves with it to the last row, so ticks belong to contacts and
    // not to row positions.
    EXPECT_TRUE(m.isTicked(n - 1));
    EXPECT_EQ(m.tickedIds(), std::vector<qint64>{m.idAt(n - 1)});
    m.sort(1, Qt::AscendingOrder);
    EXPECT_EQ(column(m, 1).mid(0, 3), (QStringList{"a", "B", "c"}));
    EXPECT_TRUE(m.isTicked(0));

    m.invertTicks();
    EXPECT_EQ(m.tickedCount(), n - 1);
    m.setAllTicked(false);
    EXPECT_EQ(m.tickedCount(), 0);

    // With no condition, the contact in sub-folder 0501 appears as well, which
    // folderCondition("05") excluded.
    m.setCondition({});
    EXPECT_EQ(m.rowCount(), n + 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContactBookTest, VELARO_BOTH_DB_KINDS);
