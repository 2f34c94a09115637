#include "../sending/SendingFixture.h"
#include "../store/StoreFixture.h"
#include "common/ui/SaveGridAs.h"
#include "contacts/ContactBook.h"
#include "contacts/ContactFields.h"
#include "contacts/ContactFolders.h"
#include "contacts/ContactRecords.h"
#include "contacts/ui/ContactsPage.h"
#include "contacts/ui/U_exp.h"
#include "inbox/History.h"
#include "inbox/Inbox.h"
#include "inbox/ui/u_histroy.h"
#include "sending/TableReader.h"
#include "sending/ui/U_imphm.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlQueryModel>
#include <QTableView>
#include <QTemporaryDir>

namespace {

void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

// Replaces the save dialog for one test and records what it was offered.
struct ChooserScope {
    SaveGrid::Chooser saved = SaveGrid::chooser();
    QStringList defaultNames;
    SaveGrid::Choice next;
    ChooserScope()
    {
        SaveGrid::chooser() = [this](QWidget *, const QString &defaultName, const QStringList &) {
            defaultNames << defaultName;
            return next;
        };
    }
    ~ChooserScope() { SaveGrid::chooser() = saved; }
};

struct ExportFixture : StoreFixture {
    QTemporaryDir out;
    ExportFixture()
    {
        open(QStringLiteral("1"));
        db().execBound("insert into 类别表(编码,名称,父级,次序,全名) values('05','大客户','0',1,'大客户'),"
                       "('06','同行, 朋友','0',1,'同行, 朋友')",
                       {});
        db().execBound("insert into 用户表(类别,手机,姓名,生日,是农历) values "
                       "('05','13800000001','张三','1990-03-07','1'),"
                       "('06','13900000002','李四',null,'0'),('06','13900000003','O''Brien',null,'0')",
                       {});
        db().execBound("insert into 发送内容表(子号,群发号,内容) values (1,'R1','五一 <快乐>, \"朋友\"')",
                       {});
        db().execBound("insert into 历史表(群发编号,号码,状态,时间,组别,姓名,字数,内容,分割条数,类型) values "
                       "('R1','13800000001','成功','2008-05-04 09:00:00','客户','张三',4,1,1,'普通')",
                       {});
        db().execBound("insert into 收信表(源号码,内容,目的号码,标记,创建时间,姓名) values "
                       "('13800000001','收到','10086',1,'2008-05-04 10:00:00','张三')",
                       {});
    }
    QString path(const QString &name) const { return out.filePath(name); }
};

} // namespace

TEST(SaveGridAs, FilterIndexChoosesTheFormatAndTheMissingExtensionIsAdded)
{
    EXPECT_EQ(SaveGrid::filters().mid(0, 4), (QStringList{"文本文件 (*.txt)", "网页文件(*.htm)",
                                                          "RTF文件 (*.rtf)", "EXCEL电子表格文件(*.xls)"}));
    struct Case {
        int index;
        const char *typed, *path;
        TableWriter::Format format;
    } cases[] = {
        {0, "记录", "记录.txt", TableWriter::Format::Text},
        {1, "记录.HTM", "记录.HTM", TableWriter::Format::Html},
        {2, "记录.txt", "记录.txt.rtf", TableWriter::Format::Rtf},
        {3, "a.xls", "a.xls", TableWriter::Format::Xls},
        {4, "a.xls", "a.xls.xlsx", TableWriter::Format::Xlsx},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(SaveGrid::withExtension(QString::fromUtf8(c.typed), SaveGrid::extensionAt(c.index)),
                  QString::fromUtf8(c.path));
        EXPECT_EQ(SaveGrid::formatAt(c.index), c.format);
    }
}

