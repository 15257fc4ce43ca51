#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QPushButton;

namespace platform {
class Clock;
class Timer;
} // namespace platform

namespace grouptool {

// "Message from Server": the group tool's one non-blocking window for texts
// the server sends (and the history window's notices). The owner keeps one of
// it: a text that comes while it is open replaces the text in the same window.
// The window deletes itself when it is closed. The text is shown as plain text.
class frmMsgBox : public QDialog
{
    Q_OBJECT
public:
    // The clock drives the one-time step that makes the window stay on top.
    explicit frmMsgBox(platform::Clock& clock, QWidget* parent = nullptr);
    ~frmMsgBox() override;

    void setMessage(const QString& text);
    QString message() const;
    // Shows the window centred on the screen, without waiting for the user.
    void showCentred();

    QLabel* Image1() const { return m_image; }
    QLabel* lblCaption() const { return m_caption; }
    QPushButton* Command1() const { return m_ok; }
    platform::Timer* tmrOnTop() const { return m_onTop.get(); }

private:
    void tmrOnTop_Timer();

    QLabel* m_image = nullptr;
    QLabel* m_caption = nullptr;
    QPushButton* m_ok = nullptr;
    std::unique_ptr<platform::Timer> m_onTop;
};

} // namespace grouptool
