#pragma once

#include <QDialog>

namespace listerra {

// Moves a window, frame included, to the centre of its screen (the primary
// screen when it has none yet).
void CenterOnScreen(QWidget* window);

// What the receiver's dialogs (registration form, password prompt,
// preferences window) share:
//  - unloaded() is emitted once, when the dialog closes or is destroyed;
//  - each time it is shown, the dialog is centred on its screen with its frame;
//  - Escape does not close it (the forms have no cancel button) unless the
//    dialog says so, and then it closes as the title bar's close button does
//    (the dialog unloads, rather than merely hiding as QDialog would).
// A dialog that has work to do when it unloads overrides unloading(), and
// calls unload() from its own destructor so that this runs while it is still
// whole.
class ReceiverDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ReceiverDialog(QWidget* parent = nullptr);
    ~ReceiverDialog() override;

    bool isUnloaded() const { return m_unloaded; }

signals:
    // The dialog unloaded (closed or destroyed); emitted once.
    void unloaded();

protected:
    void setEscapeCloses(bool on) { m_escapeCloses = on; }
    // Runs once, just before unloaded() is emitted.
    virtual void unloading() {}
    void unload();

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_unloaded = false;
    bool m_escapeCloses = false;
};

} // namespace listerra
