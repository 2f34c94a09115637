/*
 * Exercises the contact card dialog, the card search dialog and the copy-to-folder dialog against
 * a store holding one folder 客户A and two user fields. The card tests type into the dialog, press
 * save and read the stored row back through rows(). They cover input checks, normalisation of
 * number, birthday and field text, and the continue-adding question. The search test reads the
 * ContactSearch value that search() builds from ticked boxes and typed text, and the copy test
 * checks the folder choice. Screens are grabbed only when VELARO_SCREENSHOTS names a directory.
 */
#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/FieldEditors.h"
#include "contacts/ui/QueryCardsFrm.h"
#include "contacts/ui/SelectCopyToDirFrm.h"
#include "contacts/ui/u_modifyMP.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTabWidget>
#include <QTimeEdit>

namespace {

// Saves a grab of w under the given file name in the directory named by VELARO_SCREENSHOTS; with
// the variable unset or empty, nothing is written.
void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

// A desktop book with the folder 客户A and the fields 公司 (short) and 地址 (long).
struct DialogFixture : StoreFixture {
    // Created in the constructor body after open("1"), so it works on the opened store.
    std::unique_ptr<ContactRecords> records;
    DialogFixture()
    {
        open("1");
        records = std::make_unique<ContactRecords>(*dm);
        // Folder 客户A gets code 05 under the root parent '0'.
        db().ExecSql("insert into 类别表(编码,名称,父级,次序,全名) values('05','客户A','0',1,'客户A')");
        field("公司", 0);
        field("地址", 1);
    }
    // Adds a user field both to the stored column list and to the schema; rows() reads these
    // columns from 用户表. The tests show kind 0 getting a line edit and kind 1 a multi-line editor
    // in the card dialog.
    void field(const QString &name, int kind)
    {
        db().execBound("insert into 自定义名片列(名称,类型) values(?,?)", {name, kind});
        dm->schema().AddCustomColumn(name, kind);
    }
    // The stored contact as "手机|类别|姓名|生日|是农历|加入时间|公司|地址".
    QStringList rows()
    {
        QSqlQuery q = db().newQuery();
        EXPECT_TRUE(q.exec("select 手机,类别,姓名,生日,是农历,加入时间,公司,地址 from 用户表 order by 编号"));
        QStringList out;
        while (q.next()) {
            QStringList cells;
            for (int i = 0; i < 8; ++i)
                cells << (q.isNull(i) ? QString("null") : q.value(i).toString());
            out << cells.join('|');
        }
        return out;
    }
};

void type(QWidget *panel, const QString &field, const QString &text)
{
    QWidget *w = fieldEditor(panel, field);
    // An ASSERT in this helper returns only from the helper, so a missing editor fails the test
    // with the field name while the caller carries on.
    ASSERT_TRUE(w) << field.toStdString();
    setFieldEditorText(panel, field, text);
}

} // namespace

