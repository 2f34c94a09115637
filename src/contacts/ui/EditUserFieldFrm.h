#pragma once
#include <QDialog>

class ContactFields;
class QComboBox;
class QLineEdit;
class QPushButton;
class QStandardItemModel;
class QTableView;

// The user-defined contact fields: a list of them, and a name and a kind to add or remove one.
// All changes go through ContactFields.
class TEditUserFieldForm : public QDialog {
    Q_OBJECT
public:
    explicit TEditUserFieldForm(ContactFields &fields, QWidget *parent = nullptr);

    // Shows the dialog modally until it is closed.
    static void Execute(ContactFields &fields, QWidget *parent = nullptr);

    QLineEdit *nameEdit = nullptr;   // Edit1
    QComboBox *kindBox = nullptr;    // ComboBox1
    QTableView *fieldGrid = nullptr; // the grid of 自定义名片列
    QPushButton *addButton = nullptr;
    QPushButton *removeButton = nullptr;
    QPushButton *closeButton = nullptr;

private:
    void reloadGrid();
    void showRow(int row);
    void addField();
    void removeField();

    ContactFields &m_fields;
    QStandardItemModel *m_model = nullptr;
};
