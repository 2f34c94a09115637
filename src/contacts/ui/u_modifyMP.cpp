/*
 * Builds and runs the contact dialog. The constructor lays out two tabs (the system fields, and a
 * scrollable panel of user-defined field editors) and wires the buttons. startNew or startEdit
 * sets the mode and id, fills the folder list and builds the custom-field editors, so one of them
 * has to run before the dialog is shown. save() checks the birthday, collects record() and hands
 * it to ContactRecords::SaveContact; its result decides whether the dialog clears for another
 * entry, closes, or stays as typed. A date edit resting at 1900-01-01 stands for an unset time,
 * both when loading and when saving.
 */
#include "contacts/ui/u_modifyMP.h"
#include "common/Clock.h"
#include "common/Prompter.h"
#include "contacts/ui/FieldEditors.h"
#include "store/dm.h"
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// Sets the object name and returns the same pointer, so creating, naming and assigning a widget
// fit in one expression.
template <typename W> W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

// Used both as the date edits' display format and as the form a valid birthday is rewritten to.
const QString kDateShown = QStringLiteral("yyyy-MM-dd");
// A date field at this day shows empty: the time was never set, and saving keeps it unset.
const QDate kNoDate(1900, 1, 1);

} // namespace

QString Tfrm_modifyMP::badBirthdayText()
{
    return QStringLiteral("生日不是正确的日期，请按“年-月-日”输入，例如 1980-12-31。");
}