TEST(ContactDialog, NewAndEditedContactsAreStoredWithTheirUserFields)
{
    DialogFixture f;
    Tfrm_modifyMP dlg(*f.dm, *f.records);
    dlg.startNew("客户A");
    expectRoleNames(dlg, {{"mobileEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"clientNameEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"createDateEdit", &QDateEdit::staticMetaObject, nullptr},
                          {"createTimeEdit", &QTimeEdit::staticMetaObject, nullptr},
                          {"validDateEdit", &QDateEdit::staticMetaObject, nullptr},
                          {"validTimeEdit", &QTimeEdit::staticMetaObject, nullptr},
                          {"folderBox", &QComboBox::staticMetaObject, nullptr},
                          {"birthdayEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"lunarCheck", &QCheckBox::staticMetaObject, "是指农历生日"},
                          {"basicGroup", &QGroupBox::staticMetaObject, "基本信息"},
                          {"notesGroup", &QGroupBox::staticMetaObject, "备注"},
                          {"memoEdit", &QPlainTextEdit::staticMetaObject, nullptr},
                          {"saveButton", &QPushButton::staticMetaObject, "保存(&S)"},
                          {"cancelButton", &QPushButton::staticMetaObject, "取消(&C)"},
                          {"manageFieldsButton", &QPushButton::staticMetaObject, "管理用户自定义信息(&U)"}});
    EXPECT_EQ(dlg.windowTitle(), "名片管理");
    EXPECT_EQ(dlg.pages->tabText(0), "系统属性");
    EXPECT_EQ(dlg.pages->tabText(1), "用户自定义信息");
    EXPECT_EQ(dlg.folderBox->currentText(), "客户A");
    // The five entries are the inserted 客户A plus four folders the store already holds.
    EXPECT_EQ(dlg.folderBox->count(), 5);
    // The create date and time become the stored 加入时间, 2008-05-04 13:02:09, and the ticked lunar
    // box becomes 是农历 1.
    EXPECT_EQ(dlg.createDateEdit->date(), QDate(2008, 5, 4));
    EXPECT_EQ(dlg.validTimeEdit->time(), QTime(13, 2, 9));
    EXPECT_TRUE(dlg.lunarCheck->isChecked());
    EXPECT_EQ(dlg.clientNameEdit->maxLength(), 20);
    // The long field is a memo here.
    EXPECT_TRUE(qobject_cast<QLineEdit *>(fieldEditor(dlg.fieldsPanel, "公司")));
    // The long field 地址 gets a multi-line editor here.
    EXPECT_TRUE(qobject_cast<QPlainTextEdit *>(fieldEditor(dlg.fieldsPanel, "地址")));

    // The leading 0 of the typed number is dropped when stored.
    dlg.mobileEdit->setText("013812345678");
    dlg.clientNameEdit->setText("张三");
    // Month 13 fails the birthday check: only the warning is shown and nothing is stored.
    dlg.birthdayEdit->setText("1980-13-01");
    // The blanks around 甲公司 are trimmed on save, while the line break in 地址 is kept.
    type(dlg.fieldsPanel, "公司", " 甲公司 ");
    type(dlg.fieldsPanel, "地址", "北京\n朝阳");
    dlg.saveButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{Tfrm_modifyMP::badBirthdayText()});
    EXPECT_TRUE(f.rows().isEmpty());

    f.prompter.clear();
    // Stored as 1980-02-03, and the birthday box then shows that zero-padded form.
    dlg.birthdayEdit->setText("1980-2-3");
    // Yes answers the continue-adding question, so the dialog stays open.
    f.prompter.answer(Prompter::Answer::Yes);
    dlg.saveButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"保存成功, 是否继续增加(Y/N?)"});
    EXPECT_EQ(f.rows(),
              QStringList{"13812345678|05|张三|1980-02-03|1|2008-05-04 13:02:09|甲公司|北京\n朝阳"});
    // Going on: number and name are emptied, the rest stays, the dialog stays open.
    EXPECT_EQ(dlg.mobileEdit->text(), "");
    EXPECT_EQ(dlg.clientNameEdit->text(), "");
    EXPECT_EQ(dlg.birthdayEdit->text(), "1980-02-03");
    // Continuing does not accept the dialog, hence Rejected.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    const qint64 id = f.scalar("select 编号 from 用户表").toLongLong();
    Tfrm_modifyMP edit(*f.dm, *f.records);
    // The edit dialog is filled from the stored row, so the number without its leading 0 and the
    // zero-padded birthday come back as saved.
    ASSERT_TRUE(edit.startEdit(id));
    EXPECT_EQ(edit.mobileEdit->text(), "13812345678");
    EXPECT_EQ(edit.birthdayEdit->text(), "1980-02-03");
    EXPECT_EQ(edit.folderBox->currentText(), "客户A");
    EXPECT_EQ(edit.createTimeEdit->time(), QTime(13, 2, 9));
    EXPECT_EQ(fieldEditorText(edit.fieldsPanel, "地址"), "北京\n朝阳");
    edit.show();
    screenshot(&edit, "contact_dialog.png");
    edit.pages->setCurrentIndex(1);
    screenshot(&edit, "contact_fields.png");

    // A field added meanwhile gets an editor; the others are filled from the stored row again.
    f.field("职务", 0);
    type(edit.fieldsPanel, "公司", "未保存");
    // refreshFields adds an editor for 职务, keeps exactly one editor for 公司 and refills it from the
    // stored row, dropping the unsaved text.
    edit.refreshFields();
    EXPECT_TRUE(fieldEditor(edit.fieldsPanel, "职务"));
    EXPECT_EQ(edit.fieldsPanel->findChildren<QWidget *>(fieldEditorName("公司")).size(), 1);
    EXPECT_EQ(fieldEditorText(edit.fieldsPanel, "公司"), "甲公司");

    f.prompter.clear();
    edit.lunarCheck->setChecked(false);
    // An unticked lunar box stores 0, and an empty birthday stores NULL, shown as "null" in the
    // row.
    edit.birthdayEdit->clear();
    type(edit.fieldsPanel, "公司", "乙公司");
    type(edit.fieldsPanel, "职务", "经理");
    edit.saveButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"修改成功!!"});
    // Saving an edit accepts the dialog, unlike saving a new card.
    EXPECT_EQ(edit.result(), QDialog::Accepted);
    EXPECT_EQ(f.rows(), QStringList{"13812345678|05|张三|null|0|2008-05-04 13:02:09|乙公司|北京\n朝阳"});
    EXPECT_EQ(f.scalar("select 职务 from 用户表").toString(), "经理");
}

