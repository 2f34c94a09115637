/*
 * Tests the number-import dialog Tfrm_imphm on a SendingFixture, which supplies the target send
 * list and a recording prompter whose texts() collect each message the dialog shows. Each test
 * replaces the dialog's chooseFile hook so the browse button loads a fixture file without a file
 * picker. Tests also replace showPreview, or the list's processEvents hook, so the preview window
 * and the import loop run under test control. Results are checked through prompter messages, which
 * buttons are enabled, the dialog's result and how many numbers reach the list.
 */
#include "../sending/SendingFixture.h"
#include "RoleNames.h"
#include "UiWait.h"
#include "app/ui/OnLineFAQForm.h"
#include "sending/ui/U_imphm.h"
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>

namespace {

// Saves an image of the widget only when VELARO_SCREENSHOTS names a folder; when it is unset or
// empty the call does nothing, so tests behave the same either way.
void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

// Collects a combo box's item texts in index order so a whole list can be compared in one
// assertion.
QStringList items(QComboBox *c)
{
    QStringList out;
    for (int i = 0; i < c->count(); ++i)
        out << c->itemText(i);
    return out;
}

} // namespace

TEST(ImportDialog, HeaderModeTablesPreviewAndImport)
{
    SendingFixture f;
    Tfrm_imphm dlg(*f.list, f.prompter);
    EXPECT_EQ(dlg.windowTitle(), "导入号码");
    EXPECT_TRUE(dlg.firstRowNumberCheck->isChecked());
    // With no file loaded, import, preview and the table choice all start disabled.
    EXPECT_FALSE(dlg.okButton->isEnabled());
    EXPECT_FALSE(dlg.previewButton->isEnabled());
    EXPECT_FALSE(dlg.tableGroup->isEnabled());
    // Visibility only becomes true after show(), so the dialog is shown before the advanced panel
    // is checked.
    dlg.show();
    EXPECT_FALSE(dlg.advancedPanel->isVisible());
    dlg.advancedButton->click();
    EXPECT_TRUE(dlg.advancedPanel->isVisible());
    EXPECT_EQ(dlg.advancedButton->text(), "高级(&A) <<");

    // Replacing chooseFile makes the browse click load the fixture workbook as if the user had
    // picked it.
    dlg.chooseFile = [] { return numberFile("numbers.xlsx"); };
    dlg.browseButton->click();
    EXPECT_EQ(dlg.fileEdit->text(), numberFile("numbers.xlsx"));
    EXPECT_EQ(items(dlg.tableBox), (QStringList{"号码", "空表"}));
    // With the first-row check on, every row is data and the columns get generated names;
    // unchecking it turns the first row into field names, and the field list is rebuilt at once.
    EXPECT_EQ(items(dlg.fieldBox), (QStringList{"F1", "F2"}));
    EXPECT_TRUE(dlg.okButton->isEnabled());
    dlg.firstRowNumberCheck->setChecked(false); // the first row now names the fields
    EXPECT_EQ(items(dlg.fieldBox), (QStringList{"手机", "姓名"}));

    // Choosing the empty second table reports it once and disables OK and preview; going back to
    // the first table enables them again.
    dlg.tableBox->setCurrentIndex(1);
    EXPECT_EQ(f.prompter.texts(), QStringList{"表“空表”中没有数据。"});
    EXPECT_FALSE(dlg.okButton->isEnabled());
    EXPECT_FALSE(dlg.previewButton->isEnabled());
    dlg.tableBox->setCurrentIndex(0);
    EXPECT_TRUE(dlg.previewButton->isEnabled());

    int previewRows = -1;
    QString footer;
    // showPreview receives the preview dialog instead of it being run modally, so its row count
    // and footer can be read while it is open.
    dlg.showPreview = [&](QDialog &d) {
        auto &p = static_cast<TPreviewDataForm &>(d);
        EXPECT_EQ(p.windowTitle(), "预览数据");
        previewRows = p.grid->model()->rowCount();
        footer = p.footer->text();
        p.show();
        screenshot(&p, "import_preview.png");
    };
    dlg.previewButton->click();
    EXPECT_EQ(previewRows, 7);
    EXPECT_EQ(footer, "共 7 行");
    EXPECT_EQ(dlg.countLabel->text(), " 有效号码个数：7");
    screenshot(&dlg, "import_dialog.png");

    f.prompter.clear();
    dlg.okButton->click();
    // Of the 7 rows, 2 fail the mobile-number check, so only 5 reach the list; the dialog then
    // accepts and hides its progress bar.
    EXPECT_EQ(f.prompter.texts(), QStringList{"导入完毕，本次共有数据7,其中错误手机号有2,已成功导入5"});
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.progressBar->isVisible());
    EXPECT_EQ(f.list->numbers().count(), 5);
}

