/*
 * Exercises adding and removing custom contact fields on both database kinds. Each change must
 * reach three places together: a row in 自定义名片列 holding the name and type, a column of 用户表, and a
 * column of the v_user view. FieldFixture opens customer 1, wraps its store in a ContactFields,
 * counts every fieldsChanged signal in changes, and seeds two contacts in folder 03 so values can
 * be written and read back through the view. Each test scripts the prompter's answers, then
 * compares rows(), columns() and state() with what the prompter was told.
 */
#include "contacts/ContactFields.h"
#include "../store/StoreFixture.h"
#include "sending/ContentRules.h"
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// A customer database with two contacts in the system folder 03, and its field operations.
struct FieldFixture : StoreFixture {
    std::unique_ptr<ContactFields> fields;
    // Counts fieldsChanged signals; the tests expect one per successful add or remove and none for
    // a refusal or a failure.
    int changes = 0;

    explicit FieldFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        fields = std::make_unique<ContactFields>(*dm);
        QObject::connect(fields.get(), &ContactFields::fieldsChanged, [this] { ++changes; });
        // Two contacts, so that a value set on the first can be shown to leave the second
        // contact's field empty.
        db().ExecSql("insert into 用户表(类别,手机,姓名) values('03','13900000001','张三')");
        db().ExecSql("insert into 用户表(类别,手机,姓名) values('03','13900000002','李四')");
    }
    void setValue(const QString &field, const QString &number, const QString &value)
    {
        // The column name is quoted into the text, not bound, because identifiers cannot be
        // parameters; this lets names with quotes, commas or spaces be written.
        db().execBound("update 用户表 set " + SqlDialect::quoteIdent(field) + "=? where 手机=?",
                       {value, number});
    }
    // The field's value of a contact as the view gives it.
    QVariant viewValue(const QString &field, const QString &number)
    {
        return db().scalarBound("select " + SqlDialect::quoteIdent(field) + " from v_user where 手机=?",
                                {number});
    }
    QStringList columns(const QString &table)
    {
        const QSqlRecord r = db().mainConnection().record(table);
        QStringList out;
        for (int i = 0; i < r.count(); ++i)
            out << r.fieldName(i);
        return out;
    }
    // Each custom-field row as name:type, e.g. Dept:0 for a field added as ShortText.
    QStringList rows()
    {
        QSqlQuery q = db().newQuery();
        EXPECT_TRUE(q.exec("select 名称||':'||类型 from 自定义名片列"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // The row, the table column and the view column of a field, as one word each.
    QString state(const QString &field)
    {
        // Three words joined by spaces, e.g. "公司:0 column view" while the field exists and " - -"
        // once it is gone, the empty first word coming from no matching row. The pattern is
        // anchored and escaped, so a.b matches only itself and 公司 does not match a row for 公司名.
        return QStringList{
            rows().filter(QRegularExpression("^" + QRegularExpression::escape(field) + ":")).join(','),
            columns("用户表").contains(field) ? "column" : "-",
            columns("v_user").contains(field) ? "view" : "-"}
            .join(' ');
    }
};

// Parameterised over the two database kinds by the instantiation at the end of the file.
class ContactFieldsTest : public OnBothDbKinds {};

} // namespace

TEST_P(ContactFieldsTest, RefusedNamesAreExplainedAndChangeNothing)
{
    FieldFixture f(GetParam());
    ASSERT_TRUE(f.fields->addField("Dept", ContactFields::ShortText));
    // Clears the setup add's messages so each case below sees only its own.
    f.prompter.clear();
    const QString exists = "属性名称已存在!";
    const QString chars = "属性名称不能包含“[”、“]”或控制字符!";
    // A name just past each limit: on the server 22 Han characters take 66 bytes against the 63
    // allowed; on the desktop 256 characters exceed the 255 allowed.
    const QString tooLong = f.onServer() ? QString(22, QChar(u'长')) : QString(256, QChar('x'));
    struct Case {
        QString name, message;
    } cases[] = {
        {"", "请输入属性名称!"},
        {" \t ", "请输入属性名称!"},
        {"手机", exists},
        {" 姓名 ", exists},
        {"编码", exists},
        {"父级", exists},
        {"Dept", exists},
        {"dept", exists}, // one column on the desktop database, one placeholder everywhere
        {"[公司]", chars},
        {"a]b", chars},
        {"a\nb", chars},
        {tooLong,
         f.onServer() ? "属性名称太长，最多63个字节（一个汉字占3个字节）!" : "属性名称太长，最多255个字符!"},
    };
    const QStringList tableBefore = f.columns("用户表"), viewBefore = f.columns("v_user");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        f.prompter.clear();
        // Every refusal must return false and show exactly one explanation, whichever type is
        // asked for.
        EXPECT_FALSE(f.fields->addField(c.name, ContactFields::LongText));
        EXPECT_EQ(f.prompter.texts(), QStringList{c.message});
    }
    // Only the setup field remains and neither table nor view gained a column, so no refusal left
    // a partial change; changes stays at the one add.
    EXPECT_EQ(f.rows(), QStringList{"Dept:0"});
    EXPECT_EQ(f.columns("用户表"), tableBefore);
    EXPECT_EQ(f.columns("v_user"), viewBefore);
    EXPECT_EQ(f.changes, 1);

    // Without a database each says why instead of raising out of a button's handler.
    f.db().closeMain();
    f.prompter.clear();
    EXPECT_FALSE(f.fields->addField("公司", ContactFields::ShortText));
    EXPECT_FALSE(f.fields->removeField("Dept"));
    // EnsureCustomColumns reports the failure as -1, the same value a cancelled question gives in
    // IncomingFieldsTheContactTableLacksAreOffered.
    EXPECT_EQ(f.fields->EnsureCustomColumns({"公司"}), -1);
    ASSERT_EQ(f.prompter.texts().size(), 3);
    EXPECT_TRUE(f.prompter.texts()[0].startsWith("增加属性失败，什么也没有改变。"))
        << f.prompter.texts()[0].toStdString();
    // A failed call emits no fieldsChanged.
    EXPECT_EQ(f.changes, 1);
}

