/*
 * Exercises ContactRecords saving, reading, copying, folder listing and search conditions against
 * a real store, once for each database kind. RecordsFixture opens a book, adds folders, user
 * fields and contacts by direct SQL, and counts contactsChanged signals. It reads rows back as
 * pipe-joined strings, so each expectation compares stored state as text. Saves are checked
 * together with the prompter's recorded messages and scripted answers. Search conditions from
 * SearchCondition are bound in order and run against v_user.
 */
#include "contacts/ContactRecords.h"
#include "../store/StoreFixture.h"
#include <QSqlQuery>

namespace {

using Result = ContactRecords::SaveResult;

// A book with the folders 客户A (05, with 0501 below it) and 客户B (06), and its contact records.
struct RecordsFixture : StoreFixture {
    // Created only after open(), because ContactRecords is built on the opened *dm.
    std::unique_ptr<ContactRecords> records;
    // Counts contactsChanged emissions, so tests can check that only successful saves and copies
    // signal.
    int changes = 0;

    explicit RecordsFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        records = std::make_unique<ContactRecords>(*dm);
        QObject::connect(records.get(), &ContactRecords::contactsChanged, [this] { ++changes; });
        folder("05", "客户A");
        folder("0501", "客户A下级");
        folder("06", "客户B");
    }
    void folder(const QString &code, const QString &name)
    {
        // The parent is the code without its last two characters, and two-character codes get "0":
        // "0501" has parent "05", and "05" has parent "0".
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)",
                       {code, name, code.size() == 2 ? QString("0") : code.left(code.size() - 2), name});
    }
    void field(const QString &name, int kind)
    {
        // Registers the field, adds its column, then rebuilds the view, so that saves and v_user
        // searches both see it.
        db().execBound("insert into 自定义名片列(名称,类型) values(?,?)", {name, kind});
        dm->schema().AddCustomColumn(name, kind);
        dm->schema().RebuildUserView();
    }
    qint64 contact(const QString &code, const QVariant &number, const QString &name,
                   const QString &notes = "", const QString &birthday = "", const QString &joined = "")
    {
        // New rows get 是农历 '0' and 生日提醒 1. An empty birthday or join time is stored as NULL, not
        // as an empty string.
        db().execBound("insert into 用户表(类别,手机,姓名,备注,生日,加入时间,是农历,生日提醒) "
                       "values(?,?,?,?,?,?,'0',1)",
                       {code, number, name, notes, birthday.isEmpty() ? QVariant() : QVariant(birthday),
                        joined.isEmpty() ? QVariant() : QVariant(joined)});
        // Returns the new row's id, on the assumption that the last insert holds the highest 编号.
        return scalar("select max(编号) from 用户表").toLongLong();
    }
    // Every contact with that number as "类别|姓名|备注|生日|是农历|加入时间|到期时间|生日提醒", by folder.
    QStringList rows(const QString &number)
    {
        QSqlQuery q = db().newQuery();
        // Ordering by folder code makes the list order stable; for example, 05 comes before 06.
        q.prepare("select 类别,姓名,备注,生日,是农历,加入时间,到期时间,生日提醒 from 用户表 where 手机=? "
                  "order by 类别");
        q.addBindValue(number);
        EXPECT_TRUE(q.exec());
        QStringList out;
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < 8; ++i)
                cells << (q.isNull(i) ? QString("null") : q.value(i).toString());
            out << cells.join('|');
        }
        return out;
    }
    QStringList search(const ContactSearch &s, const QString &folderCode = "05")
    {
        // The condition text carries placeholders, and c.values must be bound in the same order
        // they appear.
        const SqlCondition c = ContactRecords::SearchCondition(s, folderCode, db().dialect());
        QSqlQuery q = db().newQuery();
        // On failure the condition text is streamed out, so a bad fragment can be seen.
        EXPECT_TRUE(q.prepare("select 手机 from v_user " + c.text + " order by 手机"))
            << c.text.toStdString();
        for (const QVariant &v : c.values)
            q.addBindValue(v);
        EXPECT_TRUE(q.exec()) << c.text.toStdString();
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

// Each TEST_P below runs once per database kind given at instantiation.
class ContactRecordsTest : public OnBothDbKinds {};

// Fixes notes, join time and expiry so that saved rows match the `times` string in expectations.
ContactRecord card(const QString &number, const QString &name, const QString &folder)
{
    ContactRecord r;
    r.number = number;
    r.name = name;
    r.folderName = folder;
    r.notes = "备注";
    r.joined = QDateTime(QDate(2008, 5, 4), QTime(9, 0, 0));
    r.expires = QDateTime(QDate(2009, 5, 4), QTime(18, 30, 0));
    return r;
}

} // namespace

