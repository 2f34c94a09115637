#pragma once
#include <QString>
#include <QStringList>

class TDataM;

// The numbers that asked to receive nothing more (the table 退订表). Every send path leaves them
// out; a received stop text puts its sender here. Main thread only.
class StopList {
public:
    explicit StopList(TDataM &dm);

    // A received text that asks to stop: trimmed, it is "TD", "T", "退订" or "0000", in either
    // letter case and in half- or full-width letters and digits.
    static bool isStopText(const QString &text);

    // True when the number was added now; false when it was on the list already or is empty.
    bool add(const QString &number);
    // True when the number was on the list.
    bool remove(const QString &number);
    bool contains(const QString &number);
    // In number order.
    QStringList numbers();
    int count();

private:
    TDataM &m_dm;
};