TEST_P(ContactFieldsTest, AwkwardNamesWorkAsColumnsViewColumnsAndPlaceholders)
{
    FieldFixture f(GetParam());
    // The longest name each kind of database holds in full.
    const QString longest = f.onServer() ? QString(21, QChar(u'长')) : QString(255, QChar('x'));
    const QStringList names{"a\"b", "公司",   "my field", "x,y",          "O'Brien",
                            "a.b",  "select", "--x",      "it's \"odd\"", longest};
    int kind = 0;
    for (const QString &n : names) {
        SCOPED_TRACE(n.toStdString());
        // kind ^= 1 yields 1, 0, 1, … so the ten fields alternate types; the padding spaces must
        // be trimmed, since the expected rows hold bare names.
        ASSERT_TRUE(f.fields->addField(" " + n + " ", kind ^= 1))
            << f.prompter.texts().join('|').toStdString();
        // Written through the quoted column, so each name must already be a real column of 用户表.
        f.setValue(n, "13900000001", "值:" + n);
    }
    EXPECT_EQ(f.prompter.texts(), QStringList{});
    EXPECT_EQ(f.changes, names.size());
    QStringList expectedRows;
    kind = 0;
    for (const QString &n : names)
        expectedRows << n + ":" + QString::number(kind ^= 1);
    EXPECT_EQ(f.rows(), expectedRows);
    // The view's first twelve columns are the built-in ones; custom columns follow in the order
    // they were added.
    EXPECT_EQ(f.columns("v_user").mid(12), names);

    // Every field is a menu entry and expands from the contact; a second contact has it empty.
    const QStringList entries = InsertFieldEntries(*f.dm);
    // Likewise the menu lists eight fixed entries before the custom fields.
    EXPECT_EQ(entries.mid(8), names);
    for (const QString &n : names) {
        SCOPED_TRACE(n.toStdString());
        EXPECT_EQ(f.viewValue(n, "13900000001").toString(), "值:" + n);
        // A placeholder is the field name in square brackets; the angle brackets show that the
        // rest of the template survives the expansion.
        EXPECT_EQ(ExpandPlaceholders(*f.dm, "<[" + n + "]>", "13900000001"), "<值:" + n + ">");
        EXPECT_EQ(ExpandPlaceholders(*f.dm, "<[" + n + "]>", "13900000002"), "<>");
    }
    // The list's select of all fields.
    QSqlQuery q = f.db().newQuery();
    // The select list brings its own leading comma and names the fields in order, so column 4 is
    // the fourth field: 1 a"b, 2 公司, 3 my field, 4 x,y. The comma inside x,y must not split it.
    ASSERT_TRUE(q.exec("select 手机" + f.dm->schema().customColumnSelectList() +
                       " from v_user where 手机='13900000001'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(4).toString(), "值:x,y");

    // Each goes again with its column and every value; the others keep theirs.
    for (int i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].toStdString());
        // Removing asks first; Ok lets it go ahead.
        f.prompter.answer(Prompter::Answer::Ok);
        ASSERT_TRUE(f.fields->removeField(names[i])) << f.prompter.texts().join('|').toStdString();
        EXPECT_EQ(f.state(names[i]), " - -");
        // Fields not yet removed must keep the first contact's values after each column drop and
        // view rebuild.
        for (int j = i + 1; j < names.size(); ++j)
            EXPECT_EQ(f.viewValue(names[j], "13900000001").toString(), "值:" + names[j]);
    }
    EXPECT_EQ(f.rows(), QStringList{});
    EXPECT_EQ(f.columns("v_user").size(), 12);
    // One signal per add and one per remove: 2 × 10 = 20.
    EXPECT_EQ(f.changes, 2 * names.size());
}

