#pragma once

#include <QPointer>
#include <QWidget>

namespace listerra {

// The host's window as the tray click and the pending queue see it: the
// control's top-level window.
class HostWindow
{
public:
    virtual ~HostWindow() = default;

    // False when there is no host window to ask (the queue then treats the
    // window as shown, and the click does nothing to it).
    virtual bool exists() const = 0;
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual void hide() = 0;
    // Shows the window maximised and brings it to the front.
    virtual void showMaximized() = 0;
};

// The top-level window of a widget (the control), looked up at every call so
// that a control moved to another window follows it.
class WidgetHostWindow : public HostWindow
{
public:
    explicit WidgetHostWindow(QWidget* control) : m_control(control) {}

    bool exists() const override { return m_control && m_control->window(); }
    bool isVisible() const override { return exists() && m_control->window()->isVisible(); }
    bool isMinimized() const override { return exists() && m_control->window()->isMinimized(); }
    void hide() override
    {
        if (exists())
            m_control->window()->hide();
    }
    void showMaximized() override
    {
        if (!exists())
            return;
        QWidget* w = m_control->window();
        w->showMaximized();
        w->raise();
        w->activateWindow();
    }

private:
    QPointer<QWidget> m_control;
};

// A host window held in memory (tests).
class FakeHostWindow : public HostWindow
{
public:
    bool exists() const override { return present; }
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    void hide() override { visible = false; }
    void showMaximized() override
    {
        visible = true;
        minimized = false;
        maximized = true;
        ++showMaximizedCalls;
    }

    bool present = true;
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    int showMaximizedCalls = 0;
};

} // namespace listerra
