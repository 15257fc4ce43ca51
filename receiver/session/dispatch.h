#pragma once

#include <QString>

namespace listerra {

class Connection;
class SessionHost;

// The handling of the lines the server sends: each message name goes to the
// part of the control that acts on it (the log-on, the registration, the
// broadcast seam, the server list, the message box, the control's events).
class Dispatcher
{
public:
    Dispatcher(SessionHost& host, Connection& connection) : m_host(host), m_connection(connection)
    {
    }

    // Handles one line (without its line end). Lines reach it one at a time
    // through Connection::handleLine.
    void DoTheDataIn(const QString& text);

private:
    SessionHost& m_host;
    Connection& m_connection;
};

} // namespace listerra