TEST_P(ContactFieldsTest, RemovingAsksFirstAndTakesTheValuesWithIt)
{
    FieldFixture f(GetParam());
    ASSERT_TRUE(f.fields->addField("公司", ContactFields::ShortText));
    f.setValue("公司", "13900000001", "某某公司");
    const QString question = "确定要删除列【公司】吗？其中的数据也将删除.";

    // Cancel at the question must leave both the field and its value.
    f.prompter.answer(Prompter::Answer::Cancel);
    EXPECT_FALSE(f.fields->removeField("公司"));
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_EQ(f.prompter.shown()[0].kind, ScriptedPrompter::Kind::Question);
    EXPECT_EQ(f.prompter.shown()[0].title, "提示");
    EXPECT_EQ(f.prompter.shown()[0].text, question);
    EXPECT_EQ(f.viewValue("公司", "13900000001").toString(), "某某公司");
    // A name that is no field asks nothing.
    f.prompter.clear();
    // A built-in column and an unknown name are both refused without a question.
    EXPECT_FALSE(f.fields->removeField("手机"));
    EXPECT_FALSE(f.fields->removeField("爱好"));
    EXPECT_EQ(f.prompter.texts(), QStringList{});
    // Still only the first add has signalled.
    EXPECT_EQ(f.changes, 1);

    f.prompter.answer(Prompter::Answer::Ok);
    EXPECT_TRUE(f.fields->removeField("公司"));
    EXPECT_EQ(f.prompter.texts(), QStringList{question});
    EXPECT_EQ(f.state("公司"), " - -");
    // Made again, it starts empty.
    ASSERT_TRUE(f.fields->addField("公司", ContactFields::LongText));
    // The value written before the removal is gone, so the column was really dropped, not just
    // hidden from the view.
    EXPECT_TRUE(f.viewValue("公司", "13900000001").isNull());
    // Dropping the column keeps both contacts.
    EXPECT_EQ(f.count("用户表"), 2);
    // Add, remove, add: three signals.
    EXPECT_EQ(f.changes, 3);
}

