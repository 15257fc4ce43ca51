#pragma once

#include "grouptool/common/prompt.h"

#include <QString>

#include <functional>
#include <optional>

namespace grouptool {

class MainWindowLink;

// What the add-person dialog collects. The rights start as the dialog shows
// them: can broadcast "Y", broadcast to all "N".
struct AddPersonInput
{
    QString group;
    QString firstName;
    QString lastName;
    QString email;
    bool canBroadcast = true;
    bool broadcastToAll = false;
};

// The first check that fails, in order: first name, last name, e-mail address
// (each only when empty; texts are taken as typed), then an address the group
// already holds. Nothing when all pass.
std::optional<Prompt> checkAddPerson(
    const AddPersonInput& input,
    const std::function<bool(const QString& group, const QString& email)>& isEmailInGroup);

// "Add Person": the checks (the first failure is told and nothing is sent),
// then the main window's AddThisPersonToGroup. True when the person was added
// and the dialog should close; false leaves the dialog as it is.
bool addPerson(const AddPersonInput& input, MainWindowLink& mainWindow, Prompter& prompter);
// The same without waiting: a failed check is shown without waiting for its
// button, the person goes to the main window's addThisPersonToGroupThen, and
// `done` learns whether the person was added.
void addPersonThen(const AddPersonInput& input, MainWindowLink& mainWindow, Prompter& prompter,
                   std::function<void(bool added)> done);

} // namespace grouptool
