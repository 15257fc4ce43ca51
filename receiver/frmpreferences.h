#pragma once

#include <QDialog>
#include <QMessageBox>

#include <functional>

class QLabel;
class QPushButton;

namespace listerra {

class RegistrationHost;

// The preferences window. Its one function: "Click Here" asks whether to
// register as a new user; on Yes the user is marked unregistered and the host
// is asked to shut down, so that the next start registers again.
class frmPreferences : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 4800;
    static constexpr int kHeightTwips = 2400;

    // Asks the question and returns the button pressed (tests answer it).
    using QuestionFn = std::function<QMessageBox::StandardButton(QWidget* parent)>;

    explicit frmPreferences(RegistrationHost& host, QWidget* parent = nullptr);
    ~frmPreferences() override;

    // The question box: title "Change Identity and Re-Register ?", Yes and No
    // with No as default, the question icon. The caller owns it.
    static QMessageBox* makeNewUserQuestion(QWidget* parent);
    // Replaces the question (the default shows makeNewUserQuestion modally).
    void setQuestion(QuestionFn fn) { m_question = std::move(fn); }

    QLabel* lblNewUser() const { return m_lblNewUser; }
    QLabel* Label2() const { return m_Label2; }
    QPushButton* Command1() const { return m_Command1; }

signals:
    // The window unloaded (closed or destroyed); emitted once.
    void unloaded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void lblNewUser_Click();
    void unload();

    RegistrationHost& m_host;
    QuestionFn m_question;
    bool m_unloaded = false;
    QLabel* m_bullet = nullptr;
    QLabel* m_Label1 = nullptr;
    QLabel* m_lblNewUser = nullptr;
    QLabel* m_Label2 = nullptr;
    QPushButton* m_Command1 = nullptr;
};

} // namespace listerra
