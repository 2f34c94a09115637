/*
 * Tests PhraseLibrary over the phrase database of a fresh home folder, which holds categories
 * (分类表) and their phrases (短语表). It checks new keys, and the refusal of blank, duplicate or
 * orphaned entries with the message shown. It also checks that text is stored exactly as typed,
 * that removal waits for a question, and the birthday greetings list. The fixture reaches the same
 * database through raw SQL to set up or inspect rows, while the library's own methods make the
 * changes under test. Messages and questions are read back from the scripted prompter.
 */
#include "calendar/PhraseLibrary.h"
#include "../store/StoreFixture.h"
#include "common/VelaroError.h"
#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace {

// The phrase database of a fresh home folder, built from the program's data.
struct PhraseFixture : StoreFixture {
    PhraseLibrary library{*dm};

    // Raw SQL here goes through the same phrase connection the store gives the library.
    QSqlDatabase phraseDb() { return db().phraseConnection(); }
    void exec(const QString &sql)
    {
        QSqlQuery q(phraseDb());
        ASSERT_TRUE(q.exec(sql)) << sql.toStdString() << q.lastError().text().toStdString();
    }
    int count(const QString &sql) { return PhraseSql::scalar(phraseDb(), sql).toInt(); }
    QStringList categoryNames()
    {
        QStringList out;
        // Names come in the order categories() returns them.
        for (const auto &c : library.categories())
            out << c.name;
        return out;
    }
    QStringList phraseTexts(qint64 category)
    {
        QStringList out;
        // Texts of one category come in the order phrases() returns them.
        for (const auto &p : library.phrases(category))
            out << p.text;
        return out;
    }
};

} // namespace

TEST(PhraseLibrary, NewKeysAreOneOnEmptyTablesAndOneMoreThanTheLargestOtherwise)
{
    PhraseFixture f;
    // The seeded data must hold more than one row of each, so the gap test below has a key to
    // delete below the largest.
    const qint64 seededCategories = f.count("select max(编号) from 分类表");
    const qint64 seededPhrases = f.count("select max(编码) from 短语表");
    ASSERT_GT(seededCategories, 1);
    ASSERT_GT(seededPhrases, 1);
    // A gap below the largest key is not reused.
    f.exec("delete from 分类表 where 编号=1");
    // With key 1 gone, the new key is still the largest plus one.
    EXPECT_EQ(f.library.addCategory("新类别"), seededCategories + 1);
    // Phrase keys (编码) follow the same rule, taken over the whole table, not per category.
    EXPECT_EQ(f.library.addPhrase(2, "新短语"), seededPhrases + 1);

    f.exec("delete from 短语表");
    f.exec("delete from 分类表");
    // Empty tables give key 1, then each new row the next number, for categories and phrases
    // alike.
    EXPECT_EQ(f.library.addCategory("客户"), 1);
    EXPECT_EQ(f.library.addPhrase(1, "您好"), 1);
    EXPECT_EQ(f.library.addCategory("同事"), 2);
    EXPECT_EQ(f.library.addPhrase(2, "辛苦了"), 2);
    EXPECT_EQ(f.categoryNames(), (QStringList{"客户", "同事"}));
    EXPECT_EQ(f.phraseTexts(1), QStringList{"您好"});
    EXPECT_EQ(f.phraseTexts(2), QStringList{"辛苦了"});
    EXPECT_TRUE(f.prompter.texts().isEmpty());
}

TEST(PhraseLibrary, SameTextIsRefusedWithinACategoryAndAllowedInAnother)
{
    PhraseFixture f;
    f.exec("delete from 短语表");
    f.exec("delete from 分类表");
    ASSERT_EQ(f.library.addCategory("客户"), 1);
    ASSERT_EQ(f.library.addCategory("同事"), 2);
    // A duplicate category name returns nullopt and shows a message.
    EXPECT_EQ(f.library.addCategory("客户"), std::nullopt);
    // Names are compared as typed.
    EXPECT_EQ(f.library.addCategory("客户 "), 3);

    EXPECT_EQ(f.library.addPhrase(1, "节日快乐"), 1);
    EXPECT_EQ(f.library.addPhrase(2, "节日快乐"), 2);
    // The same text is refused again in whichever category already holds it; the counts show only
    // two phrases written.
    EXPECT_EQ(f.library.addPhrase(1, "节日快乐"), std::nullopt);
    EXPECT_EQ(f.library.addPhrase(2, "节日快乐"), std::nullopt);
    // Each refusal adds exactly one message, in the order of the calls.
    EXPECT_EQ(f.prompter.texts(), (QStringList{"此类别名称已经存在!", "要增加的短语内容在当前类别下已经存在!",
                                               "要增加的短语内容在当前类别下已经存在!"}));
    EXPECT_EQ(f.count("select count(*) from 分类表"), 3);
    EXPECT_EQ(f.count("select count(*) from 短语表"), 2);
}

