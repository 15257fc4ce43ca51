#pragma once

#include "receiver/session/registration.h"

#include "receiverdialog.h"

#include <QPixmap>

#include <memory>

class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace platform {
class Timer;
}

namespace listerra {

// Pictures of the receiver's forms, drawn at run time.
QPixmap FormBannerPixmap(int widthPx, int heightPx); // logo banner
QPixmap SendArrowPixmap(int frame);                  // animation frames 1 and 2
QPixmap OutcomePixmap(bool success);                 // success tick, refusal cross

// Places a child widget by a rectangle in twips.
void PlaceTwips(QWidget* w, int left, int top, int width, int height);
// The dark blue strip along a form's left edge.
QLabel* MakeNavyStrip(QWidget* parent);

// The registration form. Its height (in twips) tells its state: 6,285 input,
// 7,000 sending, 8,070 failed send (or input refused), 6,360 input again after
// a refusal was acknowledged. The success and refusal panels are moved into
// view (left 360, top 0) and out of it.
class frmRegister : public ReceiverDialog, public RegisterFormView
{
    Q_OBJECT
public:
    static constexpr int kWidthTwips = 4815;
    static constexpr int kLoadHeight = 6285;
    static constexpr int kSendingHeight = 7000;
    static constexpr int kFailedHeight = 8070;
    static constexpr int kRetryHeight = 6360;
    static constexpr int kPanelLeft = 360;
    static constexpr int kSuccessOutLeft = 5000;
    static constexpr int kFailedOutLeft = 10000;
    static constexpr int kArrowStart = 60;
    static constexpr int kArrowStep = 200;
    static constexpr int kArrowEnd = 4240;
    static constexpr int kDogInterval = 250;

    // Loads the form: fills it from the control and the stored server list
    // and becomes the registration's form view until it unloads.
    frmRegister(RegistrationHost& host, Registration& registration, QWidget* parent = nullptr);
    ~frmRegister() override;

    int heightTwips() const { return m_heightTwips; }
    int frameSuccessLeftTwips() const { return m_successLeft; }
    int frameFailedLeftTwips() const { return m_failedLeft; }
    int sendArrowLeftTwips() const { return m_arrowLeft; }
    // The picture SendArrow shows: 0 none, 1 that of Dog1, 2 that of Dog2.
    int sendArrowFrame() const { return m_arrowFrame; }
    platform::Timer* dogTimer() const { return m_DogTimer.get(); }

    QLineEdit* EmailBox() const { return m_EmailBox; }
    QLineEdit* ConfirmEmailBox() const { return m_ConfirmEmailBox; }
    QLineEdit* txtPassword() const { return m_txtPassword; }
    QLineEdit* FirstNameBox() const { return m_FirstNameBox; }
    QLineEdit* LastNameBox() const { return m_LastNameBox; }
    QLineEdit* txtServerIP() const { return m_txtServerIP; }
    QPushButton* btnRegister() const { return m_btnRegister; }
    QLabel* SendCaption() const { return m_SendCaption; }
    QLabel* SendArrow() const { return m_SendArrow; }
    QPlainTextEdit* txtOutcome() const { return m_txtOutcome; }
    QLabel* lblAdminEmail() const { return m_lblAdminEmail; }
    QPushButton* btnOK() const { return m_btnOK; }
    QPushButton* Command1() const { return m_Command1; }

    // RegisterFormView
    void showSendError(const QString& reason) override;
    void showRegistered() override;
    void showRefused(const QString& outcomeText, const QString& adminEmail) override;
    void showAdminEmail(const QString& address) override;

protected:
    void unloading() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void setHeightTwips(int twips);
    void moveSuccessFrame(int left);
    void moveFailedFrame(int left);
    void setArrowLeft(int left);
    void setArrowFrame(int frame);
    void stopSending();
    bool waitForOk();

    void txtServerIP_Change(const QString& text);
    void btnRegister_Click();
    void DogTimer_Timer();
    void btnOK_Click();
    void Command1_Click();
    void lblAdminEmail_Click();

    RegistrationHost& m_host;
    Registration& m_registration;

    int m_heightTwips = 0;
    int m_successLeft = kSuccessOutLeft;
    int m_failedLeft = kFailedOutLeft;
    int m_arrowLeft = kArrowStart;
    int m_arrowFrame = 0;

    QLabel* m_picTest = nullptr;
    QLabel* m_picLogo = nullptr;
    QLabel* m_Label4[7] = {};
    QLineEdit* m_EmailBox = nullptr;
    QLineEdit* m_ConfirmEmailBox = nullptr;
    QLineEdit* m_txtPassword = nullptr;
    QLineEdit* m_FirstNameBox = nullptr;
    QLineEdit* m_LastNameBox = nullptr;
    QLineEdit* m_txtServerIP = nullptr;
    QPushButton* m_btnRegister = nullptr;
    QFrame* m_SendFrame = nullptr;
    QLabel* m_SendCaption = nullptr;
    QLabel* m_SendArrow = nullptr;
    QLabel* m_Dog1 = nullptr;
    QLabel* m_Dog2 = nullptr;
    QFrame* m_frameSuccess = nullptr;
    QLabel* m_Label2 = nullptr;
    QPushButton* m_btnOK = nullptr;
    QFrame* m_frameFailed = nullptr;
    QLabel* m_Label1 = nullptr;
    QPlainTextEdit* m_txtOutcome = nullptr;
    QLabel* m_lblAdminEmail = nullptr;
    QPushButton* m_Command1 = nullptr;
    std::unique_ptr<platform::Timer> m_DogTimer;
};

} // namespace listerra