TEST_P(ContactRecordsTest, SavingChecksTheFieldsTheNumberTheFolderAndDuplicatesInOrder)
{
    RecordsFixture f(GetParam());
    const qint64 a = f.contact("05", "13812345678", "甲");
    const qint64 b = f.contact("05", "13900000001", "乙");
    // Join time and expiry as card() sets them, in stored text form.
    const QString times = "2008-05-04 09:00:00|2009-05-04 18:30:00";
    struct Case {
        const char *what;
        bool newMode;
        qint64 editId;
        ContactRecord record;
        // Left empty when the save should end without a question; the unanswered check then
        // catches any stray scripted answer.
        std::optional<Prompter::Answer> answer;
        Result result;
        QStringList messages;
        QString number;   // whose rows are checked afterwards
        QStringList rows; // of that number, by folder
    };
    // The leading 0 is stored in short form, and lunar false stores 是农历 0. Cases built with card()
    // alone store 1.
    ContactRecord lunarless = card("013812345678", "丙", "客户B");
    lunarless.lunar = false;
    // Cases share one fixture and run in order, so later rows include earlier saves. For example,
    // "moving into a folder that has the number" is refused because 丙 was saved into 06 two steps
    // before.
    const std::vector<Case> cases{
        {"a number already in the folder",
         true,
         0,
         card("13812345678", "丁", "客户A"),
         {},
         Result::Refused,
         {"手机号【13812345678】在类别【客户A】中已经存在，不能再添加!"},
         "13812345678",
         {"05|甲||null|0|null|null|1"}},
        {"the same number in another folder, stored in its short form",
         true,
         0,
         lunarless,
         Prompter::Answer::No,
         Result::SavedClose,
         {"保存成功, 是否继续增加(Y/N?)"},
         "13812345678",
         {"05|甲||null|0|null|null|1", "06|丙|备注|null|0|" + times + "|0"}},
        {"the user goes on adding",
         true,
         0,
         card(" 13700000002 ", " 戊 ", " 客户B "),
         Prompter::Answer::Yes,
         Result::SavedContinue,
         {"保存成功, 是否继续增加(Y/N?)"},
         "13700000002",
         {"06|戊|备注|null|1|" + times + "|0"}},
        {"no name",
         true,
         0,
         card("13700000003", " ", "客户A"),
         {},
         Result::Refused,
         {"请输入必要信息"},
         "13700000003",
         {}},
        {"no folder",
         true,
         0,
         card("13700000003", "己", ""),
         {},
         Result::Refused,
         {"请输入必要信息"},
         "13700000003",
         {}},
        {"no number", true, 0, card("", "己", "客户A"), {}, Result::Refused, {"请输入必要信息"}, "", {}},
        {"not a number",
         true,
         0,
         card("1370000000x", "己", "客户A"),
         {},
         Result::Refused,
         {"请输入正确的手机号"},
         "1370000000x",
         {}},
        {"a folder that does not exist",
         true,
         0,
         card("13700000003", "己", "客户C"),
         {},
         Result::Refused,
         {"名片夹【客户C】不存在，请选择一个已有的名片夹。"},
         "13700000003",
         {}},
        {"editing to a number another contact of the folder has",
         false,
         b,
         card("13812345678", "乙", "客户A"),
         {},
         Result::Refused,
         {"手机号【13812345678】在类别【客户A】中已经存在。本次修改无效!"},
         "13900000001",
         {"05|乙||null|0|null|null|1"}},
        {"moving into a folder that has the number",
         false,
         a,
         card("13812345678", "甲", "客户B"),
         {},
         Result::Refused,
         {"手机号【13812345678】在类别【客户B】中已经存在。本次修改无效!"},
         "13812345678",
         {"05|甲||null|0|null|null|1", "06|丙|备注|null|0|" + times + "|0"}},
        {"keeping its own number; the reminder flag stays",
         false,
         a,
         card("13812345678", "甲改", "客户A"),
         {},
         Result::SavedClose,
         {"修改成功!!"},
         "13812345678",
         {"05|甲改|备注|null|1|" + times + "|1", "06|丙|备注|null|0|" + times + "|0"}},
        {"a contact deleted meanwhile",
         false,
         999,
         card("13700000009", "庚", "客户A"),
         {},
         Result::Failed,
         {"编辑失败，错误信息为:　这张名片已被删除。"},
         "13700000009",
         {}},
    };
    // Only SavedClose and SavedContinue raise the count, so any refused or failed save that emits
    // the signal fails the check.
    int expectedChanges = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the recorded texts and scripted answers left by the previous case.
        f.prompter.clear();
        if (c.answer)
            f.prompter.answer(*c.answer);
        ContactRecord r = c.record;
        EXPECT_EQ(f.records->SaveContact(r, c.newMode, c.editId), c.result);
        EXPECT_EQ(f.prompter.texts(), c.messages);
        EXPECT_EQ(f.prompter.unanswered(), 0);
        if (c.result == Result::SavedClose || c.result == Result::SavedContinue)
            ++expectedChanges;
        EXPECT_EQ(f.changes, expectedChanges);
        // "no number" has no number to look up rows by, so only its result and message are
        // checked.
        if (!c.number.isEmpty())
            EXPECT_EQ(f.rows(c.number), c.rows);
    }
    // Confirms that no row kept the number in its leading-zero form.
    EXPECT_EQ(f.count("用户表 where 手机 like '%013812345678'"), 0);
}

