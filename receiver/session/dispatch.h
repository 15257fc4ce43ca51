#pragma once

// The handling of the messages the server sends: each kind goes to the part of
// the control that acts on it (the log-on, the registration, the broadcasts,
// the server list, the message box, the control's events).

#include "components/receiverprotocol/messages.h"

#include <QString>

namespace listerra {

class Connection;
class SessionHost;

class Dispatcher
{
public:
    Dispatcher(SessionHost& host, Connection& connection) : m_host(host), m_connection(connection)
    {
    }

    // Reads one line (without its line end) once and handles its message; a
    // line without a single field is no message. Lines reach it one at a time
    // through Connection::handleLine.
    void DoTheDataIn(const QString& text);
    // Handles one message.
    void dispatch(const receiverprotocol::ServerMessage& message);

private:
    void on(const receiverprotocol::Other&) {}
    void on(const receiverprotocol::LogOnReply& m);
    void on(const receiverprotocol::RegReply& m);
    void on(const receiverprotocol::ServerList& m);
    void on(const receiverprotocol::PortsAvail& m);
    void on(const receiverprotocol::GoOffline& m);
    void on(const receiverprotocol::MsgBox& m);
    void on(const receiverprotocol::Redirect& m);
    void on(const receiverprotocol::SysEmail& m);
    void on(const receiverprotocol::BuddyMsg& m);
    void on(const receiverprotocol::Broadcast& m);

    SessionHost& m_host;
    Connection& m_connection;
};

} // namespace listerra