TEST(ContactDialog, SearchDialogGivesWhatIsTicked)
{
    // The date passed in is the default end of each date range: expiresTo starts on it and the
    // joined range ends on it.
    TQueryCardsForm q(QDate(2008, 5, 4));
    q.setFields({{"公司", 0}, {"地址", 1}});
    expectRoleNames(q, {{"birthdayCheck", &QCheckBox::staticMetaObject, "查找生日"},
                        {"joinedCheck", &QCheckBox::staticMetaObject, "查找加入时间"},
                        {"expiresCheck", &QCheckBox::staticMetaObject, "查找到期时间"},
                        {"currentFolderRadio", &QRadioButton::staticMetaObject, "在当前类别中查找"},
                        {"allFoldersRadio", &QRadioButton::staticMetaObject, "在所有类别中查找"},
                        {"findButton", &QPushButton::staticMetaObject, "查找(&L)"},
                        {"exitButton", &QPushButton::staticMetaObject, "退出(&C)"}});
    EXPECT_EQ(q.windowTitle(), "查找名片");
    EXPECT_EQ(q.pages->tabText(1), "用户自定义属性");
    // Only single-line editors here.
    EXPECT_TRUE(qobject_cast<QLineEdit *>(fieldEditor(q.fieldsPanel, "地址")));
    // A range's date editors stay disabled until its box is ticked.
    EXPECT_FALSE(q.joinedFrom->isEnabled());
    EXPECT_EQ(q.expiresTo->date(), QDate(2008, 5, 4));

    ContactSearch s = q.search();
    EXPECT_FALSE(s.allFolders);
    EXPECT_FALSE(s.birthday || s.joined || s.expires);
    // Nothing typed or ticked gives no ranges and no user-field entries.
    EXPECT_TRUE(s.custom.empty());

    // Surrounding blanks are trimmed from the name, and the apostrophe is kept as typed.
    q.nameEdit->setText(" O'Brien ");
    q.numberEdit->setText("138");
    q.joinedCheck->setChecked(true);
    EXPECT_TRUE(q.joinedFrom->isEnabled());
    q.joinedFrom->setDate(QDate(2008, 1, 1));
    type(q.fieldsPanel, "公司", " 甲 ");
    type(q.fieldsPanel, "地址", "北京");
    q.allFoldersRadio->setChecked(true);
    s = q.search();
    EXPECT_EQ(s.name, "O'Brien");
    EXPECT_EQ(s.number, "138");
    EXPECT_EQ(s.notes, "");
    ASSERT_TRUE(s.joined);
    // The joined range runs from the chosen start to the dialog's date, since only the start was
    // changed.
    EXPECT_EQ(*s.joined, (std::pair{QDate(2008, 1, 1), QDate(2008, 5, 4)}));
    EXPECT_FALSE(s.birthday || s.expires);
    // User-field text is trimmed and keyed by field name.
    EXPECT_EQ(s.custom, (std::map<QString, QString>{{"公司", "甲"}, {"地址", "北京"}}));
    EXPECT_TRUE(s.allFolders);

    // The fields changed: what was typed into a remaining one stays.
    q.setFields({{"公司", 0}});
    // Dropping 地址 removes its editor and its entry, while 公司 keeps what was typed.
    EXPECT_FALSE(fieldEditor(q.fieldsPanel, "地址"));
    EXPECT_EQ(q.search().custom, (std::map<QString, QString>{{"公司", "甲"}}));
    q.show();
    screenshot(&q, "search_dialog.png");
    q.pages->setCurrentIndex(1);
    screenshot(&q, "search_fields.png");
    q.findButton->click();
    EXPECT_EQ(q.result(), QDialog::Accepted);
}

TEST(ContactDialog, CopyDialogWantsAFolder)
{
    ScriptedPrompter prompter;
    // With no folders, the copy button only prompts and the dialog stays Rejected.
    TSelectCopyToDirForm none({}, prompter);
    expectRoleNames(none, {{"promptLabel", &QLabel::staticMetaObject, "请选择要复制到的名片夹类别"},
                           {"copyButton", &QPushButton::staticMetaObject, "复制(&S)"},
                           {"exitButton", &QPushButton::staticMetaObject, "退出(&C)"}});
    EXPECT_EQ(none.windowTitle(), "选择目标文件夹");
    none.copyButton->click();
    EXPECT_EQ(prompter.texts(), QStringList{"请选择要复制到的目标名片夹."});
    EXPECT_EQ(none.result(), QDialog::Rejected);

    prompter.clear();
    TSelectCopyToDirForm some({"客户", "客户B"}, prompter);
    // The first folder is preselected.
    EXPECT_EQ(some.chosenFolder(), "客户");
    some.show();
    screenshot(&some, "copy_dialog.png");
    some.folderBox->setCurrentIndex(1);
    some.copyButton->click();
    EXPECT_TRUE(prompter.texts().isEmpty());
    EXPECT_EQ(some.result(), QDialog::Accepted);
    EXPECT_EQ(some.chosenFolder(), "客户B");
}
