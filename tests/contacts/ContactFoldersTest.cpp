/*
 * Tests folder operations on the contact tree on both database kinds. A folder code has two digits
 * per level; each child's code is its parent's code plus two more digits, and top folders have 0
 * as their parent. FolderFixture inserts folders and contacts straight into 类别表 and 用户表 and counts
 * treeChanged signals. Each test calls ContactFolders, answering its prompts through the scripted
 * prompter. It then reads the tree back as code<parent:name strings, together with the folder
 * codes that hold contacts.
 */
#include "contacts/ContactFolders.h"
#include "../store/StoreFixture.h"
#include <QSqlQuery>
#include <map>
#include <random>
#include <tuple>

namespace {

// A customer database with only the system folders 01–04, and its folder operations.
struct FolderFixture : StoreFixture {
    std::unique_ptr<ContactFolders> folders;
    // Counts treeChanged signals emitted by the operations under test.
    int changes = 0;

    explicit FolderFixture(DbKind kind) : StoreFixture(kind)
    {
        open(QStringLiteral("1"));
        folders = std::make_unique<ContactFolders>(*dm);
        QObject::connect(folders.get(), &ContactFolders::treeChanged, [this] { ++changes; });
    }
    void folder(const QString &code, const QString &name)
    {
        QSqlQuery q = db().newQuery();
        q.prepare("insert into 类别表(编码,名称,父级,次序,全名) values(?,?,?,1,?)");
        q.addBindValue(code);
        q.addBindValue(name);
        // Parent by the code rule: 05 gets 0, 0501 gets 05.
        q.addBindValue(code.size() == 2 ? QString("0") : code.left(code.size() - 2));
        q.addBindValue(name);
        ASSERT_TRUE(q.exec());
    }
    void contacts(const QString &code, int n)
    {
        // Numbers are 1380000 plus i in four digits, e.g. 13800000003 for i = 3; the same numbers
        // repeat in each folder filled this way.
        for (int i = 0; i < n; ++i)
            db().ExecSql(QString("insert into 用户表(类别,手机,姓名) values('%1','1380000%2','c')")
                             .arg(code)
                             .arg(i, 4, 10, QChar('0')));
    }
    // Every folder as "code<parent:name", in code order.
    QStringList tree()
    {
        QSqlQuery q = db().newQuery();
        EXPECT_TRUE(q.exec("select 编码||'<'||父级||':'||名称 from 类别表 order by 编码"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    QStringList contactFolders()
    {
        QSqlQuery q = db().newQuery();
        // The distinct folder codes holding at least one contact, sorted.
        EXPECT_TRUE(q.exec("select distinct 类别 from 用户表 order by 1"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
};

class ContactFoldersTest : public OnBothDbKinds {};

} // namespace

TEST_P(ContactFoldersTest, NewFoldersTakeTheNextCodeOfTheirLevelUntilItIsFull)
{
    FolderFixture f(GetParam());
    // With 01–04 taken, the next top code is 05.
    EXPECT_EQ(f.folders->NextTopCode(), "05");
    f.prompter.answerInput(QString(" 客户A "));
    // A sibling of a top folder is a new top folder, 05; the spaces around the answer are dropped.
    EXPECT_TRUE(f.folders->AddSibling("02"));
    f.prompter.answerInput(QString("分部一"));
    EXPECT_TRUE(f.folders->AddChild("05"));
    f.prompter.answerInput(QString("分部二"));
    EXPECT_TRUE(f.folders->AddChild("05"));
    f.prompter.answerInput(QString("分部三"));
    // A sibling of 0502 takes the next free code under 05, 0503.
    EXPECT_TRUE(f.folders->AddSibling("0502"));
    EXPECT_EQ(f.tree().mid(4),
              (QStringList{"05<0:客户A", "0501<05:分部一", "0502<05:分部二", "0503<05:分部三"}));
    // One signal per folder added.
    EXPECT_EQ(f.changes, 4);

    // A name used anywhere is refused; so is an empty one; a cancelled box changes nothing.
    f.prompter.answerInput(QString("分部一"));
    EXPECT_FALSE(f.folders->AddSibling("01"));
    f.prompter.answerInput(QString("  "));
    EXPECT_FALSE(f.folders->AddSibling("01"));
    // A cancelled input box returns false without a message, so only two Information texts are
    // expected.
    f.prompter.answerInput(std::nullopt);
    EXPECT_FALSE(f.folders->AddChild("01"));
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information),
              (QStringList{"名称已经存在,请重新输入", "名称不能为空"}));

    // The hundredth folder of a level is refused and nothing is added.
    for (int i = 4; i <= 99; ++i)
        f.folder(QString("05%1").arg(i, 2, 10, QChar('0')), QString("f%1").arg(i));
    // The loop fills 0504–0599, so 05 has 99 children, and neither the next child nor the next
    // sibling has a code left.
    EXPECT_EQ(f.folders->NextChildCode("05"), "");
    EXPECT_EQ(f.folders->NextSiblingCode("0501"), "");
    f.prompter.clear();
    f.prompter.answerInput(QString("第一百个"));
    EXPECT_FALSE(f.folders->AddChild("05"));
    EXPECT_EQ(f.prompter.texts(ScriptedPrompter::Kind::Information),
              QStringList{ContactFolders::fullLevelText()});
    EXPECT_EQ(f.count("类别表 where 父级='05'"), 99);
    // A level fills per parent: 0599 has no children yet, so its first is 059901.
    EXPECT_EQ(f.folders->NextChildCode("0599"), "059901");
}

TEST_P(ContactFoldersTest, NamesAreFoundExactlyWhateverTheyHold)
{
    FolderFixture f(GetParam());
    const QStringList names{"O'Brien", "100%", "a_b", "x--y", "a\"b"};
    for (const QString &n : names)
        EXPECT_FALSE(f.folders->EnsureTopFolder(n).isEmpty());
    // Created in order after 01–04: O'Brien 05, 100% 06, a_b 07, x--y 08, a"b 09.
    EXPECT_EQ(f.folders->FolderCodeByName("O'Brien"), "05");
    EXPECT_EQ(f.folders->FolderCodeByName("a\"b"), "09");
    // Neither a prefix nor a % pattern finds a folder, so the lookup compares whole names and
    // gives % no special meaning.
    EXPECT_EQ(f.folders->FolderCodeByName("100"), "");
    EXPECT_EQ(f.folders->FolderCodeByName("a%"), "");
    // Found again, not made twice; a folder below the top is found too.
    f.folder("0901", "下级");
    EXPECT_EQ(f.folders->EnsureTopFolder("x--y"), "08");
    EXPECT_EQ(f.folders->EnsureTopFolder("下级"), "0901");
    // Four system folders, the five made above and 0901: ten, none added twice.
    EXPECT_EQ(f.count("类别表"), 10);
}

TEST_P(ContactFoldersTest, DeletingAndRenamingSpareTheSystemFolders)
{
    FolderFixture f(GetParam());
    f.folder("0301", "三下");
    f.folder("05", "五");
    f.folder("0501", "五一");
    f.folder("050101", "五一一");
    f.folder("06", "六");
    f.contacts("05", 1);
    f.contacts("050101", 2);
    f.contacts("06", 1);
    // 03 is a system folder; each refusal names it 新联系人 in its message.
    EXPECT_FALSE(f.folders->DeleteFolder("03"));
    EXPECT_FALSE(f.folders->RenameFolder("03"));
    EXPECT_EQ(f.prompter.texts(),
              (QStringList{"新联系人 是系统名片夹, 不允许删除", "新联系人 是系统名片夹, 不允许修改"}));

    f.prompter.answerInput(QString("改名"));
    EXPECT_TRUE(f.folders->RenameFolder("0301"));
    f.prompter.answer(Prompter::Answer::No);
    // Answering No to the confirmation keeps 05.
    EXPECT_FALSE(f.folders->DeleteFolder("05"));
    f.prompter.answer(Prompter::Answer::Yes);
    EXPECT_TRUE(f.folders->DeleteFolder("05"));
    // 05 went with 0501 and 050101 below it, together with the three contacts filed there; 06 and
    // its contact stay.
    EXPECT_EQ(f.tree().mid(3), (QStringList{"0301<03:改名", "04<0:亲友", "06<0:六"}));
    EXPECT_EQ(f.contactFolders(), QStringList{"06"});
}

TEST_P(ContactFoldersTest, MovingAFolderCarriesEverythingBelowItAndItsContacts)
{
    FolderFixture f(GetParam());
    f.folder("0301", "三一");
    f.folder("030101", "三一一");
    f.folder("05", "五");
    f.folder("0501", "五一");
    f.folder("0502", "五二");
    f.contacts("0301", 1);
    f.contacts("030101", 2);
    // Onto itself, onto its own parent, a system folder, or a folder to the top that is there
    // already: nothing happens.
    EXPECT_FALSE(f.folders->MoveInto("0301", "0301"));
    EXPECT_FALSE(f.folders->MoveInto("0301", "03"));
    EXPECT_FALSE(f.folders->MoveInto("03", "05"));
    EXPECT_FALSE(f.folders->MoveToTop("05"));
    // Into its own child would cut it off from the tree.
    EXPECT_FALSE(f.folders->MoveInto("0301", "030101"));
    EXPECT_EQ(f.prompter.texts(), QStringList{"不能把名片夹移到它自己的子名片夹中。"});
    EXPECT_EQ(f.changes, 0);

    // 05 already has 0501 and 0502, so 0301 becomes 0503 and its child 030101 becomes 050301; the
    // three contacts follow their folders.
    EXPECT_TRUE(f.folders->MoveInto("0301", "05"));
    EXPECT_EQ(f.tree().mid(4),
              (QStringList{"05<0:五", "0501<05:五一", "0502<05:五二", "0503<05:三一", "050301<0503:三一一"}));
    EXPECT_EQ(f.contactFolders(), (QStringList{"0503", "050301"}));

    // Top codes 01–05 are taken, so 0503 becomes 06 and 050301 becomes 0601.
    EXPECT_TRUE(f.folders->MoveToTop("0503"));
    EXPECT_EQ(f.tree().mid(7), (QStringList{"06<0:三一", "0601<06:三一一"}));
    EXPECT_EQ(f.contactFolders(), (QStringList{"06", "0601"}));
}

TEST_P(ContactFoldersTest, RandomMovesKeepCodesParentsAndContactsConsistent)
{
    FolderFixture f(GetParam());
    // A tree three and four levels deep; each folder's contacts carry the folder's name.
    std::map<QString, QString> parentOf; // folder name -> parent folder name ("" at the top)
    std::vector<QString> names;
    // A fixed seed per kind makes each run repeat the same 40 moves.
    std::mt19937 rng(GetParam() == DbKind::Sqlite ? 11 : 12);
    auto addFolder = [&](const QString &code, const QString &name, const QString &parent) {
        f.folder(code, name);
        parentOf[name] = parent;
        names.push_back(name);
        // Two contacts per folder, named after it, so the final check can find each contact's
        // folder by name.
        f.db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)", {code, "138" + code, name});
        f.db().execBound("insert into 用户表(类别,手机,姓名) values(?,?,?)", {code, "139" + code, name});
    };
    // Three tops 05–07, each with three children and two grandchildren per child: 3 × (1 + 3 + 6)
    // = 30 folders and 60 contacts.
    for (int t = 5; t <= 7; ++t) {
        const QString top = QString("%1").arg(t, 2, 10, QChar('0'));
        addFolder(top, "f" + top, "");
        for (int c = 1; c <= 3; ++c) {
            addFolder(top + QString("0%1").arg(c), "f" + top + QString("0%1").arg(c), "f" + top);
            for (int g = 1; g <= 2; ++g)
                addFolder(top + QString("0%1").arg(c) + QString("0%1").arg(g),
                          "f" + top + QString("0%1").arg(c) + QString("0%1").arg(g),
                          "f" + top + QString("0%1").arg(c));
        }
    }
    // A folder with no contacts under system folder 03; its parent is marked 系统, so the final
    // check skips it and isBelow stops there.
    f.folder("0301", "f0301");
    parentOf["f0301"] = "系统";
    names.push_back("f0301");
    // True when name is the ancestor or lies below it, following parentOf upwards until the top or
    // an unknown name.
    auto isBelow = [&](QString name, const QString &ancestor) {
        for (; !name.isEmpty() && parentOf.count(name); name = parentOf[name])
            if (name == ancestor)
                return true;
        return false;
    };
    for (int step = 0; step < 40; ++step) {
        const QString a = names[rng() % names.size()];
        const QString codeA = f.folders->FolderCodeByName(a);
        // About one step in five moves a folder to the top, which must succeed exactly when the
        // folder is not already at the top.
        if (rng() % 5 == 0) {
            const bool moved = f.folders->MoveToTop(codeA);
            EXPECT_EQ(moved, codeA.size() > 2) << a.toStdString();
            if (moved)
                parentOf[a] = "";
            continue;
        }
        const QString b = names[rng() % names.size()];
        // The model refuses a move onto the folder itself or a descendant (isBelow covers both) or
        // onto its current parent, and MoveInto must agree.
        const bool refused = isBelow(b, a) || parentOf[a] == b;
        f.prompter.clear();
        EXPECT_EQ(f.folders->MoveInto(codeA, f.folders->FolderCodeByName(b)), !refused)
            << a.toStdString() << " -> " << b.toStdString();
        if (!refused)
            parentOf[a] = b;
    }
    // Every folder sits where the moves put it, its code two digits longer than its parent's,
    // and every contact is still in the folder it was filed in.
    QSqlQuery q = f.db().newQuery();
    ASSERT_TRUE(q.exec("select 编码,父级,名称 from 类别表"));
    std::map<QString, QString> nameOf, codeOf;
    std::vector<std::tuple<QString, QString, QString>> rows;
    while (q.next()) {
        rows.emplace_back(q.value(0).toString(), q.value(1).toString(), q.value(2).toString());
        nameOf[q.value(0).toString()] = q.value(2).toString();
        codeOf[q.value(2).toString()] = q.value(0).toString();
    }
    // The map by code keeps one entry per code, so its size equals the row count only if no code
    // repeats.
    EXPECT_EQ(nameOf.size(), rows.size()) << "codes are unique";
    for (const auto &[code, parent, name] : rows) {
        EXPECT_EQ(code.size() % 2, 0);
        EXPECT_EQ(parent, code.size() == 2 ? QString("0") : code.left(code.size() - 2)) << code.toStdString();
        // A top folder's parent is empty in the model, and QString() stands for that here.
        if (parentOf.count(name) && parentOf[name] != "系统")
            EXPECT_EQ(code.size() == 2 ? QString() : nameOf[parent], parentOf[name]) << name.toStdString();
    }
    ASSERT_TRUE(q.exec("select 类别,姓名 from 用户表"));
    int contacts = 0;
    while (q.next()) {
        ++contacts;
        EXPECT_EQ(q.value(0).toString(), codeOf[q.value(1).toString()]) << q.value(1).toString().toStdString();
    }
    // Moves renumber folders but must neither lose nor duplicate contacts.
    EXPECT_EQ(contacts, 2 * 30);
}

TEST_P(ContactFoldersTest, CountsHoldEveryContactBelowAFolder)
{
    FolderFixture f(GetParam());
    f.folder("05", "五");
    f.folder("0501", "五一");
    f.folder("050101", "五一一");
    f.contacts("05", 3);
    f.contacts("0501", 1);
    f.contacts("050101", 1);
    f.contacts("03", 2);
    // Each figure counts the contacts in the folder and in all folders below it.
    f.folders->RecountFolders();
    QSqlQuery q = f.db().newQuery();
    ASSERT_TRUE(q.exec("select 编码||':'||数量 from 类别表 order by 编码"));
    QStringList got;
    while (q.next())
        got << q.value(0).toString();
    // 05 holds 3 of its own, 1 in 0501 and 1 in 050101: 5; 0501 holds 1 + 1 = 2.
    EXPECT_EQ(got, (QStringList{"01:0", "02:0", "03:2", "04:0", "05:5", "0501:2", "050101:1"}));
    // A contact leaving brings the figures down again.
    f.db().ExecSql("delete from 用户表 where 类别='050101'");
    f.folders->RecountFolders();
    // With the 050101 contact gone, 05 drops to 4 and 050101 to 0, so a recount lowers figures as
    // well as raising them.
    EXPECT_EQ(f.scalar("select 数量 from 类别表 where 编码='05'").toInt(), 4);
    EXPECT_EQ(f.scalar("select 数量 from 类别表 where 编码='050101'").toInt(), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ContactFoldersTest, VELARO_BOTH_DB_KINDS);