TEST(SaveGridAs, TheHistoryButtonSavesTheCurrentPagesVisibleColumnsUnderItsDefaultName)
{
    ExportFixture f;
    Inbox inbox(*f.dm);
    History history(*f.dm, inbox);
    Tfrm_histroy dialog(*f.dm, history);
    dialog.show();
    EXPECT_TRUE(dialog.exportButton->isEnabled());
    dialog.sent.searchButton->click();
    screenshot(&dialog, "velaro-history-export.png");
    ChooserScope chooser;

    chooser.next = {f.path("sent"), 3};
    dialog.exportButton->click();
    TableReader::Rows rows = TableReader::open(f.path("sent.xls"))->readRows(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mid(0, 3), (QStringList{"群发编号", "号码", "时间"}));
    EXPECT_EQ(rows[1].mid(0, 6), (QStringList{"R1", "13800000001", "2008-05-04 09:00:00", "客户", "张三",
                                              "五一 <快乐>, \"朋友\""}));

    // The received page hides its row name; the file leaves it out too.
    dialog.pages->setCurrentIndex(1);
    dialog.received.searchButton->click();
    chooser.next = {f.path("received.txt"), 0};
    dialog.exportButton->click();
    rows = TableReader::open(f.path("received.txt"))->readRows(0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (QStringList{"源号码", "目的号码", "内容", "姓名", "时间", "类别"}));
    EXPECT_EQ(rows[1].mid(0, 5),
              (QStringList{"13800000001", "10086", "收到", "张三", "2008-05-04 10:00:00"}));
    EXPECT_EQ(chooser.defaultNames, (QStringList{"发送记录", "接收记录"}));

    // A name the extension rule changed is only replaced after asking.
    QFile::remove(f.path("received.htm"));
    QFile old(f.path("received.htm"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("keep");
    old.close();
    chooser.next = {f.path("received"), 1};
    f.prompter.answer(Prompter::Answer::No);
    dialog.exportButton->click();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("keep"));
    old.close();
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Question).size(), 1);
    f.prompter.answer(Prompter::Answer::Yes);
    dialog.exportButton->click();
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_TRUE(old.readAll().contains("<td>收到</td>"));

    // A failure is said, not swallowed.
    f.prompter.clear();
    chooser.next = {f.path("missing/dir/x.rtf"), 2};
    dialog.exportButton->click();
    ASSERT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information).size(), 1);
    EXPECT_TRUE(f.prompter.texts(ScriptedPrompter::Kind::Information)[0].startsWith("无法写入文件 "));
}

TEST(SaveGridAs, ThePreviewSavesTheWholeValuesUnderItsDefaultName)
{
    SendingFixture f;
    const QString longValue = QString(230, QLatin1Char('9'));
    f.home.write("numbers.txt", "13800000001\r\n" + longValue.toUtf8() + "\r\n");
    Tfrm_imphm dlg(*f.list, f.prompter);
    dlg.chooseFile = [&] { return f.home.file("numbers.txt"); };
    dlg.firstRowNumberCheck->setChecked(true);
    dlg.show();
    dlg.browseButton->click();
    ChooserScope chooser;
    chooser.next = {f.home.file("list.csv"), 0};
    bool shown = false;
    dlg.showPreview = [&](QDialog &d) {
        auto *button = d.findChild<QPushButton *>("exportButton");
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), "导出另存为 ...");
        EXPECT_TRUE(button->isVisibleTo(&d));
        d.show();
        screenshot(&d, "velaro-preview-export.png");
        button->click();
        shown = true;
    };
    dlg.previewButton->click();
    ASSERT_TRUE(shown);
    EXPECT_EQ(chooser.defaultNames, QStringList{"手机号码列表"});
    const TableReader::Rows rows = TableReader::open(f.home.file("list.csv.txt"))->readRows(0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2], QStringList{longValue});
}