TEST_P(ContactRecordsTest, ABirthdayAndUserFieldsComeBackAsStored)
{
    RecordsFixture f(GetParam());
    f.field("公司", 0);
    // A double quote in the field name exercises identifier quoting in both the save and the view.
    f.field("a\"b", 1);
    // Lunar 2023 has a leap second month: its first day (2023-03-22) is kept as the second month's.
    ContactRecord r = card("13812345678", "O'Brien", "客户A");
    r.birthday = QDate(2023, 2, 1);
    // The padded 公司 value comes back trimmed, and the quote, dashes and percent sign come back
    // unchanged.
    r.custom = {{"公司", " 甲公司 "}, {"a\"b", "x'--%"}};
    f.prompter.answer(Prompter::Answer::No);
    ASSERT_EQ(f.records->SaveContact(r, true, 0), Result::SavedClose);
    EXPECT_EQ(f.rows("13812345678"), QStringList{"05|O'Brien|备注|2023-02-01|1|2008-05-04 09:00:00|"
                                                 "2009-05-04 18:30:00|0"});
    // The book is empty before this save, so this single row is the new contact.
    const qint64 id = f.scalar("select 编号 from 用户表").toLongLong();
    const auto back = f.records->ReadContact(id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->number, "13812345678");
    EXPECT_EQ(back->name, "O'Brien");
    EXPECT_EQ(back->folderName, "客户A");
    EXPECT_EQ(back->birthday, QDate(2023, 2, 1));
    EXPECT_TRUE(back->lunar);
    EXPECT_EQ(back->joined, r.joined);
    EXPECT_EQ(back->expires, r.expires);
    EXPECT_EQ(back->custom, (std::map<QString, QString>{{"公司", "甲公司"}, {"a\"b", "x'--%"}}));

    // Edited to a Gregorian birthday, then to none; a field the caller leaves out keeps its value.
    ContactRecord e = *back;
    e.lunar = false;
    e.birthday = QDate(1980, 12, 31);
    e.custom.erase("公司");
    e.custom["a\"b"] = "新";
    ASSERT_EQ(f.records->SaveContact(e, false, id), Result::SavedClose);
    // Reading the user fields alone gives the same map as the custom part of ReadContact.
    EXPECT_EQ(f.records->ReadCustomValues(id),
              (std::map<QString, QString>{{"公司", "甲公司"}, {"a\"b", "新"}}));
    // Fields 3 and 4 of the row string are 生日 and 是农历.
    EXPECT_EQ(f.rows("13812345678").value(0).section('|', 3, 4), "1980-12-31|0");
    e.birthday.reset();
    ASSERT_EQ(f.records->SaveContact(e, false, id), Result::SavedClose);
    EXPECT_EQ(f.rows("13812345678").value(0).section('|', 3, 4), "null|0");
    EXPECT_FALSE(f.records->ReadContact(id)->birthday);
    // An id with no row yields an empty result rather than a record.
    EXPECT_FALSE(f.records->ReadContact(id + 1));
}

