#pragma once

#include "receiverdialog.h"

#include <QMessageBox>

#include <functional>

class QLabel;
class QPushButton;

namespace listerra {

class RegistrationHost;

// The preferences window. Its one function: "Click Here" asks whether to
// register as a new user; on Yes the user is marked unregistered and the host
// is asked to shut down, so that the next start registers again.
class frmPreferences : public ReceiverDialog
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 4800;
    static constexpr int kHeightTwips = 2400;

    // Asks the question without blocking and calls answer with the button
    // pressed, later or at once (tests answer it). answer does nothing once
    // the window is gone.
    using AnswerFn = std::function<void(QMessageBox::StandardButton)>;
    using QuestionFn = std::function<void(QWidget* parent, AnswerFn answer)>;

    explicit frmPreferences(RegistrationHost& host, QWidget* parent = nullptr);
    ~frmPreferences() override;

    // The question box: title "Change Identity and Re-Register ?", Yes and No
    // with No as default, the question icon. The caller owns it (the default
    // question makes it a child of the window, opens it window-modal and
    // lets it delete itself when closed: no nested event loop).
    static QMessageBox* makeNewUserQuestion(QWidget* parent);
    // Replaces the question (the default shows makeNewUserQuestion modally).
    void setQuestion(QuestionFn fn) { m_question = std::move(fn); }

    QLabel* lblNewUser() const { return m_lblNewUser; }
    QLabel* Label2() const { return m_Label2; }
    QPushButton* Command1() const { return m_Command1; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void lblNewUser_Click();
    void onAnswer(QMessageBox::StandardButton answer);

    RegistrationHost& m_host;
    QuestionFn m_question;
    bool m_asking = false;
    QLabel* m_bullet = nullptr;
    QLabel* m_Label1 = nullptr;
    QLabel* m_lblNewUser = nullptr;
    QLabel* m_Label2 = nullptr;
    QPushButton* m_Command1 = nullptr;
};

} // namespace listerra