TEST(ImportDialog, BadFilesSayWhyAndLeaveNothingToImport)
{
    SendingFixture f;
    Tfrm_imphm dlg(*f.list, f.prompter);
    // Each unreadable file must give exactly one message naming the file and leave the table list
    // empty, so OK stays disabled.
    for (const char *file : {"notzip.xlsx", "binary.txt"}) {
        f.prompter.clear();
        dlg.chooseFile = [&] { return numberFile(QString::fromUtf8(file)); };
        dlg.browseButton->click();
        ASSERT_EQ(f.prompter.texts().size(), 1) << file;
        EXPECT_TRUE(f.prompter.texts().first().startsWith(QStringLiteral("无法读取文件“%1”").arg(file)))
            << file;
        EXPECT_EQ(dlg.tableBox->count(), 0);
        EXPECT_FALSE(dlg.okButton->isEnabled());
    }
    f.prompter.clear();
    dlg.chooseFile = [] { return numberFile("empty.txt"); };
    dlg.browseButton->click();
    // A readable but empty text file still yields one table, named after the file with the dot
    // replaced by '#', and it is reported as having no data.
    EXPECT_EQ(f.prompter.texts(), QStringList{"表“empty#txt”中没有数据。"});
    EXPECT_FALSE(dlg.okButton->isEnabled());
}

TEST(ImportDialog, CancelDuringImportStopsAndReportsWhatWasDone)
{
    SendingFixture f;
    QByteArray text;
    // 5000 numbers, one per line with CRLF endings, are enough for the import to call
    // processEvents several times.
    for (int i = 0; i < 5000; ++i)
        text += QByteArray::number(13800000000LL + i) + "\r\n";
    f.home.write("many.txt", text);
    Tfrm_imphm dlg(*f.list, f.prompter);
    dlg.chooseFile = [&] { return f.home.file("many.txt"); };
    dlg.show();
    dlg.browseButton->click();
    int rounds = 0;
    bool barShown = false;
    // The list calls this hook between batches of the import; barShown notes whether the progress
    // bar was ever visible, and the third call presses Cancel.
    f.list->processEvents = [&] {
        barShown = barShown || dlg.progressBar->isVisible();
        if (++rounds == 3)
            dlg.cancelButton->click();
    };
    dlg.okButton->click();
    EXPECT_TRUE(barShown);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    // Cancelling during the third round keeps the two batches already finished: with eventStep()
    // rows per batch a step of 100 would leave 200, while the message still counts all 5000 rows
    // read.
    const int done = 2 * SendList::eventStep();
    EXPECT_EQ(
        f.prompter.texts(),
        QStringList{QStringLiteral("导入完毕，本次共有数据5000,其中错误手机号有0,已成功导入%1").arg(done)});
    EXPECT_EQ(f.list->SendListCount(), done);
    EXPECT_EQ(f.list->numbers().count(), done);
}

TEST(ImportDialog, EveryControlIsFoundByItsRoleName)
{
    SendingFixture f;
    Tfrm_imphm dlg(*f.list, f.prompter);
    // Pairs each object name with the class the control must have and its expected caption; the
    // nullptr entries give no caption.
    expectRoleNames(dlg, {
                             {"fileEdit", &QLineEdit::staticMetaObject, nullptr},
                             {"browseButton", &QPushButton::staticMetaObject, "..."},
                             {"firstRowNumberCheck", &QCheckBox::staticMetaObject, "首行就是手机号码"},
                             {"advancedButton", &QPushButton::staticMetaObject, "高级(&A) >>"},
                             {"countLabel", &QLabel::staticMetaObject, "有效号码个数："},
                             {"advancedPanel", &QWidget::staticMetaObject, nullptr},
                             {"tableGroup", &QGroupBox::staticMetaObject, "选择表名"},
                             {"tableBox", &QComboBox::staticMetaObject, nullptr},
                             {"fieldGroup", &QGroupBox::staticMetaObject, "选择字段"},
                             {"fieldBox", &QComboBox::staticMetaObject, nullptr},
                             {"progressBar", &QProgressBar::staticMetaObject, nullptr},
                             {"helpLink", &QLabel::staticMetaObject, "<a href=\"#\">如何批量导入号码 </a>"},
                             {"previewButton", &QPushButton::staticMetaObject, "预览(&P)"},
                             {"okButton", &QPushButton::staticMetaObject, "确定(&S)"},
                             {"cancelButton", &QPushButton::staticMetaObject, "取消(&C)"},
                         });
}

TEST(ImportDialog, HelpLinkAsksItsHostForHelpInsteadOfOpeningAWindow)
{
    SendingFixture f;
    Tfrm_imphm dlg(*f.list, f.prompter);
    // The spy counts helpRequested; the link must emit it once with the dialog title as the topic
    // and must not open the FAQ form, so TOnLineFAQForm::current() stays null.
    QSignalSpy asked(&dlg, &Tfrm_imphm::helpRequested);
    Q_EMIT dlg.helpLink->linkActivated(QStringLiteral("#"));
    ASSERT_EQ(asked.count(), 1);
    EXPECT_EQ(asked.first().first().toString(), QStringLiteral("导入号码"));
    EXPECT_EQ(TOnLineFAQForm::current(), nullptr);
}
