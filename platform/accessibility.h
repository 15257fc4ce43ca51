#pragma once

// Telling assistive technology (screen readers, over AT-SPI) what happened:
// an alert appeared, a status text changed. Every such event goes through
// notifyAccessibility, which hands it to Qt's accessibility and to a listener
// if one is set. Qt passes events on only while a screen reader is listening
// (never on the offscreen platform of the tests), so tests listen here.

#include <functional>

class QAccessibleEvent;
class QLabel;
class QObject;
class QString;
class QWidget;

namespace platform {

void notifyAccessibility(QAccessibleEvent* event);

// An event that says `object`'s text (its accessible name or value) is now
// `text`: a status line, a count, a progress figure.
void announceValueChange(QObject* object, const QString& text);

// A status text (logging state, a count, a progress figure) shows `text`;
// a change is announced (announceValueChange).
void showStatus(QLabel* label, const QString& text);

// Makes `window` an alert to assistive technology (role AlertMessage): a
// screen reader reads its name and description as soon as it is announced.
// Call it before anything reads the window's accessibility (in its
// constructor).
void makeAlertWindow(QWidget* window);

// Makes a window built on a plain QWidget a window to assistive technology
// (role Window, a "frame"), not a pane of no kind. Call it in the
// constructor, as makeAlertWindow.
void makeAccessibleWindow(QWidget* window);
// The same for a window that asks something and closes (role Dialog).
void makeAccessibleDialog(QWidget* window);

// Announces an alert window that appeared or shows something new (the
// Alert event).
void announceAlert(QWidget* window);

// Called with every event before Qt sees it; an empty function stops
// listening. For tests.
using AccessibilityListener = std::function<void(QAccessibleEvent*)>;
void setAccessibilityListener(AccessibilityListener listener);

} // namespace platform
