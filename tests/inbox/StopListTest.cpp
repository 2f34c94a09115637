#include "inbox/StopList.h"
#include "../store/StoreFixture.h"
#include <gtest/gtest.h>

namespace {

class StopListOnBoth : public OnBothDbKinds {};
INSTANTIATE_TEST_SUITE_P(Kinds, StopListOnBoth, VELARO_BOTH_DB_KINDS);

} // namespace

TEST(StopList, StopTexts)
{
    struct Case {
        QString text;
        bool stop;
    } cases[] = {
        {"TD", true},
        {"td", true},
        {"Td", true},
        {"tD", true},
        {"T", true},
        {"t", true},
        {"退订", true},
        {"0000", true},
        {"  TD\r\n", true},
        {QStringLiteral("\u3000退订\u3000"), true}, // ideographic spaces
        {QStringLiteral("ＴＤ"), true},
        {QStringLiteral("ｔｄ"), true},
        {QStringLiteral("Ｔｄ"), true},
        {QStringLiteral("Ｔ"), true},
        {QStringLiteral("ｔ"), true},
        {QStringLiteral("００００"), true},
        {QStringLiteral("0０0０"), true},
        {"", false},
        {"   ", false},
        {"TD ok", false},
        {"T D", false},
        {"TDD", false},
        {"TT", false},
        {"D", false},
        {"退订了", false},
        {"退", false},
        {"请退订", false},
        {"000", false},
        {"00000", false},
        {"O000", false}, // a letter O
        {"1000", false},
        {QStringLiteral("ＴＤ。"), false},
        {QStringLiteral("Ｔ Ｄ"), false},
        {QStringLiteral("\uFF54\uFF44\uFF45"), false}, // "ｔｄｅ"
        {QStringLiteral("ⓉⒹ"), false},                 // circled letters are not full-width
        {QStringLiteral("T\u0000D"), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StopList::isStopText(c.text), c.stop) << c.text.toStdString();
}

TEST_P(StopListOnBoth, AddRemoveAndListNumbers)
{
    StoreFixture f(GetParam());
    ASSERT_TRUE(f.open("1"));
    StopList s(*f.dm);
    EXPECT_EQ(s.count(), 0);
    EXPECT_TRUE(s.numbers().isEmpty());

    EXPECT_TRUE(s.add("13800000002"));
    EXPECT_FALSE(s.add("13800000002")); // already there: nothing changes
    EXPECT_FALSE(s.add(" 13800000002 "));
    EXPECT_TRUE(s.add(" 13800000001\t"));
    EXPECT_FALSE(s.add(""));
    EXPECT_FALSE(s.add("  "));
    // Whatever the sender's address holds is stored as it is, never read as a statement.
    const QString hostile = "1');delete from 用户表;--'";
    f.db().ExecSql("insert into 用户表(类别,手机,姓名) values('01','13900000000','张三')");
    EXPECT_TRUE(s.add(hostile));
    EXPECT_EQ(f.count("用户表"), 1);
    EXPECT_EQ(s.numbers(), (QStringList{hostile, "13800000001", "13800000002"}));
    EXPECT_EQ(s.count(), 3);
    EXPECT_TRUE(s.contains("13800000001"));
    EXPECT_TRUE(s.contains(hostile));
    EXPECT_FALSE(s.contains("13800000003"));
    // The time it was added, from the program's clock.
    EXPECT_EQ(f.scalar("select 加入时间 from 退订表 where 号码='13800000002'").toString(),
              "2008-05-04 13:02:09");
    f.clock.set(QDateTime(QDate(2008, 6, 1), QTime(9, 0, 0)));
    EXPECT_FALSE(s.add("13800000002"));
    EXPECT_EQ(f.scalar("select 加入时间 from 退订表 where 号码='13800000002'").toString(),
              "2008-05-04 13:02:09");

    EXPECT_TRUE(s.remove("13800000002"));
    EXPECT_FALSE(s.remove("13800000002"));
    EXPECT_FALSE(s.remove("13800000009"));
    EXPECT_TRUE(s.remove(hostile));
    EXPECT_EQ(s.numbers(), QStringList{"13800000001"});
    EXPECT_EQ(s.count(), 1);
    // Taken off, a number can be put on again.
    EXPECT_TRUE(s.add("13800000002"));
    EXPECT_EQ(s.count(), 2);
}
