#pragma once

#include <QString>

namespace listerra {

// The arguments of the control's RegisterMe, in its order. RegisterMe
// overwrites MyNickName with the nickname it computes.
struct RegisterMeArgs
{
    QString MyEmailAddress, MyFirstName, MyLastName, MyNickName, MyPassword;
    QString MyWirelessEmailAddress, MyCity, MyState, MyCountry, MyZIP, MyAge;
    int MyGender = 0; // 0 M, 1 f
    QString MyTelephone, MyHomePage, MyComments;
};

// The registration form, the password prompt and the preferences window, and
// the handling of the server's "REG" reply. The control owns one: its own
// RegistrationController (forms/registrationcontroller.h), unless the host
// hands in another through ListerraParts. The registration reaches the control
// back through RegistrationHost (session/registration.h), never through the
// control's header. NullRegistrationUi shows nothing (hosts and tests that
// want no forms).
class RegistrationUi
{
public:
    virtual ~RegistrationUi() = default;

    // Loads and shows the registration form, not modally.
    virtual void ShowRegisterForm() = 0;
    // Loads and shows the password prompt (after a wrong password), not modally.
    virtual void ShowPasswordPrompt() = 0;
    // Whether the registration form is open (RegisterFormOpen).
    virtual bool IsRegisterFormOpen() const = 0;
    // The administrator's address arrived ("SYSEMAIL"); called only while the
    // form is open.
    virtual void SetSysOpAddress(const QString& address) = 0;
    // The server's reply to a registration ("REG"), with its fields 2 and 3.
    virtual void RegistrationOutcome(const QString& field2, const QString& field3) = 0;
    // Loads and shows the preferences window, not modally.
    virtual void ShowPreferencesWindow() {}
    // The control's RegisterMe: checks the input, stores the identity and
    // sends "REGNEW". Always false: the outcome arrives as events.
    virtual bool RegisterMe(RegisterMeArgs& args)
    {
        (void)args;
        return false;
    }
};

class NullRegistrationUi : public RegistrationUi
{
public:
    void ShowRegisterForm() override {}
    void ShowPasswordPrompt() override {}
    bool IsRegisterFormOpen() const override { return false; }
    void SetSysOpAddress(const QString&) override {}
    void RegistrationOutcome(const QString&, const QString&) override {}
};

} // namespace listerra
