#pragma once

// The receivers' listener's settings (ReceiverServer) and those of each
// connection on it (ReceiverSession).

#include "server/net/connectionlimits.h"
#include "server/security/passwordhash.h"

namespace nolserver {

struct ReceiverSessionConfig
{
    int maxLineBytes = 8192;            // a longer line closes the connection
    int maxLinesPerSecond = 20;         // beyond this the connection is closed
    int idleTimeoutMs = 20 * 60 * 1000; // once logged on
    int logOnTimeoutMs = 15 * 1000;     // before
    // Bytes kept while a log-on answer is held back; beyond this the
    // connection is closed.
    int maxHeldBytes = 64 * 1024;
};

struct ReceiverServerConfig
{
    ConnectionLimitsConfig limits;
    ReceiverSessionConfig session;
    PasswordCost passwordCost;
    int passwordThreads = -1; // -1: one per core; 0: inline (tests on virtual time)
    // Refused log-ons make the next answers to that address or account wait
    // (the base delay, doubled per refusal, up to the cap); the answers for
    // one address or account go out one such delay apart. A log-on whose
    // answer would wait longer than the last value closes its connection
    // unanswered (and unverified).
    int failedLogOnBaseDelayMs = 500;
    int failedLogOnMaxDelayMs = 16000;
    // False: REGNEW never makes anyone registered; a listed person gets in
    // with a temporary password from the administrator (the server's
    // setting "registration", see Server).
    bool registrationOpen = false;
    int maxLogOnQueueMs = 60000;
    // After a failed accept() (out of file descriptors), accepting pauses
    // this long.
    int acceptPauseMs = 500;
    // A TLS connection that has not finished its handshake by then is
    // dropped (on the server's clock).
    int tlsHandshakeTimeoutMs = 10000;
    // The event loops that carry the connections' bytes (and TLS); -1: one
    // per core.
    int ioThreads = -1;
    // A receiver with more than this waiting to be written to it (it reads
    // too slowly, or not at all) is disconnected.
    qint64 maxUnsentBytes = 4 * 1024 * 1024;
};

} // namespace nolserver