TEST(PhraseLibrary, BlankNamesAndTextsAndMissingCategoriesAreRefusedWithAReason)
{
    struct Case {
        const char *what;
        std::function<bool(PhraseLibrary &)> act;
        const char *message;
    };
    // Blank means whitespace only, tabs and line breaks included. Category key 0 and a key with no
    // row are both refused as "not chosen".
    const Case cases[] = {
        {"blank category", [](PhraseLibrary &l) { return bool(l.addCategory(" \t")); }, "请输入类别名称!"},
        {"blank rename", [](PhraseLibrary &l) { return l.renameCategory(2, ""); }, "请输入类别名称!"},
        {"blank phrase", [](PhraseLibrary &l) { return bool(l.addPhrase(2, "\r\n ")); }, "请输入短语内容!"},
        {"blank change", [](PhraseLibrary &l) { return l.changePhrase(11, " "); }, "请输入短语内容!"},
        {"no category", [](PhraseLibrary &l) { return bool(l.addPhrase(0, "您好")); },
         "请先选择短语所属的类别!"},
        {"gone category", [](PhraseLibrary &l) { return bool(l.addPhrase(999, "您好")); },
         "请先选择短语所属的类别!"},
    };
    for (const Case &c : cases) {
        // A fresh fixture for each case, so the messages and counts belong to that case alone.
        PhraseFixture f;
        const int categories = f.count("select count(*) from 分类表");
        const int phrases = f.count("select count(*) from 短语表");
        EXPECT_FALSE(c.act(f.library)) << c.what;
        EXPECT_EQ(f.prompter.texts(), QStringList{c.message}) << c.what;
        EXPECT_EQ(f.count("select count(*) from 分类表"), categories) << c.what;
        EXPECT_EQ(f.count("select count(*) from 短语表"), phrases) << c.what;
        // Afterwards no blank name or text exists anywhere, seeded rows included.
        EXPECT_EQ(f.count("select count(*) from 分类表 where trim(类别)=''"), 0) << c.what;
        EXPECT_EQ(f.count("select count(*) from 短语表 where trim(内容)=''"), 0) << c.what;
    }
}

TEST(PhraseLibrary, QuotesAndLineBreaksAreStoredAsTyped)
{
    PhraseFixture f;
    const QString name = QStringLiteral("O'Brien \"VIP\"; --");
    const QString text = QStringLiteral("It's 'great'\r\n\"thanks\"); delete from 短语表; --");
    const auto category = f.library.addCategory(name);
    ASSERT_TRUE(category);
    const auto phrase = f.library.addPhrase(*category, text);
    ASSERT_TRUE(phrase);
    // A new category comes last in categories().
    EXPECT_EQ(f.categoryNames().last(), name);
    EXPECT_EQ(f.phraseTexts(*category), QStringList{text});
    // The look-ups find quoted names and texts too.
    EXPECT_EQ(f.library.addCategory(name), std::nullopt);
    EXPECT_EQ(f.library.addPhrase(*category, text), std::nullopt);

    const QString renamed = QStringLiteral("客户's");
    const QString changed = QStringLiteral("a'b\"c");
    EXPECT_TRUE(f.library.renameCategory(*category, renamed));
    EXPECT_TRUE(f.library.changePhrase(*phrase, changed));
    EXPECT_EQ(f.categoryNames().last(), renamed);
    EXPECT_EQ(f.phraseTexts(*category), QStringList{changed});
    // Only the named rows changed.
    EXPECT_EQ(f.categoryNames().first(), "生日祝福");
    // The literal escapes the single quote by doubling it; exactly one row holds the changed text.
    EXPECT_EQ(f.count("select count(*) from 短语表 where 内容='a''b\"c'"), 1);
}

