#include "grouptool/common/messageboxes.h"

#include <QMessageBox>

namespace grouptool {

void QtMessageBoxes::show(const QStringList& lines, const QString& title, Icon icon)
{
    auto* box =
        new QMessageBox(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
                        title, lines.join(QLatin1Char('\n')), QMessageBox::Ok);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace grouptool
