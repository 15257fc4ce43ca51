/*
 * Gives the receiver's dialogs their shared behaviour: a one-shot unload that runs unloading() and
 * then emits unloaded(), centring on each show, and Escape that closes only when the dialog
 * enabled it.
 */
#include "receiverdialog.h"

#include "platform/windowplace.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

namespace listerra {

void CenterOnScreen(QWidget* window)
{
    platform::centreOnScreen(window);
}

ReceiverDialog::ReceiverDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
}

ReceiverDialog::~ReceiverDialog()
{
    // Fallback for dialogs that did not unload earlier; from this base destructor, unloading()
    // runs only the base version.
    unload();
}

void ReceiverDialog::unload()
{
    // Guard so that a close followed by destruction unloads only once.
    if (m_unloaded)
        return;
    m_unloaded = true;
    unloading();
    emit unloaded();
}

void ReceiverDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    CenterOnScreen(this);
}

void ReceiverDialog::closeEvent(QCloseEvent* event)
{
    QDialog::closeEvent(event);
    // A close refused by an override leaves the dialog loaded.
    if (event->isAccepted())
        unload();
}

void ReceiverDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape is consumed even when it does not close, so QDialog never rejects on it.
        event->accept();
        if (m_escapeCloses)
            close();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace listerra