Tfrm_modifyMP::Tfrm_modifyMP(TDataM &dm, ContactRecords &records, QWidget *parent)
    : QDialog(parent), m_dm(dm), m_records(records)
{
    setWindowTitle(QStringLiteral("名片管理"));
    pages = named(new QTabWidget(this), "pages");

    auto *system = new QWidget;
    basicGroup = named(new QGroupBox(QStringLiteral("基本信息"), system), "basicGroup");
    mobileEdit = named(new QLineEdit, "mobileEdit");
    clientNameEdit = named(new QLineEdit, "clientNameEdit");
    clientNameEdit->setMaxLength(20);
    createDateEdit = named(new QDateEdit, "createDateEdit");
    createTimeEdit = named(new QTimeEdit, "createTimeEdit");
    validDateEdit = named(new QDateEdit, "validDateEdit");
    validTimeEdit = named(new QTimeEdit, "validTimeEdit");
    // Each date edit has kNoDate as its minimum, and its special value text shows at that minimum.
    // A date at kNoDate therefore shows a blank instead of 1900-01-01.
    for (QDateEdit *d : {createDateEdit, validDateEdit}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(kDateShown);
        d->setMinimumDate(kNoDate);
        d->setSpecialValueText(QStringLiteral(" "));
    }
    for (QTimeEdit *t : {createTimeEdit, validTimeEdit})
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    folderBox = named(new QComboBox, "folderBox");
    folderBox->setEditable(true);
    folderBox->setInsertPolicy(QComboBox::NoInsert);
    birthdayEdit = named(new QLineEdit, "birthdayEdit");
    birthdayEdit->setPlaceholderText(QStringLiteral("年-月-日"));
    lunarCheck = named(new QCheckBox(QStringLiteral("是指农历生日")), "lunarCheck");
    // Starts checked. startEdit overwrites it from the stored record.
    lunarCheck->setChecked(true);

    auto *g = new QGridLayout(basicGroup);
    auto label = [](const QString &text) {
        auto *l = new QLabel(text);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    g->addWidget(label(QStringLiteral("手机号码")), 0, 0);
    g->addWidget(mobileEdit, 0, 1, 1, 2);
    g->addWidget(label(QStringLiteral("客户姓名")), 1, 0);
    g->addWidget(clientNameEdit, 1, 1, 1, 2);
    g->addWidget(label(QStringLiteral("加入时间")), 2, 0);
    g->addWidget(createDateEdit, 2, 1);
    g->addWidget(createTimeEdit, 2, 2);
    g->addWidget(label(QStringLiteral("到期时间")), 3, 0);
    g->addWidget(validDateEdit, 3, 1);
    g->addWidget(validTimeEdit, 3, 2);
    g->addWidget(label(QStringLiteral("名片夹")), 4, 0);
    g->addWidget(folderBox, 4, 1, 1, 2);
    g->addWidget(label(QStringLiteral("生日")), 5, 0);
    g->addWidget(birthdayEdit, 5, 1);
    g->addWidget(lunarCheck, 5, 2);
    // Column 1 takes the spare width. Labels stay in column 0 and the time edits in column 2.
    g->setColumnStretch(1, 1);

    notesGroup = named(new QGroupBox(QStringLiteral("备注"), system), "notesGroup");
    memoEdit = named(new QPlainTextEdit, "memoEdit");
    // Tab moves to the next widget instead of inserting a tab character into the notes.
    memoEdit->setTabChangesFocus(true);
    auto *n = new QVBoxLayout(notesGroup);
    n->addWidget(memoEdit);

    auto *sys = new QVBoxLayout(system);
    sys->addWidget(basicGroup);
    sys->addWidget(notesGroup, 1);
    pages->addTab(system, QStringLiteral("系统属性"));

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    fieldsPanel = named(new QWidget, "fieldsPanel");
    scroll->setWidget(fieldsPanel);
    pages->addTab(scroll, QStringLiteral("用户自定义信息"));

    saveButton = named(new QPushButton(QStringLiteral("保存(&S)")), "saveButton");
    // Enter anywhere in the dialog triggers save().
    saveButton->setDefault(true);
    cancelButton = named(new QPushButton(QStringLiteral("取消(&C)")), "cancelButton");
    manageFieldsButton =
        named(new QPushButton(QStringLiteral("管理用户自定义信息(&U)")), "manageFieldsButton");
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(manageFieldsButton);
    buttons->addStretch(1);
    buttons->addWidget(saveButton);
    buttons->addWidget(cancelButton);

    auto *top = new QVBoxLayout(this);
    top->addWidget(pages, 1);
    top->addLayout(buttons);

    connect(saveButton, &QPushButton::clicked, this, &Tfrm_modifyMP::save);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(manageFieldsButton, &QPushButton::clicked, this, &Tfrm_modifyMP::manageFieldsRequested);
    // The result is dropped. Leaving the field only reports or normalizes the text, and save()
    // runs the same check again before storing.
    connect(birthdayEdit, &QLineEdit::editingFinished, this, [this] { checkBirthday(); });

    resize(460, 420);
}

void Tfrm_modifyMP::fillFolders()
{
    // Cleared first so that calling startNew or startEdit again does not append duplicate folder
    // names.
    folderBox->clear();
    folderBox->addItems(m_records.ContactFolderNames());
}

void Tfrm_modifyMP::startNew(const QString &folderName)
{
    m_newMode = true;
    m_editId = 0;
    setWindowTitle(QStringLiteral("名片管理"));
    fillFolders();
    // On an editable combo, setCurrentText puts the name into the edit text even when it is not in
    // the list. NoInsert keeps typed names out of the list.
    folderBox->setCurrentText(folderName);
    // The join and expiry times both start at the same moment, taken from m_dm's clock.
    const QDateTime now = m_dm.clock().now();
    createDateEdit->setDate(now.date());
    createTimeEdit->setTime(now.time());
    validDateEdit->setDate(now.date());
    validTimeEdit->setTime(now.time());
    BuildFieldEditors(fieldsPanel, m_dm.schema().customColumns(), false);
    pages->setCurrentIndex(0);
}

bool Tfrm_modifyMP::startEdit(qint64 id)
{
    const auto r = m_records.ReadContact(id);
    // Returns before touching any field or mode, so a failed edit start leaves the dialog as it
    // was.
    if (!r)
        return false;
    m_newMode = false;
    m_editId = id;
    fillFolders();
    folderBox->setCurrentText(r->folderName);
    mobileEdit->setText(r->number);
    clientNameEdit->setText(r->name);
    // An invalid stored time maps to kNoDate, so the field shows blank and record() writes it back
    // as unset.
    createDateEdit->setDate(r->joined.isValid() ? r->joined.date() : kNoDate);
    createTimeEdit->setTime(r->joined.isValid() ? r->joined.time() : QTime(0, 0));
    validDateEdit->setDate(r->expires.isValid() ? r->expires.date() : kNoDate);
    validTimeEdit->setTime(r->expires.isValid() ? r->expires.time() : QTime(0, 0));
    birthdayEdit->setText(r->birthday ? r->birthday->toString(kDateShown) : QString());
    lunarCheck->setChecked(r->lunar);
    memoEdit->setPlainText(r->notes);
    BuildFieldEditors(fieldsPanel, m_dm.schema().customColumns(), false);
    // Editors are rebuilt for the current columns first, then filled from the stored custom
    // values.
    fillFieldEditors(fieldsPanel, r->custom);
    pages->setCurrentIndex(0);
    return true;
}

void Tfrm_modifyMP::refreshFields()
{
    BuildFieldEditors(fieldsPanel, m_dm.schema().customColumns(), false);
    if (!m_newMode)
        fillFieldEditors(fieldsPanel, m_records.ReadCustomValues(m_editId));
}

std::optional<QDate> Tfrm_modifyMP::typedBirthday() const
{
    // Surrounding spaces are ignored, and an empty or all-space text means no birthday.
    const QString t = birthdayEdit->text().trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // Formats are tried in order, and the first valid date wins. "1980-2-5", "1980/2/5" and
    // "19800205" all give 5 February 1980.
    for (const QString &f :
         {QStringLiteral("yyyy-M-d"), QStringLiteral("yyyy/M/d"), QStringLiteral("yyyyMMdd")}) {
        const QDate d = QDate::fromString(t, f);
        if (d.isValid())
            return d;
    }
    // An invalid QDate, as opposed to nullopt, marks text that was typed but could not be read.
    return QDate();
}

bool Tfrm_modifyMP::checkBirthday()
{
    const auto d = typedBirthday();
    // An empty field or a readable date passes. A readable date is rewritten in yyyy-MM-dd form,
    // e.g. "1980/2/5" becomes "1980-02-05".
    if (!d || d->isValid()) {
        if (d)
            birthdayEdit->setText(d->toString(kDateShown));
        return true;
    }
    // The message box takes the focus and would report the field's leaving a second time.
    if (!m_checkingBirthday) {
        m_checkingBirthday = true;
        m_dm.prompter().information(badBirthdayText());
        m_checkingBirthday = false;
        // The field may sit on a hidden tab when save() calls this, so the first tab is shown
        // before focusing it.
        pages->setCurrentIndex(0);
        birthdayEdit->setFocus();
    }
    return false;
}

ContactRecord Tfrm_modifyMP::record() const
{
    ContactRecord r;
    r.id = m_editId;
    r.number = mobileEdit->text();
    r.name = clientNameEdit->text();
    r.notes = memoEdit->toPlainText();
    r.folderName = folderBox->currentText();
    r.birthday = typedBirthday();
    r.lunar = lunarCheck->isChecked();
    // A date left at kNoDate leaves joined unset, whatever the time edit holds.
    if (createDateEdit->date() != kNoDate)
        r.joined = QDateTime(createDateEdit->date(), createTimeEdit->time());
    if (validDateEdit->date() != kNoDate)
        r.expires = QDateTime(validDateEdit->date(), validTimeEdit->time());
    // Custom values are read against the current schema columns, the same list the editors were
    // built from.
    r.custom = readFieldEditors(fieldsPanel, m_dm.schema().customColumns());
    return r;
}

void Tfrm_modifyMP::save()
{
    // An unreadable birthday stops the save before anything reaches storage.
    if (!checkBirthday())
        return;
    ContactRecord r = record();
    // In new mode m_editId is 0.
    const auto result = m_records.SaveContact(r, m_newMode, m_editId);
    // A number that passed the check shows in its stored form, also when the save was refused later.
    mobileEdit->setText(r.number);
    switch (result) {
    // Only the number and name are cleared. The folder, times, birthday, notes and custom fields
    // stay for the next entry, and the dialog remains in its current mode.
    case ContactRecords::SaveResult::SavedContinue:
        mobileEdit->clear();
        clientNameEdit->clear();
        pages->setCurrentIndex(0);
        mobileEdit->setFocus();
        break;
    case ContactRecords::SaveResult::SavedClose:
        accept();
        break;
    case ContactRecords::SaveResult::Refused:
    case ContactRecords::SaveResult::Failed:
        break;
    }
}
