#pragma once
#include <QDate>
#include <ostream>

// Failure messages show dates as dates.
inline void PrintTo(const QDate &d, std::ostream *os)
{
    *os << (d.isValid() ? d.toString(Qt::ISODate).toStdString() : std::string("(invalid)"));
}