TEST(PhraseLibrary, RemovingACategoryAsksAndTakesItsPhrasesWithItInOneStep)
{
    PhraseFixture f;
    const int birthday = f.count("select count(*) from 短语表 where 类编码=1");
    const int others = f.count("select count(*) from 短语表 where 类编码<>1");
    ASSERT_GT(birthday, 0);

    // With No nothing is removed; the question's text and title are checked.
    f.prompter.answer(Prompter::Answer::No);
    EXPECT_FALSE(f.library.removeCategory(1));
    ASSERT_EQ(f.prompter.shown().size(), 1u);
    EXPECT_EQ(f.prompter.shown()[0].text, "真的要删除此类别吗? 同时将删除此类别下的所有短语");
    EXPECT_EQ(f.prompter.shown()[0].title, "提示");
    EXPECT_EQ(f.count("select count(*) from 短语表 where 类编码=1"), birthday);

    // When the category row cannot go, its phrases stay too.
    f.exec("create trigger keep_categories before delete on 分类表 begin select raise(abort, 'kept'); end");
    f.prompter.answer(Prompter::Answer::Yes);
    // The failure is thrown as VelaroError rather than returned. All of the category's phrases are
    // still there afterwards, so both deletes succeed or fail together.
    EXPECT_THROW(f.library.removeCategory(1), VelaroError);
    EXPECT_EQ(f.count("select count(*) from 短语表 where 类编码=1"), birthday);
    f.exec("drop trigger keep_categories");

    int changes = 0;
    // changed fires once, for the one removal that succeeds.
    QObject::connect(&f.library, &PhraseLibrary::changed, [&] { ++changes; });
    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.library.removeCategory(1));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(f.count("select count(*) from 分类表 where 编号=1"), 0);
    EXPECT_EQ(f.count("select count(*) from 短语表 where 类编码=1"), 0);
    // Phrases of the other categories are left untouched.
    EXPECT_EQ(f.count("select count(*) from 短语表"), others);
}

TEST(PhraseLibrary, RemovingAPhraseAsksFirst)
{
    PhraseFixture f;
    const qint64 id = f.library.phrases(2).front().id;
    f.prompter.answer(Prompter::Answer::No);
    // With No the phrase stays; with Yes it is removed. Both calls ask the same question.
    EXPECT_FALSE(f.library.removePhrase(id));
    EXPECT_EQ(f.count(QStringLiteral("select count(*) from 短语表 where 编码=%1").arg(id)), 1);
    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.library.removePhrase(id));
    EXPECT_EQ(f.count(QStringLiteral("select count(*) from 短语表 where 编码=%1").arg(id)), 0);
    ASSERT_EQ(f.prompter.shown().size(), 2u);
    for (const auto &s : f.prompter.shown()) {
        EXPECT_EQ(s.text, "真的要删除此短语吗?");
        EXPECT_EQ(s.title, "提示");
    }
}

TEST(PhraseLibrary, BirthdayGreetingsAreThePhrasesOfTheirCategoryOnly)
{
    PhraseFixture f;
    const QStringList seeded = f.phraseTexts(1);
    ASSERT_FALSE(seeded.isEmpty());
    // At first the list equals all phrases of category 1, in phrases() order.
    EXPECT_EQ(f.library.birthdayGreetings(), seeded);

    ASSERT_TRUE(f.library.addPhrase(1, "生日快乐'!"));
    ASSERT_TRUE(f.library.addPhrase(2, "春节快乐"));
    // A new phrase in category 1 is appended, while the one added to category 2 is left out.
    EXPECT_EQ(f.library.birthdayGreetings(), seeded + QStringList{"生日快乐'!"});

    // Found by the category's name, not its key.
    ASSERT_TRUE(f.library.renameCategory(1, "生日"));
    // After category 1 is renamed the list is empty; giving category 2 the name makes its phrases
    // the greetings.
    EXPECT_EQ(f.library.birthdayGreetings(), QStringList{});
    ASSERT_TRUE(f.library.renameCategory(2, "生日祝福"));
    EXPECT_EQ(f.library.birthdayGreetings(), f.phraseTexts(2));
}
