/*
 * A contact search dialog with two tabs: fixed fields (number, name, notes and three optional date
 * ranges) and a scrollable panel of user-defined fields. Find accepts and Exit rejects, and the
 * caller then reads search(). search() packs the trimmed texts, the ticked date ranges only, the
 * non-empty custom values and the folder scope into a ContactSearch. setFields rebuilds the custom
 * panel and keeps values already typed for fields that are still listed. m_fields has to match the
 * panel's editors, because search() reads the panel by that list.
 */
#include "contacts/ui/QueryCardsFrm.h"
#include "contacts/ui/FieldEditors.h"
#include <QCheckBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Sets the object name and returns the same pointer, so a control is created and named in one
// expression and can be found by name later.
template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

TQueryCardsForm::TQueryCardsForm(const QDate &today, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("查找名片"));
    pages = named(new QTabWidget(this), "pages");

    // Created without a parent; addTab takes ownership of the page.
    auto *system = new QWidget;
    auto *g = new QGridLayout(system);
    auto label = [](const QString &text, Qt::Alignment a = Qt::AlignRight | Qt::AlignVCenter) {
        auto *l = new QLabel(text);
        l->setAlignment(a);
        return l;
    };
    numberEdit = named(new QLineEdit, "numberEdit");
    nameEdit = named(new QLineEdit, "nameEdit");
    notesEdit = named(new QLineEdit, "notesEdit");
    g->addWidget(label(QStringLiteral("手机号码")), 0, 0);
    g->addWidget(numberEdit, 0, 1, 1, 3);
    g->addWidget(label(QStringLiteral("姓名")), 1, 0);
    g->addWidget(nameEdit, 1, 1, 1, 3);
    g->addWidget(label(QStringLiteral("备注")), 2, 0);
    g->addWidget(notesEdit, 2, 1, 1, 3);
    g->addWidget(label(QStringLiteral("(模糊匹配，输入部分字符即可)"), Qt::AlignLeft | Qt::AlignVCenter), 3,
                 1, 1, 3);

    int row = 4;
    // Each range adds a check box row spanning four columns and then a from/to row, so row moves
    // by 2; the three ranges use rows 4 to 9 and leave row at 10.
    auto range = [&](const QString &caption, const char *check, const char *from, const char *to,
                     QCheckBox *&box, QDateEdit *&first, QDateEdit *&second) {
        box = named(new QCheckBox(caption), check);
        // Both dates start at today and stay disabled until the box is ticked.
        first = named(new QDateEdit(today), from);
        second = named(new QDateEdit(today), to);
        for (QDateEdit *d : {first, second}) {
            d->setCalendarPopup(true);
            d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
            d->setEnabled(false);
        }
        // Unticking disables the dates without resetting them.
        connect(box, &QCheckBox::toggled, first, &QWidget::setEnabled);
        connect(box, &QCheckBox::toggled, second, &QWidget::setEnabled);
        g->addWidget(box, row, 0, 1, 4);
        ++row;
        g->addWidget(label(QStringLiteral("大于等于")), row, 0);
        g->addWidget(first, row, 1);
        g->addWidget(label(QStringLiteral("并且小于等于")), row, 2);
        g->addWidget(second, row, 3);
        ++row;
    };
    range(QStringLiteral("查找生日"), "birthdayCheck", "birthdayFrom", "birthdayTo", birthdayCheck,
          birthdayFrom, birthdayTo);
    range(QStringLiteral("查找加入时间"), "joinedCheck", "joinedFrom", "joinedTo", joinedCheck, joinedFrom,
          joinedTo);
    range(QStringLiteral("查找到期时间"), "expiresCheck", "expiresFrom", "expiresTo", expiresCheck,
          expiresFrom, expiresTo);
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
    // Row 10, under the last range, takes the spare height.
    g->setRowStretch(row, 1);
    pages->addTab(system, QStringLiteral("系统属性"));

    auto *scroll = new QScrollArea;
    // The panel resizes with the scroll area and scrolls when its editors are taller.
    scroll->setWidgetResizable(true);
    fieldsPanel = named(new QWidget, "fieldsPanel");
    scroll->setWidget(fieldsPanel);
    pages->addTab(scroll, QStringLiteral("用户自定义属性"));

    currentFolderRadio = named(new QRadioButton(QStringLiteral("在当前类别中查找")), "currentFolderRadio");
    allFoldersRadio = named(new QRadioButton(QStringLiteral("在所有类别中查找")), "allFoldersRadio");
    // The search starts in the current folder; the two radios share a parent, so they exclude each
    // other.
    currentFolderRadio->setChecked(true);
    findButton = named(new QPushButton(QStringLiteral("查找(&L)")), "findButton");
    // Pressing Enter in the dialog triggers Find.
    findButton->setDefault(true);
    exitButton = named(new QPushButton(QStringLiteral("退出(&C)")), "exitButton");
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(currentFolderRadio);
    bottom->addWidget(allFoldersRadio);
    bottom->addStretch(1);
    bottom->addWidget(findButton);
    bottom->addWidget(exitButton);

    auto *top = new QVBoxLayout(this);
    top->addWidget(pages, 1);
    top->addLayout(bottom);

    connect(findButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TQueryCardsForm::setFields(const std::vector<std::pair<QString, int>> &fields)
{
    // The values are read by the old field list before it is replaced, so a value typed for a
    // field that is still listed after the rebuild is restored.
    const auto typed = readFieldEditors(fieldsPanel, m_fields);
    m_fields = fields;
    // Single-line only: long-text fields also get a line edit here.
    BuildFieldEditors(fieldsPanel, fields, true);
    fillFieldEditors(fieldsPanel, typed);
}

ContactSearch TQueryCardsForm::search() const
{
    ContactSearch s;
    s.number = numberEdit->text().trimmed();
    s.name = nameEdit->text().trimmed();
    s.notes = notesEdit->text().trimmed();
    // The two dates are taken as shown; nothing here checks that the first is not after the
    // second.
    if (birthdayCheck->isChecked())
        s.birthday = std::pair{birthdayFrom->date(), birthdayTo->date()};
    if (joinedCheck->isChecked())
        s.joined = std::pair{joinedFrom->date(), joinedTo->date()};
    if (expiresCheck->isChecked())
        s.expires = std::pair{expiresFrom->date(), expiresTo->date()};
    // Blank custom editors are left out, so they add no condition to the search.
    s.custom = readFieldEditors(fieldsPanel, m_fields, true);
    s.allFolders = allFoldersRadio->isChecked();
    return s;
}
