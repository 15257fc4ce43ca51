/*
 * Checks the add-person input and passes it to the main window. checkAddPerson returns the first
 * refusal as an exclamation prompt, testing first name, last name, email, and then whether that
 * email is already in the group. addPerson shows a refusal with tell, which waits; addPersonThen
 * uses inform and reports false through done. Input that passes goes to the main window's add
 * call.
 */
#include "addperson.h"

#include "mainwindowlink.h"

namespace grouptool {

namespace {

Prompt exclamation(const QString& text, const QString& title)
{
    // The refusal has only an OK button.
    return Prompt{{text}, title, Prompt::Icon::Exclamation, Prompt::Buttons::Ok};
}

} // namespace

std::optional<Prompt> checkAddPerson(
    const AddPersonInput& input,
    const std::function<bool(const QString& group, const QString& email)>& isEmailInGroup)
{
    if (input.firstName.isEmpty())
        return exclamation(QStringLiteral("First Name Please"), QStringLiteral("First Name"));
    if (input.lastName.isEmpty())
        return exclamation(QStringLiteral("Last Name Please"), QStringLiteral("Last Name"));
    if (input.email.isEmpty())
        return exclamation(QStringLiteral("Email Address Please"), QStringLiteral("Email Address"));
    if (isEmailInGroup(input.group, input.email))
        return exclamation(input.email + QStringLiteral(" is already in ") + input.group,
                           QStringLiteral("No Duplicate Emails"));
    return std::nullopt;
}

bool addPerson(const AddPersonInput& input, MainWindowLink& mainWindow, Prompter& prompter)
{
    const auto refusal = checkAddPerson(input, [&](const QString& group, const QString& email) {
        return mainWindow.IsEmailInGroup(group, email);
    });
    if (refusal) {
        // tell waits for OK before false is returned.
        prompter.tell(*refusal);
        return false;
    }
    return mainWindow.AddThisPersonToGroup(input.group, input.firstName, input.lastName,
                                           input.email, input.canBroadcast, input.broadcastToAll);
}

void addPersonThen(const AddPersonInput& input, MainWindowLink& mainWindow, Prompter& prompter,
                   std::function<void(bool added)> done)
{
    const auto refusal = checkAddPerson(input, [&](const QString& group, const QString& email) {
        return mainWindow.IsEmailInGroup(group, email);
    });
    if (refusal) {
        prompter.inform(*refusal);
        // done may be empty, so it is checked before it is called.
        if (done)
            done(false);
        return;
    }
    // done is handed on, so the main window's add reports the outcome through it.
    mainWindow.addThisPersonToGroupThen(input.group, input.firstName, input.lastName, input.email,
                                        input.canBroadcast, input.broadcastToAll, std::move(done));
}

} // namespace grouptool
