/*
 * Runs the contact import wizard over a file written into the test home. Its file chooser,
 * check-result window and error-file opener are replaced by hooks, so no modal dialog or outside
 * program runs. A test picks a format on page 0 and reaches page 1, where the file fills the
 * preview grid. It then runs the data check, corrects cells in the grid and presses next to
 * import, reading the stored numbers and the prompter's texts. The IgnoreInvalid setting decides
 * whether a failing check stops the wizard or skips bad rows into error files.
 */
#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "common/GbkCodec.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/ContactsPage.h"
#include "contacts/ui/u_imp.h"
#include <QAction>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableView>

namespace {

struct WizardFixture : StoreFixture {
    ContactFolders folders{*dm};
    ContactFields fields{*dm};
    std::unique_ptr<TFrm_imp> wizard;
    QStringList checkWindows; // the error lines each check-result window showed
    // Every format the wizard asked the chooser for, in call order.
    std::vector<TFrm_imp::Format> asked;

    explicit WizardFixture(const QByteArray &fileBytes, const QString &fileName = "名单.csv")
    {
        open(QStringLiteral("1"));
        home.write(fileName, fileBytes);
        wizard = std::make_unique<TFrm_imp>(*dm, folders, fields);
        const QString path = home.file(fileName);
        // The chooser ignores the format and returns the written file, so the .csv is read even
        // with Excel selected.
        wizard->chooseFile = [this, path](TFrm_imp::Format f) {
            asked.push_back(f);
            return path;
        };
        // Records the error text of each check-result window instead of showing it modally.
        wizard->showCheckResult = [this](TCheckResultForm &form) {
            EXPECT_EQ(form.windowTitle(), "存在错误数据");
            checkWindows << form.errorMemo->toPlainText();
        };
        // Opening written error files is stubbed so nothing is launched from the test.
        wizard->importer().openFile = [](const QString &) {};
        wizard->show();
    }
    // Page 0 is the format page and page 1 the preview page.
    int page() const { return wizard->pages->currentIndex(); }
    QStringList numbers()
    {
        QSqlQuery q = db().newQuery();
        // Sorted by number, so the expected lists do not depend on insert order.
        EXPECT_TRUE(q.exec("select 手机 from 用户表 order by 手机"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

// Three data rows under a header naming the required 手机 and 类别 columns; the second number,
// 1380000, is too short and is the row the check flags as 第2条.
const QByteArray kFile = QByteArray("手机,姓名,类别\r\n"
                                    "13800000001,张三,客户\r\n"
                                    "1380000,李四,客户\r\n"
                                    "13800000003,王五,客户\r\n");

} // namespace

TEST(ContactImportWizard, ControlsAndTexts)
{
    WizardFixture f(kFile);
    EXPECT_EQ(f.wizard->windowTitle(), "导入数据");
    expectRoleNames(*f.wizard, {{"excelRadio", &QRadioButton::staticMetaObject, "EXCEL"},
                                {"textRadio", &QRadioButton::staticMetaObject, "文本"},
                                {"vcardRadio", &QRadioButton::staticMetaObject, "vCard 名片"},
                                {"prevButton", &QPushButton::staticMetaObject, "上一步(&P)"},
                                {"nextButton", &QPushButton::staticMetaObject, "下一步(&N)"},
                                {"cancelButton", &QPushButton::staticMetaObject, "取消(&C)"},
                                {"checkButton", &QPushButton::staticMetaObject, "检查数据(&V)"},
                                {"progressLabel", &QLabel::staticMetaObject, "0/0"},
                                {"previewGrid", &QTableView::staticMetaObject, nullptr},
                                {"importProgress", &QProgressBar::staticMetaObject, nullptr}});
    EXPECT_TRUE(f.wizard->excelRadio->isChecked());
    // The check button only appears on page 1, and back is disabled on the first page.
    EXPECT_FALSE(f.wizard->checkButton->isVisible());
    EXPECT_FALSE(f.wizard->prevButton->isEnabled());
    EXPECT_TRUE(
        f.wizard->findChild<QLabel *>("noteLabel")->text().startsWith("注: <手机>和<类别> 两列必须存在!"));
    EXPECT_TRUE(f.wizard->helpLink->text().contains("导入名片数据常见问题"));
    EXPECT_TRUE(TFrm_imp::fileFilters(TFrm_imp::Excel).contains("Microsoft Excel 文件  (*.xls)"));
    EXPECT_TRUE(TFrm_imp::fileFilters(TFrm_imp::Text).contains("text 文件  (*.txt)"));
    QString anchor;
    QObject::connect(f.wizard.get(), &TFrm_imp::helpRequested, [&](const QString &a) { anchor = a; });
    // Activating the link emits helpRequested with the import topic rather than the link's own
    // href.
    emit f.wizard->helpLink->linkActivated("#");
    EXPECT_EQ(anchor, "导入名片数据");
    f.wizard->grab().save(QDir::temp().filePath("velaro-import-wizard-page1.png"));

    TCheckResultForm form(f.home.file("名单.csv"), {"第一行", "第二行"}, f.prompter);
    expectRoleNames(form, {{"saveButton", &QPushButton::staticMetaObject, "保存(&S)"},
                           {"closeButton", &QPushButton::staticMetaObject, "关闭(&C)"},
                           {"errorMemo", &QPlainTextEdit::staticMetaObject, nullptr}});
    EXPECT_TRUE(form.errorMemo->isReadOnly());
    EXPECT_EQ(form.pathLabel->text(), f.home.file("名单.csv"));
    // Saved as the user names it; a cancelled save dialog writes nothing.
    form.chooseSaveFile = [&] { return f.home.file("错误.txt"); };
    form.saveButton->click();
    QFile saved(f.home.file("错误.txt"));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    // Every line, the last included, ends in CRLF, and the file is written in GBK.
    EXPECT_EQ(saved.readAll(), *Gbk::encode("第一行\r\n第二行\r\n"));
    form.show();
    form.grab().save(QDir::temp().filePath("velaro-import-check-result.png"));
}

TEST(ContactImportWizard, CheckListsErrorsThenAnEditInTheGridLetsTheImportThrough)
{
    WizardFixture f(kFile);
    f.wizard->textRadio->setChecked(true);
    // Choosing Text makes next ask the chooser for that format and load the three data rows; the
    // header is not counted as a row.
    f.wizard->nextButton->click();
    ASSERT_EQ(f.page(), 1);
    EXPECT_EQ(f.asked, std::vector<TFrm_imp::Format>{TFrm_imp::Text});
    EXPECT_TRUE(f.wizard->checkButton->isVisible());
    EXPECT_EQ(f.wizard->previewGrid->model()->rowCount(), 3);
    EXPECT_EQ(f.wizard->progressLabel->text(), "0/3");

    f.wizard->checkButton->click();
    ASSERT_EQ(f.checkWindows.size(), 1);
    EXPECT_TRUE(f.checkWindows[0].contains("错误位置: 第2条")) << f.checkWindows[0].toStdString();
    // A failing check leaves the button enabled and the counter at 3/3 after reading every row.
    EXPECT_TRUE(f.wizard->checkButton->isEnabled());
    EXPECT_EQ(f.wizard->progressLabel->text(), "3/3");
    f.wizard->grab().save(QDir::temp().filePath("velaro-import-wizard-page2.png"));

    // Next runs the check again (IgnoreInvalid is off): it fails and the wizard stays.
    f.wizard->nextButton->click();
    EXPECT_EQ(f.page(), 1);
    EXPECT_EQ(f.checkWindows.size(), 2);

    // The user corrects the number in the grid; the check passes and disables its button.
    QAbstractItemModel *m = f.wizard->previewGrid->model();
    // Row 1, column 0 holds the short number of the second data row.
    ASSERT_TRUE(m->setData(m->index(1, 0), "13800000002", Qt::EditRole));
    f.wizard->checkButton->click();
    EXPECT_EQ(f.checkWindows.size(), 2);
    // A passing check opens no window and disables its button.
    EXPECT_FALSE(f.wizard->checkButton->isEnabled());

    f.wizard->nextButton->click();
    // Importing on next accepts the wizard, turns next into 确定 and fills the bar to the row count.
    EXPECT_EQ(f.wizard->result(), QDialog::Accepted);
    EXPECT_EQ(f.wizard->nextButton->text(), "确定");
    EXPECT_EQ(f.wizard->importProgress->value(), 3);
    EXPECT_EQ(f.prompter.texts().last(), "本次成功导入3条,重复0条");
    EXPECT_EQ(f.numbers(), (QStringList{"13800000001", "13800000002", "13800000003"}));
    // The folder named in the 类别 column can be looked up after the import.
    EXPECT_FALSE(f.folders.FolderCodeByName("客户").isEmpty());
}

TEST(ContactImportWizard, SkipModeBackCancelAndAFileThatIsNoTable)
{
    {
        WizardFixture f(kFile);
        // With IgnoreInvalid set, a failing row is skipped instead of stopping the wizard.
        f.dm->WriteSetting("IgnoreInvalid", "1");
        f.wizard->nextButton->click();
        // The first next loads the file; the second checks the rows and imports them.
        f.wizard->nextButton->click(); // checks in skip mode, then imports at once
        EXPECT_EQ(f.wizard->result(), QDialog::Accepted);
        EXPECT_TRUE(f.checkWindows.isEmpty());
        EXPECT_EQ(f.numbers(), (QStringList{"13800000001", "13800000003"}));
        // The skipped row goes into two files named from the source's base name 名单, with _错误数据 and
        // _错误提示 appended.
        EXPECT_TRUE(QFile::exists(f.home.file("名单_错误数据.txt")));
        EXPECT_TRUE(QFile::exists(f.home.file("名单_错误提示.txt")));
    }
    {
        // Back to the first page and again; cancelling the file choice closes the wizard.
        WizardFixture f(kFile);
        // Going back restores the first page and the 下一步 caption.
        f.wizard->nextButton->click();
        f.wizard->prevButton->click();
        EXPECT_EQ(f.page(), 0);
        EXPECT_EQ(f.wizard->nextButton->text(), "下一步(&N)");
        // An empty path means the file choice was cancelled, which rejects and hides the wizard.
        f.wizard->chooseFile = [](TFrm_imp::Format) { return QString(); };
        f.wizard->nextButton->click();
        EXPECT_EQ(f.wizard->result(), QDialog::Rejected);
        EXPECT_FALSE(f.wizard->isVisible());
        EXPECT_TRUE(f.numbers().isEmpty());
    }
    {
        // Bytes that form no table, under an .xlsx name, cannot be read.
        WizardFixture f(QByteArray("\x00\x01\x02\x03", 4).repeated(64), "坏.xlsx");
        f.wizard->nextButton->click();
        ASSERT_EQ(f.prompter.texts().size(), 1u);
        EXPECT_TRUE(f.prompter.texts()[0].startsWith("要导入的数据格式不对请核对!!! 错误信息为:  "));
        // The wizard still moves to page 1 after the one error prompt, with an empty grid.
        EXPECT_EQ(f.page(), 1);
        EXPECT_EQ(f.wizard->previewGrid->model()->rowCount(), 0);
    }
}

TEST(ContactImportWizard, TheContactsPageMenuOpensItAndReloadsTheTree)
{
    WizardFixture f(kFile);
    f.dm->WriteSetting("IgnoreInvalid", "1");
    ContactBook book(*f.dm);
    ContactRecords records(*f.dm);
    ContactsPage page(*f.dm, f.folders, book, records, f.fields);
    page.show();
    page.ReloadTree();
    int opened = 0;
    // The page creates its own wizard, so the fixture's hooks are copied onto that instance before
    // it is clicked through the same way.
    page.execDialog = [&](QDialog *d) {
        auto *w = qobject_cast<TFrm_imp *>(d);
        EXPECT_TRUE(w);
        if (!w)
            return 0;
        ++opened;
        w->chooseFile = f.wizard->chooseFile;
        w->showCheckResult = f.wizard->showCheckResult;
        w->importer().openFile = [](const QString &) {};
        w->nextButton->click();
        w->nextButton->click();
        return w->result();
    };
    page.importAction->trigger();
    EXPECT_EQ(opened, 1);
    // Two of the three rows are imported because IgnoreInvalid skips the short number.
    EXPECT_EQ(f.prompter.texts().last(), "本次成功导入2条,重复0条")
        << f.prompter.texts().join('\n').toStdString();
    EXPECT_TRUE(page.selectFolder(f.folders.FolderCodeByName("客户")));
    // The reloaded tree counts the two imported contacts under 客户.
    EXPECT_EQ(page.groupTree->currentIndex().data().toString(), "客户(2)");
}
