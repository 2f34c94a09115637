#pragma once
#include "sending/ContentRules.h"
#include <QDialog>
#include <functional>

class QLabel;
class QPushButton;

// The send confirmation with the totals of this send.
class TPromptOnSendForm : public QDialog {
    Q_OBJECT
public:
    explicit TPromptOnSendForm(const SendTotals &totals, QWidget *parent = nullptr);

    // Computes the totals (hourglass cursor) and asks; true only for "确定(&S)".
    // Whatever computeTotals raises (a text that cannot be split) reaches the caller.
    static bool Execute(const std::function<SendTotals()> &computeTotals, QWidget *parent = nullptr);

    QLabel *wordsLabel = nullptr;
    QLabel *mobileNumbersLabel = nullptr;
    QLabel *otherNumbersLabel = nullptr;
    QLabel *messagesLabel = nullptr;
    QLabel *balanceLabel = nullptr;
    QLabel *chargeLabel = nullptr;
    QPushButton *okButton = nullptr;
    QPushButton *cancelButton = nullptr;
};
