/*
 * Opens the registration form, password prompt and preferences window on demand, at most one of
 * each, and passes the control's registration calls to the owned Registration. Each form deletes
 * itself when closed, and its unloaded signal clears the controller's QPointer so that the next
 * Show call builds a new form.
 */
#include "registrationcontroller.h"

#include "frmpassword.h"
#include "frmpreferences.h"
#include "frmregister.h"

namespace listerra {

namespace {

// Raising and activating bring an already open form to the front instead of leaving it behind
// other windows.
template <class Form>
void showLoaded(Form* form)
{
    form->show();
    form->raise();
    form->activateWindow();
}

} // namespace

// m_hasParent keeps the fact that a parent was given, so a later null m_formParent (the QPointer
// clears when that widget is destroyed) is told apart from having no parent at all.
RegistrationController::RegistrationController(RegistrationHost& host, QWidget* formParent)
    : m_host(host), m_formParent(formParent), m_hasParent(formParent != nullptr),
      m_registration(m_host)
{
}

RegistrationController::~RegistrationController()
{
    // The forms call back into this object: they go first.
    delete m_register.data();
    // A form that already closed and deleted itself reads as null here, and deleting nullptr does
    // nothing.
    delete m_password.data();
    delete m_preferences.data();
}

void RegistrationController::ShowRegisterForm()
{
    if (!m_register) {
        // A form whose parent went away is not created: the control is gone.
        if (m_hasParent && !m_formParent)
            return;
        m_register = new frmRegister(m_host, m_registration, m_formParent.data());
        // Closing schedules deletion of the form, so it is not reused.
        m_register->setAttribute(Qt::WA_DeleteOnClose);
        // The pointer is cleared at unload, not at the later deletion, so a Show call in between
        // opens a new form.
        QObject::connect(m_register.data(), &frmRegister::unloaded,
                         [this] { m_register = nullptr; });
    }
    showLoaded(m_register.data());
}

void RegistrationController::ShowPasswordPrompt()
{
    if (!m_password) {
        if (m_hasParent && !m_formParent)
            return;
        m_password = new frmPassword(m_host, m_formParent.data());
        m_password->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(m_password.data(), &frmPassword::unloaded,
                         [this] { m_password = nullptr; });
    }
    showLoaded(m_password.data());
}

void RegistrationController::ShowPreferencesWindow()
{
    if (!m_preferences) {
        if (m_hasParent && !m_formParent)
            return;
        m_preferences = new frmPreferences(m_host, m_formParent.data());
        m_preferences->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(m_preferences.data(), &frmPreferences::unloaded,
                         [this] { m_preferences = nullptr; });
    }
    showLoaded(m_preferences.data());
}

bool RegistrationController::IsRegisterFormOpen() const
{
    // frmRegister is the registration's form view from loading until it unloads, so this tracks
    // the register form alone.
    return m_registration.formView() != nullptr;
}

void RegistrationController::SetSysOpAddress(const QString& address)
{
    m_registration.SetSysOpAddress(address);
}

void RegistrationController::RegistrationOutcome(const QString& field2, const QString& field3)
{
    m_registration.RegistrationOutcome(field2, field3);
}

bool RegistrationController::RegisterMe(RegisterMeArgs& args)
{
    // Only the optional details go into RegisterExtras; the e-mail address, names, nickname and
    // password are passed as separate arguments.
    RegisterExtras extras;
    extras.wirelessEmailAddress = args.MyWirelessEmailAddress;
    extras.city = args.MyCity;
    extras.state = args.MyState;
    extras.country = args.MyCountry;
    extras.zip = args.MyZIP;
    extras.age = args.MyAge;
    extras.gender = args.MyGender;
    extras.telephone = args.MyTelephone;
    extras.homePage = args.MyHomePage;
    extras.comments = args.MyComments;
    return m_registration.RegisterMe(args.MyEmailAddress, args.MyFirstName, args.MyLastName,
                                     args.MyNickName, args.MyPassword, extras);
}

frmRegister* RegistrationController::registerForm() const
{
    return m_register.data();
}

frmPassword* RegistrationController::passwordForm() const
{
    return m_password.data();
}

frmPreferences* RegistrationController::preferencesWindow() const
{
    return m_preferences.data();
}

} // namespace listerra
