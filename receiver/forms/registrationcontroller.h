#pragma once

#include "receiver/registrationui.h"
#include "receiver/session/registration.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace listerra {

class frmPassword;
class frmPreferences;
class frmRegister;

// The control's registration: RegisterMe, the "REG" reply, and the
// registration form, password prompt and preferences window, which it opens
// and owns. The control creates one for itself (its host is the control);
// tests give it a fake host.
class RegistrationController : public RegistrationUi
{
public:
    // The forms get formParent as parent; when formParent goes away, no form
    // is opened any more.
    explicit RegistrationController(RegistrationHost& host, QWidget* formParent = nullptr);
    ~RegistrationController() override;

    RegistrationController(const RegistrationController&) = delete;
    RegistrationController& operator=(const RegistrationController&) = delete;

    // RegistrationUi
    void ShowRegisterForm() override;
    void ShowPasswordPrompt() override;
    bool IsRegisterFormOpen() const override;
    void SetSysOpAddress(const QString& address) override;
    void RegistrationOutcome(const QString& field2, const QString& field3) override;
    void ShowPreferencesWindow() override;
    bool RegisterMe(RegisterMeArgs& args) override;

    Registration& registration() { return m_registration; }
    RegistrationHost& host() { return m_host; }

    // The open forms, or nullptr.
    frmRegister* registerForm() const;
    frmPassword* passwordForm() const;
    frmPreferences* preferencesWindow() const;

private:
    RegistrationHost& m_host;
    QPointer<QWidget> m_formParent;
    bool m_hasParent = false;
    Registration m_registration;
    QPointer<frmRegister> m_register;
    QPointer<frmPassword> m_password;
    QPointer<frmPreferences> m_preferences;
};

} // namespace listerra
