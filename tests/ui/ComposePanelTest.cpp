/*
 * Drives ComposePanel through its edit box, message-type check boxes, insert-field menu and
 * content-check button. Results are read back from the group-box title, memoText(), messageType()
 * and the fixture prompter's recorded texts. The title carries the character, byte and part counts
 * for the current split settings, so most expectations read it after each change. The last test
 * builds a send-totals value directly and checks how TPromptOnSendForm renders it.
 */
#include "sending/ui/ComposePanel.h"
#include "../store/StoreFixture.h"
#include "sending/ui/PromptOnSendFrm.h"
#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace {
struct PanelFixture : StoreFixture {
    ComposePanel *panel = nullptr;
    std::unique_ptr<ComposePanel> owner;
    PanelFixture()
    {
        EXPECT_TRUE(db().OpenAccountDatabase(QStringLiteral("10086")));
        // The mobile and other segment lengths, 70 and 60, are what every part count in the titles
        // below is computed from.
        dm->SegLenMobile = 70;
        dm->SegLenOther = 60;
        // owner keeps the panel alive for the fixture's lifetime; panel is the raw pointer the
        // tests use.
        owner = std::make_unique<ComposePanel>(*dm);
        panel = owner.get();
    }
};
} // namespace

TEST(ComposePanel, LineBreaksTypedInTheBoxAreFilteredForTheCounters)
{
    PanelFixture f;
    int saved = 0;
    // Checked with >= rather than an exact count, since at least one change notice is all the test
    // requires after setting text.
    QObject::connect(f.panel, &ComposePanel::compositionChanged, [&] { ++saved; });
    f.panel->composeEdit->setPlainText(QStringLiteral("ab\n cd\n"));
    // Each bare newline reaches memoText() as CRLF.
    EXPECT_EQ(f.panel->memoText(), QStringLiteral("ab\r\n cd\r\n"));
    // "ab\n cd\n" holds five characters besides newlines, yet the count is 4, because the blank
    // and the line breaks are left out of the counters.
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral(" 发送内容主体: 4个字，4个字节数(移动联通:1条  小灵通:1条)"));
    EXPECT_GE(saved, 1);
    f.panel->composeEdit->setPlainText(QStringLiteral(" \n \n"));
    // Text of only blanks and breaks counts as empty, so the title loses its leading space and all
    // counts.
    EXPECT_EQ(f.panel->composeGroup->title(), QStringLiteral("发送内容主体: "));
}

TEST(ComposePanel, MessageTypeBoxesExcludeEachOtherAndWarnAboutTariffs)
{
    PanelFixture f;
    f.panel->setMessageTypesVisible(true);
    f.panel->composeEdit->setPlainText(QString(140, QLatin1Char('x')));
    // 140 characters give 3 parts on both networks although 140 / 70 is 2, so a multi-part text
    // holds fewer characters per part than the segment length.
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral(" 发送内容主体: 140个字，140个字节数(移动联通:3条  小灵通:3条)"));

    f.panel->emsCheck->click();
    EXPECT_EQ(f.panel->messageType().text(), QStringLiteral("普通(EMS)"));
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral(" 发送内容主体: 140个字，140个字节数(移动联通:3条  小灵通:3条)"));
    f.panel->composeEdit->setPlainText(QString(135, QLatin1Char('x')));
    // 135 = 67 + 67 + 1 as EMS, 68 + 67 with labels.
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral(" 发送内容主体: 135个字，135个字节数(移动联通:3条  小灵通:3条)"));

    // Ticking hands-free unticks EMS; with 135 characters the mobile count falls to 2 while the
    // other network stays at 3.
    f.panel->handsFreeCheck->click();
    EXPECT_FALSE(f.panel->emsCheck->isChecked());
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral(" 发送内容主体: 135个字，135个字节数(移动联通:2条  小灵通:3条)"));
    f.panel->flashCheck->click();
    EXPECT_EQ(f.panel->messageType().text(), QStringLiteral("免提+闪烁"));
    f.panel->emsCheck->click();
    EXPECT_FALSE(f.panel->handsFreeCheck->isChecked());
    EXPECT_FALSE(f.panel->flashCheck->isChecked());
    // Each tick shows its tariff notice in click order: EMS, then the special notice for
    // hands-free and for flash, then EMS again.
    EXPECT_EQ(f.prompter.texts(), (QStringList{EmsTariffNotice(), SpecialTariffNotice(),
                                               SpecialTariffNotice(), EmsTariffNotice()}));
}

