#pragma once

#include "receiverdialog.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace listerra {

class RegistrationHost;

// The password prompt, shown after the server refused the password. Enter in
// the password box acts as the Log-On button.
class frmPassword : public ReceiverDialog
{
    Q_OBJECT
public:
    explicit frmPassword(RegistrationHost& host, QWidget* parent = nullptr);
    ~frmPassword() override;

    static constexpr int kWidthTwips = 4815;
    static constexpr int kHeightTwips = 3330;

    QLineEdit* txtPassword() const { return m_txtPassword; }
    QPushButton* btnLogOn() const { return m_btnLogOn; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnLogOn_Click();

    RegistrationHost& m_host;
    QLabel* m_picLogo = nullptr;
    QLabel* m_picTest = nullptr;
    QLabel* m_Label4_5 = nullptr;
    QLabel* m_Label4_0 = nullptr;
    QLineEdit* m_txtPassword = nullptr;
    QPushButton* m_btnLogOn = nullptr;
};

} // namespace listerra
