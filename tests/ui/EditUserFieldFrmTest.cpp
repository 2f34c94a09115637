#include "contacts/ui/EditUserFieldFrm.h"
#include "../store/StoreFixture.h"
#include "RoleNames.h"
#include "UiWait.h"
#include "contacts/ContactFields.h"
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

namespace {

void screenshot(QWidget *w, const QString &name)
{
    const QString dir = qEnvironmentVariable("VELARO_SCREENSHOTS");
    if (!dir.isEmpty())
        w->grab().save(dir + QLatin1Char('/') + name);
}

QStringList gridRows(const QTableView *grid)
{
    QStringList out;
    const QAbstractItemModel *m = grid->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out << m->index(r, 0).data().toString() + "|" + m->index(r, 1).data().toString();
    return out;
}

} // namespace

TEST(EditUserFieldForm, AddsShowsAndRemovesFields)
{
    StoreFixture f;
    ASSERT_TRUE(f.open("1"));
    ContactFields fields(*f.dm);
    TEditUserFieldForm dlg(fields);
    expectRoleNames(dlg, {{"nameEdit", &QLineEdit::staticMetaObject, nullptr},
                          {"kindBox", &QComboBox::staticMetaObject, nullptr},
                          {"fieldGrid", &QTableView::staticMetaObject, nullptr},
                          {"addButton", &QPushButton::staticMetaObject, "增加(&D)"},
                          {"removeButton", &QPushButton::staticMetaObject, "删除(&D)"},
                          {"closeButton", &QPushButton::staticMetaObject, "关闭(&C)"}});
    EXPECT_EQ(dlg.windowTitle(), "用户自定义信息属性");
    EXPECT_EQ(dlg.nameEdit->maxLength(), 255);
    ASSERT_EQ(dlg.kindBox->count(), 2);
    EXPECT_EQ(dlg.kindBox->itemText(0), "简短型(120以内个汉字,250以内英文数字字符时)");
    EXPECT_EQ(dlg.kindBox->itemText(1), "较长型(简单型不足容纳时)");
    EXPECT_EQ(dlg.kindBox->currentIndex(), 0);
    dlg.show();
    QApplication::setActiveWindow(&dlg);
    EXPECT_EQ(gridRows(dlg.fieldGrid), QStringList{});
    EXPECT_FALSE(dlg.removeButton->isEnabled());

    dlg.nameEdit->setText(" 公司 ");
    dlg.addButton->click();
    dlg.nameEdit->setText("爱好");
    dlg.kindBox->setCurrentIndex(1);
    dlg.addButton->click();
    EXPECT_EQ(gridRows(dlg.fieldGrid), (QStringList{"公司|简短型", "爱好|较长型"}));
    EXPECT_EQ(f.dm->schema().GetCustomColumnList(), ",公司,爱好");
    EXPECT_TRUE(dlg.removeButton->isEnabled());

    // A refused name is explained and the name field takes the focus again.
    dlg.addButton->setFocus();
    dlg.nameEdit->setText("手机");
    dlg.addButton->click();
    EXPECT_EQ(f.prompter.texts(), QStringList{"属性名称已存在!"});
    EXPECT_TRUE(waitFor([&] { return dlg.nameEdit->hasFocus(); }, 2000));

    // Moving to a row shows its name and kind.
    dlg.fieldGrid->setCurrentIndex(dlg.fieldGrid->model()->index(1, 0));
    EXPECT_EQ(dlg.nameEdit->text(), "爱好");
    EXPECT_EQ(dlg.kindBox->currentIndex(), 1);
    dlg.fieldGrid->setCurrentIndex(dlg.fieldGrid->model()->index(0, 1));
    EXPECT_EQ(dlg.nameEdit->text(), "公司");
    EXPECT_EQ(dlg.kindBox->currentIndex(), 0);
    screenshot(&dlg, "edit_user_field.png");

    // Removing takes the current row's field, after the question.
    dlg.fieldGrid->setCurrentIndex(dlg.fieldGrid->model()->index(1, 0));
    f.prompter.clear();
    f.prompter.answer(Prompter::Answer::Cancel);
    dlg.removeButton->click();
    EXPECT_EQ(gridRows(dlg.fieldGrid).size(), 2);
    f.prompter.answer(Prompter::Answer::Ok);
    dlg.removeButton->click();
    EXPECT_EQ(f.prompter.texts(), (QStringList{"确定要删除列【爱好】吗？其中的数据也将删除.",
                                               "确定要删除列【爱好】吗？其中的数据也将删除."}));
    EXPECT_EQ(gridRows(dlg.fieldGrid), QStringList{"公司|简短型"});
    EXPECT_EQ(f.dm->schema().GetCustomColumnList(), ",公司");

    dlg.closeButton->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}
