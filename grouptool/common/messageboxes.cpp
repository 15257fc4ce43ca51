/*
 * Opens a message box with one OK button, which shows the given lines one under another, and
 * returns without waiting. The box has no parent, is application-modal, and deletes itself when it
 * is closed.
 */
#include "grouptool/common/messageboxes.h"

#include "platform/screenscale.h"

#include <QMessageBox>
#include <QStyle>

namespace grouptool {

void QtMessageBoxes::show(const QStringList& lines, const QString& title, Icon icon)
{
    // Exclamation becomes a Warning box and any other icon becomes Information; joining with LF
    // puts each entry on its own line.
    auto* box =
        new QMessageBox(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::Information,
                        title, lines.join(QLatin1Char('\n')), QMessageBox::Ok);
    // Lines are shown literally, with no rich-text interpretation.
    box->setTextFormat(Qt::PlainText);
    // The style's own picture has 32 pixels only on many desktops: blurred
    // on a scaled display.
    const int side = box->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, box);
    // The icon is drawn at the style's own icon side, so it matches the box's layout.
    box->setIconPixmap(platform::messageIcon(icon == Icon::Exclamation
                                                 ? platform::MessageIcon::Warning
                                                 : platform::MessageIcon::Information,
                                             side, box->style()));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}

} // namespace grouptool
