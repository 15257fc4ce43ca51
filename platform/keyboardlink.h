#pragma once

// A label that acts as a link (an e-mail address, "Click Here", a web
// address), made usable without a mouse and without sight:
//  - it takes the keyboard focus with Tab (and shows it with the highlight
//    colours, its place and size unchanged);
//  - Enter, Return or Space on it calls `activate`, the same call its click
//    makes (so the same guard applies);
//  - assistive technology sees a link (role Link) named by its text (by its
//    accessible name while it shows none), whose press action calls `activate`.
// The click itself stays with the label's owner.

#include <functional>

class QLabel;

namespace platform {

void makeKeyboardLink(QLabel* label, std::function<void()> activate);

// Whether a label was made a keyboard link.
bool isKeyboardLink(const QLabel* label);

} // namespace platform