TEST(ComposePanel, InsertFieldReplacesTheSelectionAndMakesTheTextPersonal)
{
    PanelFixture f;
    f.db().ExecSql("insert into 自定义名片列(名称,类型) values ('部门',0)");
    // The menu lists eight built-in fields followed by the custom columns, here 部门 inserted just
    // before the rebuild.
    f.panel->rebuildInsertFieldMenu();
    QStringList menu;
    for (QAction *a : f.panel->insertFieldMenu->actions())
        menu << a->text();
    EXPECT_EQ(menu,
              (QStringList{"手机", "姓名", "备注", "加入时间", "生日", "类别", "到期时间", "编号", "部门"}));

    f.panel->composeEdit->setPlainText(QStringLiteral("你好XX，"));
    QTextCursor c = f.panel->composeEdit->textCursor();
    // Positions 2 to 4 select "XX"; action 1 is 姓名, which replaces the selection with [姓名].
    c.setPosition(2);
    c.setPosition(4, QTextCursor::KeepAnchor);
    f.panel->composeEdit->setTextCursor(c);
    f.panel->insertFieldMenu->actions().at(1)->trigger();
    EXPECT_EQ(f.panel->memoText(), QStringLiteral("你好[姓名]，"));
    // Once a field placeholder is present, the title shows the personalised notice instead of
    // counts.
    EXPECT_EQ(f.panel->composeGroup->title(),
              QStringLiteral("发送内容主体: (你目前发送是个性化短信，将逐号码进行分条解析)"));
}

TEST(ComposePanel, ContentCheckButtonNamesWordsAndUnsendableCharacters)
{
    PanelFixture f;
    f.db().ExecSql("insert into 过滤表(内容) values ('abc')");
    f.panel->composeEdit->setPlainText(QStringLiteral("a b c\n😀"));
    // Filter-table hits are reported first, then unsendable characters, each with its code point.
    f.panel->checkContentButton->click();
    // Checked as typed: the blanks keep "a b c" from matching as typed, the squeezed form finds it.
    EXPECT_EQ(
        f.prompter.texts(),
        (QStringList{
            "要发送的内容存在以下非法字符,请检查更改后再发送。\r\n\r\nabc",
            "要发送的内容存在以下短信无法发送的字符(如表情符号),请删除或更换后再发送。\r\n\r\n😀 (U+1F600)"}));
}

TEST(PromptOnSendForm, ShowsTheTotals)
{
    const SendTotals t = ComputeSendTotals(QString(100, QLatin1Char('x')), SplitSettings{70, 60, {}, {}},
                                           MessageType{false, false, true}, 1000, 200, 5000);
    TPromptOnSendForm form(t);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("提示"));
    EXPECT_EQ(form.wordsLabel->text(), QStringLiteral("100个字符,100个字节 (移动联通 2 条; 小灵通 2 条)"));
    EXPECT_EQ(form.mobileNumbersLabel->text(), QStringLiteral("1000 个"));
    EXPECT_EQ(form.otherNumbersLabel->text(), QStringLiteral("200 个"));
    // 100 characters make 2 parts on each network, so (1000 + 200) numbers × 2 = 2400 messages.
    EXPECT_EQ(form.messagesLabel->text(), QStringLiteral("2400 条"));
    EXPECT_EQ(form.balanceLabel->text(), QStringLiteral("5000 条"));
    EXPECT_EQ(form.chargeLabel->text(), QStringLiteral("3400 条"));
    EXPECT_TRUE(form.okButton->isDefault());
    EXPECT_EQ(form.okButton->text(), QStringLiteral("确定(&S)"));
    EXPECT_EQ(form.cancelButton->text(), QStringLiteral("取消(&C)"));
}
