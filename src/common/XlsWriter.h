#pragma once
#include "common/TableWriter.h"
#include <QByteArray>
#include <memory>

// Excel 97-2003 workbooks: BIFF8 records in an OLE2 compound file. Cells are text: short ones as
// LABEL records written as they come, longer ones (past the 255 characters a LABEL holds) through
// the shared-string table. The sheets are spooled to a temporary file, then the workbook's global
// part and the compound file's tables are written around them.
std::unique_ptr<TableWriter> createXlsWriter(const QString &path);