TEST(ExportDialog, SavesTheWholeBookInTheChosenFormAndSaysHowItWent)
{
    ExportFixture f;
    auto dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
    dialog->show();
    EXPECT_EQ(dialog->windowTitle(), "备份");
    EXPECT_EQ(dialog->okButton->text(), "确定");
    EXPECT_EQ(dialog->cancelButton->text(), "取消");
    EXPECT_EQ(dialog->model->rowCount(), 3);
    EXPECT_EQ(dialog->model->headerData(2, Qt::Horizontal).toString(), "类别");
    EXPECT_EQ(dialog->countLabel->text(), "共 3 条名片");
    EXPECT_EQ(TFrm_exp::filters().mid(0, 2), (QStringList{"Excel 文档 (*.xls)", "文本文档 (*.txt)"}));
    screenshot(dialog.get(), "velaro-export-dialog.png");

    struct Case {
        int filterIndex;
        const char *typed, *written;
    } cases[] = {{0, "通信录.xls", "通信录.xls"},
                 {1, "book", "book.txt"},
                 {2, "book", "book.xlsx"},
                 {3, "b.csv", "b.csv"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
        QStringList offered;
        dialog->chooseFile = [&](const QString &defaultName) {
            offered << defaultName;
            return TFrm_exp::Choice{f.path(QString::fromUtf8(c.typed)), c.filterIndex};
        };
        f.prompter.clear();
        dialog->okButton->click();
        EXPECT_EQ(offered, QStringList{"通信录.xls"});
        EXPECT_EQ(f.prompter.texts(), QStringList{"导出完毕!"});
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        const TableReader::Rows rows = TableReader::open(f.path(QString::fromUtf8(c.written)))->readRows(0);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0].mid(0, 6), (QStringList{"编码", "父级", "类别", "编号", "手机", "备注"}));
        EXPECT_EQ(rows[3].mid(0, 3), (QStringList{"06", "0", "同行, 朋友"}));
        EXPECT_EQ(rows[3].at(4), "13900000003");
    }

    // vCard: the whole book, or one file per folder into a chosen folder.
    dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
    dialog->chooseFile = [&](const QString &) { return TFrm_exp::Choice{f.path("book"), 4}; };
    f.prompter.clear();
    dialog->okButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"导出完毕!"});
    QFile vcf(f.path("book.vcf"));
    ASSERT_TRUE(vcf.open(QIODevice::ReadOnly));
    EXPECT_EQ(vcf.readAll().count("BEGIN:VCARD"), 3);

    dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
    dialog->perFolderCheck->setChecked(true);
    dialog->chooseDirectory = [&] { return f.path("cards"); };
    f.prompter.clear();
    dialog->okButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"导出完毕!"});
    QStringList files = QDir(f.path("cards")).entryList(QDir::Files);
    files.sort();
    EXPECT_EQ(files, (QStringList{"同行, 朋友.vcf", "大客户.vcf"}));

    // A failure: the window's own words and the reason.
    dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
    dialog->chooseFile = [&](const QString &) { return TFrm_exp::Choice{f.path("no/such/dir/x.xlsx"), 2}; };
    f.prompter.clear();
    dialog->okButton->click();
    ASSERT_EQ(f.prompter.texts().size(), 1);
    EXPECT_TRUE(f.prompter.texts()[0].startsWith("有错误发生，请稍后再试! \n无法写入文件 "))
        << f.prompter.texts()[0].toStdString();
    EXPECT_FALSE(QFile::exists(f.path("no/such/dir/x.xlsx")));

    // "取消", or no file chosen: nothing written, nothing said.
    dialog = std::make_unique<TFrm_exp>(f.db(), f.prompter);
    dialog->chooseFile = [&](const QString &) { return TFrm_exp::Choice{}; };
    f.prompter.clear();
    dialog->okButton->click();
    EXPECT_TRUE(f.prompter.texts().isEmpty());
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
}

TEST(ExportDialog, TheContactsPageMenuOpensIt)
{
    ExportFixture f;
    ContactFolders folders(*f.dm);
    ContactBook book(*f.dm);
    ContactRecords records(*f.dm);
    ContactFields fields(*f.dm);
    ContactsPage page(*f.dm, folders, book, records, fields);
    page.show();
    QString opened;
    int rows = -1;
    page.execDialog = [&](QDialog *d) {
        opened = d->windowTitle();
        if (auto *exp = qobject_cast<TFrm_exp *>(d))
            rows = exp->model->rowCount();
        return int(QDialog::Rejected);
    };
    ASSERT_TRUE(page.exportAction->isEnabled());
    page.exportAction->trigger();
    EXPECT_EQ(opened, "备份");
    EXPECT_EQ(rows, 3);
}
