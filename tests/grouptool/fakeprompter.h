#pragma once

#include "grouptool/common/prompt.h"

#include <QList>

#include <functional>

// Answers the group tool's message boxes from a script and keeps what was
// shown. Questions are answered from `answers` in order (No when it runs out);
// onShow runs while the box would be open, as a user's action during the wait.
class FakePrompter : public grouptool::Prompter
{
public:
    bool ask(const grouptool::Prompt& prompt) override
    {
        shown.append(prompt);
        if (onShow)
            onShow(prompt);
        return answers.isEmpty() ? false : answers.takeFirst();
    }
    void tell(const grouptool::Prompt& prompt) override
    {
        shown.append(prompt);
        if (onShow)
            onShow(prompt);
    }

    QList<grouptool::Prompt> shown;
    QList<bool> answers;
    std::function<void(const grouptool::Prompt&)> onShow;
};
