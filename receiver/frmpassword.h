#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace listerra {

class RegistrationHost;

// The password prompt, shown after the server refused the password. Enter in
// the password box acts as the Log-On button.
class frmPassword : public QDialog
{
    Q_OBJECT
public:
    explicit frmPassword(RegistrationHost& host, QWidget* parent = nullptr);
    ~frmPassword() override;

    static constexpr int kWidthTwips = 4815;
    static constexpr int kHeightTwips = 3330;

    QLineEdit* txtPassword() const { return m_txtPassword; }
    QPushButton* btnLogOn() const { return m_btnLogOn; }

signals:
    // The form unloaded (closed or destroyed); emitted once.
    void unloaded();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnLogOn_Click();
    void unload();

    RegistrationHost& m_host;
    bool m_unloaded = false;
    QLabel* m_picLogo = nullptr;
    QLabel* m_picTest = nullptr;
    QLabel* m_Label4_5 = nullptr;
    QLabel* m_Label4_0 = nullptr;
    QLineEdit* m_txtPassword = nullptr;
    QPushButton* m_btnLogOn = nullptr;
};

} // namespace listerra
