/*
 * A modal dialog that lists the user-defined contact fields in a read-only two-column grid and
 * lets the user add or remove one by name and kind. reloadGrid fills the grid from
 * ContactFields::fields() at construction and again whenever ContactFields emits fieldsChanged.
 * addField and removeField only call ContactFields, so the grid changes only through that signal.
 * Moving the current row copies that row's name and kind into the edit box and combo box. The kind
 * is kept on the name item under Qt::UserRole.
 */
#include "contacts/ui/EditUserFieldFrm.h"
#include "contacts/ContactFields.h"
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

// Builds the controls, wires the buttons and the fieldsChanged signal, then fills the grid once.
TEditUserFieldForm::TEditUserFieldForm(ContactFields &fields, QWidget *parent)
    : QDialog(parent), m_fields(fields)
{
    setWindowTitle(QStringLiteral("用户自定义信息属性"));
    setModal(true);

    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    nameEdit->setMaxLength(255);
    kindBox = new QComboBox(this);
    kindBox->setObjectName(QStringLiteral("kindBox"));
    // showRow and addField treat combo index 1 as LongText and index 0 as ShortText, so the order
    // of these choices matters.
    kindBox->addItems(ContactFields::kindChoices());
    kindBox->setCurrentIndex(0);

    // Column 0 holds the field name and carries the kind under Qt::UserRole; column 1 shows the
    // kind's readable name.
    m_model = new QStandardItemModel(0, 2, this);
    m_model->setHorizontalHeaderLabels({QStringLiteral("名称"), QStringLiteral("类型")});
    fieldGrid = new QTableView(this);
    fieldGrid->setObjectName(QStringLiteral("fieldGrid"));
    fieldGrid->setModel(m_model);
    fieldGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    fieldGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fieldGrid->setSelectionMode(QAbstractItemView::SingleSelection);
    fieldGrid->verticalHeader()->hide();
    fieldGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    fieldGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Fixed);
    // Fixed kind column, sized to fit the text "较长型" plus 24 pixels of padding.
    fieldGrid->setColumnWidth(1, fieldGrid->fontMetrics().horizontalAdvance(QStringLiteral("较长型")) + 24);
    // This also fires when reloadGrid moves the current row, so the edits show the first field
    // after each reload.
    connect(fieldGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &current) { showRow(current.row()); });

    addButton = new QPushButton(QStringLiteral("增加(&D)"), this);
    addButton->setObjectName(QStringLiteral("addButton"));
    removeButton = new QPushButton(QStringLiteral("删除(&D)"), this);
    removeButton->setObjectName(QStringLiteral("removeButton"));
    closeButton = new QPushButton(QStringLiteral("关闭(&C)"), this);
    closeButton->setObjectName(QStringLiteral("closeButton"));
    connect(addButton, &QPushButton::clicked, this, &TEditUserFieldForm::addField);
    connect(removeButton, &QPushButton::clicked, this, &TEditUserFieldForm::removeField);
    // Accepting returns no data, because each change has already gone to ContactFields.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_fields, &ContactFields::fieldsChanged, this, &TEditUserFieldForm::reloadGrid);

    auto *form = new QGridLayout;
    form->addWidget(new QLabel(QStringLiteral("属性名称:"), this), 0, 0, Qt::AlignRight);
    form->addWidget(nameEdit, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("属性类型:"), this), 1, 0, Qt::AlignRight);
    form->addWidget(kindBox, 1, 1);
    form->setColumnStretch(1, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(addButton);
    buttons->addWidget(removeButton);
    buttons->addWidget(closeButton);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(fieldGrid, 1);
    layout->addLayout(buttons);
    resize(460, 360);
    reloadGrid();
}

// The dialog lives on the stack; exec blocks until it is closed, and the dialog is destroyed on
// return.
void TEditUserFieldForm::Execute(ContactFields &fields, QWidget *parent)
{
    TEditUserFieldForm form(fields, parent);
    form.exec();
}

void TEditUserFieldForm::reloadGrid()
{
    // Clearing the rows leaves no current index, so showRow receives -1 and ignores it; the
    // current row is set again below.
    m_model->removeRows(0, m_model->rowCount());
    for (const auto &[name, kind] : m_fields.fields()) {
        auto *nameItem = new QStandardItem(name);
        nameItem->setData(kind, Qt::UserRole);
        m_model->appendRow({nameItem, new QStandardItem(ContactFields::kindName(kind))});
    }
    // With no fields there is nothing to remove.
    removeButton->setEnabled(m_model->rowCount() > 0);
    // As with a dataset, a list with rows always has a current one.
    if (m_model->rowCount() > 0)
        fieldGrid->setCurrentIndex(m_model->index(0, 0));
}

void TEditUserFieldForm::showRow(int row)
{
    // Ignores invalid rows, such as -1 while the model is being cleared.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QStandardItem *item = m_model->item(row, 0);
    nameEdit->setText(item->text());
    // Any kind other than LongText shows as combo index 0.
    kindBox->setCurrentIndex(item->data(Qt::UserRole).toInt() == ContactFields::LongText ? 1 : 0);
}

void TEditUserFieldForm::addField()
{
    // If ContactFields rejects the field, the typed text stays and focus returns to the name so
    // the user can correct it.
    const int kind = kindBox->currentIndex() == 1 ? ContactFields::LongText : ContactFields::ShortText;
    if (!m_fields.addField(nameEdit->text(), kind))
        nameEdit->setFocus();
}

void TEditUserFieldForm::removeField()
{
    // Removes by the name in column 0 of the current row; with no current row nothing happens.
    const int row = fieldGrid->currentIndex().row();
    if (row < 0 || row >= m_model->rowCount())
        return;
    m_fields.removeField(m_model->item(row, 0)->text());
}