TEST_P(ContactFieldsTest, AFailedChangeLeavesEverythingAsItWas)
{
    FieldFixture f(GetParam());
    ASSERT_TRUE(f.fields->addField("公司", ContactFields::ShortText));
    f.setValue("公司", "13900000001", "某某公司");
    f.prompter.clear();

    // The view cannot be replaced: the row and the column added before it go too.
    f.db().ExecSql("drop view v_user");
    // A table under the view's name makes the view rebuild fail after the row and column were
    // already added.
    f.db().ExecSql("create table v_user (编号 integer)");
    EXPECT_FALSE(f.fields->addField("爱好", ContactFields::LongText));
    ASSERT_EQ(f.prompter.texts().size(), 1);
    EXPECT_TRUE(f.prompter.texts()[0].startsWith("增加属性失败，什么也没有改变。错误信息为："))
        << f.prompter.texts()[0].toStdString();
    // Only the earlier field's row remains and 爱好 is not a column, so the whole add was undone.
    EXPECT_EQ(f.rows(), QStringList{"公司:0"});
    EXPECT_FALSE(f.columns("用户表").contains("爱好"));
    f.db().ExecSql("drop table v_user");
    // Restores the real view before the next case.
    f.dm->schema().RebuildUserView();
    EXPECT_EQ(f.changes, 1);

    // Another view uses the column, so it cannot be dropped: the contact view dropped before it
    // comes back, and the row and the values stay.
    f.db().ExecSql("create view v_company as select 用户表.\"公司\" as c from 用户表");
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Ok);
    EXPECT_FALSE(f.fields->removeField("公司"));
    // Two texts: the confirmation question, then the failure.
    ASSERT_EQ(f.prompter.texts().size(), 2);
    EXPECT_TRUE(f.prompter.texts()[1].startsWith("删除属性失败，什么也没有改变。错误信息为："))
        << f.prompter.texts()[1].toStdString();
    EXPECT_EQ(f.state("公司"), "公司:0 column view");
    EXPECT_EQ(f.viewValue("公司", "13900000001").toString(), "某某公司");
    EXPECT_EQ(f.changes, 1);

    // A row whose column went missing (left by an older program) can still be removed.
    f.db().ExecSql("drop view v_company");
    // A type-1 row with no matching column in 用户表.
    f.db().ExecSql("insert into 自定义名片列(名称,类型) values('孤行',1)");
    f.prompter.answer(Prompter::Answer::Ok);
    EXPECT_TRUE(f.fields->removeField("孤行"));
    EXPECT_EQ(f.rows(), QStringList{"公司:0"});
    // Removing the orphan row leaves the other field and its value alone.
    EXPECT_EQ(f.viewValue("公司", "13900000001").toString(), "某某公司");
}

TEST_P(ContactFieldsTest, IncomingFieldsTheContactTableLacksAreOffered)
{
    FieldFixture f(GetParam());
    ASSERT_TRUE(f.fields->addField("部门", ContactFields::ShortText));
    f.prompter.clear();
    // Built-in names, the existing 部门, a padded and a repeated 公司, an empty name and one with a
    // bracket. Only 公司 and 爱好 are both missing and acceptable; each is listed once, trimmed, in
    // first-seen order.
    const QStringList incoming{"编码", "父级", "手机", " 公司 ", "姓名", "部门", "爱好", "公司", "", "a[b"};
    const QString question = "要在用户资料中创建以下用户定义的列吗？\r\n\r\n公司\r\n爱好\r\n";
    const QStringList tableBefore = f.columns("用户表");

    struct Case {
        Prompter::Answer answer;
        int result;
    } declined[] = {{Prompter::Answer::Cancel, -1}, {Prompter::Answer::No, 0}};
    for (const Case &c : declined) {
        f.prompter.clear();
        f.prompter.answer(c.answer);
        EXPECT_EQ(f.fields->EnsureCustomColumns(incoming), c.result);
        ASSERT_EQ(f.prompter.shown().size(), 1u);
        EXPECT_EQ(f.prompter.shown()[0].text, question);
        EXPECT_EQ(f.prompter.shown()[0].title, "提示");
        EXPECT_EQ(f.rows(), QStringList{"部门:0"});
        EXPECT_EQ(f.columns("用户表"), tableBefore);
    }
    EXPECT_EQ(f.changes, 1);

    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Yes);
    // Yes gives 1; both fields are added with type 1, under a single signal.
    EXPECT_EQ(f.fields->EnsureCustomColumns(incoming), 1);
    EXPECT_EQ(f.rows(), (QStringList{"部门:0", "公司:1", "爱好:1"}));
    EXPECT_EQ(f.columns("v_user").mid(12), (QStringList{"部门", "公司", "爱好"}));
    EXPECT_EQ(f.changes, 2);

    // Nothing missing: no question.
    f.prompter.clear();
    // With nothing missing the result is 0 and no question is shown.
    EXPECT_EQ(f.fields->EnsureCustomColumns(incoming), 0);
    EXPECT_EQ(f.fields->EnsureCustomColumns({"编码", "父级", "手机"}), 0);
    EXPECT_EQ(f.prompter.shown().size(), 0u);
    EXPECT_EQ(f.changes, 2);
}

// Runs every TEST_P above once for each kind VELARO_BOTH_DB_KINDS lists.
INSTANTIATE_TEST_SUITE_P(Kinds, ContactFieldsTest, VELARO_BOTH_DB_KINDS);