TEST_P(ContactRecordsTest, ADatabaseErrorIsShownAndNothingIsStored)
{
    RecordsFixture f(GetParam());
    // A field listed without its column, as a failed field change can leave it.
    f.db().execBound("insert into 自定义名片列(名称,类型) values(?,0)", {"残留"});
    ContactRecord r = card("13812345678", "甲", "客户A");
    r.custom = {{"残留", "x"}};
    // The insert names a column that does not exist, so the database rejects it.
    EXPECT_EQ(f.records->SaveContact(r, true, 0), Result::Failed);
    ASSERT_EQ(f.prompter.texts().size(), 1);
    // The shown error begins with the failing SQL text.
    EXPECT_TRUE(f.prompter.texts().first().startsWith("编辑失败，错误信息为:　insert into 用户表"))
        << f.prompter.texts().first().toStdString();
    // No row and no signal remain after the failure, so the contact is not partly stored.
    EXPECT_EQ(f.count("用户表"), 0);
    EXPECT_EQ(f.changes, 0);
}

TEST_P(ContactRecordsTest, CopyingSkipsNumbersTheTargetHasAndKeepsUserFields)
{
    RecordsFixture f(GetParam());
    f.field("公司", 0);
    // Gives a a birthday, notes and join time, and later a user field value, so the copy can be
    // checked field by field.
    const qint64 a = f.contact("05", "13812345678", "甲", "n", "1990-01-02", "2008-01-01 08:00:00");
    const qint64 b = f.contact("05", "13900000001", "乙");
    f.db().execBound("update 用户表 set 公司=? where 编号=?", {"甲公司", a});
    f.contact("06", "13900000001", "乙在B");
    // A contact without a number in the target blocks nothing.
    f.contact("06", QVariant(QMetaType::fromType<QString>()), "无号");

    // a is listed twice but copied once, and b is skipped because 06 already holds 13900000001.
    // The number-less contact in 06 blocks neither, so the result is 1.
    EXPECT_EQ(f.records->CopyContacts({a, b, a}, "客户B"), 1);
    EXPECT_EQ(f.rows("13812345678"), (QStringList{"05|甲|n|1990-01-02|0|2008-01-01 08:00:00|null|1",
                                                  "06|甲|n|1990-01-02|0|2008-01-01 08:00:00|null|1"}));
    EXPECT_EQ(f.rows("13900000001"),
              (QStringList{"05|乙||null|0|null|null|1", "06|乙在B||null|0|null|null|1"}));
    // The user field column is copied along with the fixed columns.
    EXPECT_EQ(f.scalar("select 公司 from 用户表 where 类别='06' and 手机='13812345678'").toString(),
              "甲公司");
    // One signal for the whole copy call, not one per row.
    EXPECT_EQ(f.changes, 1);

    // An unknown target returns -1 with a message. The count stays at five: a, b, 乙在B, 无号 and the
    // copy of a.
    EXPECT_EQ(f.records->CopyContacts({a}, "不存在"), -1);
    EXPECT_EQ(f.prompter.texts(), QStringList{"名片夹【不存在】不存在，请选择一个已有的名片夹。"});
    EXPECT_EQ(f.count("用户表"), 5);
    // Every folder of the book except the source 客户A, including its sub-folder 客户A下级 and the
    // folders the opened book already has.
    EXPECT_EQ(f.records->CopyTargetNames("客户A"),
              (QStringList{"客户", "同事", "新联系人", "亲友", "客户A下级", "客户B"}));
}

TEST_P(ContactRecordsTest, TheFolderChoiceLeavesOutTheSystemFoldersWhenSet)
{
    RecordsFixture f(GetParam());
    f.folder("0301", "新联系人下级");
    // Folders appear in tree order, each sub-folder right after its parent, such as 新联系人下级 after
    // 新联系人.
    EXPECT_EQ(f.records->ContactFolderNames(), (QStringList{"客户", "同事", "新联系人", "新联系人下级",
                                                            "亲友", "客户A", "客户A下级", "客户B"}));
    // With NoSystemLB set to "1", the book's own folders and their sub-folders drop out, leaving
    // only the ones this fixture added.
    f.dm->WriteSetting("NoSystemLB", "1");
    EXPECT_EQ(f.records->ContactFolderNames(), (QStringList{"客户A", "客户A下级", "客户B"}));
}

TEST_P(ContactRecordsTest, SearchFindsTypedTextLiterallyAndDaysInclusively)
{
    RecordsFixture f(GetParam());
    f.field("a\"b", 0);
    f.contact("05", "13800000001", "O'Brien", "100% sure", "2000-01-31", "2008-05-04 23:59:59");
    f.contact("05", "13800000002", "OxBrien", "1000 sure", "2000-02-01", "2008-05-05 00:00:00");
    f.contact("05", "13800000003", "a_b", "x--y", "1999-12-31", "2008-05-03 00:00:00");
    f.contact("05", "13800000004", "axb", "x-y");
    f.contact("0501", "13800000005", "O'Brien", "下级");
    f.contact("06", "13900000006", "o'brien", "B");
    // "a""b" is the quoted identifier for the column named a"b.
    f.db().execBound("update 用户表 set \"a\"\"b\"=? where 手机=?", {"v'1", "13800000003"});
    f.db().execBound("update 用户表 set \"a\"\"b\"=? where 手机=?", {"v1", "13800000004"});

    // Builds a ContactSearch by applying the given lambda to a default one.
    auto s = [](auto fill) {
        ContactSearch q;
        fill(q);
        return q;
    };
    // Both ends count: 2000-01-31 matches, while 1999-12-31 and 2000-02-01 fall outside.
    const std::pair<QDate, QDate> jan2000{QDate(2000, 1, 1), QDate(2000, 1, 31)};
    // One day covers up to 23:59:59, so 2008-05-04 23:59:59 matches and 2008-05-05 00:00:00 does
    // not.
    const std::pair<QDate, QDate> may4{QDate(2008, 5, 4), QDate(2008, 5, 4)};
    struct Case {
        const char *what;
        ContactSearch search;
        QStringList found;
    };
    const std::vector<Case> cases{
        {"everything in the folder itself",
         s([](ContactSearch &) {}),
         {"13800000001", "13800000002", "13800000003", "13800000004"}},
        {"a quote", s([](ContactSearch &q) { q.name = " O'Brien "; }), {"13800000001"}},
        {"a quote in all folders, whatever the case",
         s([](ContactSearch &q) {
             // Matching ignores case, and allFolders adds contacts from 0501 and 06.
             q.name = "o'bRIEN";
             q.allFolders = true;
         }),
         {"13800000001", "13800000005", "13900000006"}},
        {"a percent sign", s([](ContactSearch &q) { q.notes = "100%"; }), {"13800000001"}},
        {"an underscore", s([](ContactSearch &q) { q.name = "a_b"; }), {"13800000003"}},
        {"two dashes", s([](ContactSearch &q) { q.notes = "--"; }), {"13800000003"}},
        {"the escape character itself", s([](ContactSearch &q) { q.notes = "!"; }), {}},
        {"a number fragment",
         s([](ContactSearch &q) { q.number = "0000"; }),
         {"13800000001", "13800000002", "13800000003", "13800000004"}},
        {"a user field with a quote in its name and value",
         s([](ContactSearch &q) {
             // Matches as a substring, so "v'" finds "v'1" but not "v1".
             q.custom = {{"a\"b", "v'"}};
         }),
         {"13800000003"}},
        {"fields together",
         s([](ContactSearch &q) {
             q.name = "b";
             // Criteria combine with and: 13800000001 contains a b in its name but has no a"b
             // value, so only 0003 and 0004 match.
             q.custom = {{"a\"b", "v"}};
         }),
         {"13800000003", "13800000004"}},
        {"birthdays in January, both ends included",
         s([&](ContactSearch &q) { q.birthday = jan2000; }),
         {"13800000001"}},
        {"joined on one day, all of it", s([&](ContactSearch &q) { q.joined = may4; }), {"13800000001"}},
        {"a range that ends before it starts",
         s([&](ContactSearch &q) {
             // The end is a day before the start, so no join time can fall inside.
             q.joined = {may4.second, may4.first.addDays(-1)};
         }),
         {}},
        {"expiry never set", s([&](ContactSearch &q) { q.expires = may4; }), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(f.search(c.search), c.found);
    }
    // The sub-folder's contacts are found only in all folders.
    EXPECT_EQ(f.search(ContactSearch{}, "0501"), QStringList{"13800000005"});
}

// Runs the suite once for each database kind.
INSTANTIATE_TEST_SUITE_P(Kinds, ContactRecordsTest, VELARO_BOTH_DB_KINDS);
