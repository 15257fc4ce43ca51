#pragma once

// How many connections a listener holds, in all and per address, so that a
// flood from one address cannot take the slots of everyone else.
//
// Two caps per address: on every connection, and on the connections that
// have not logged on yet (those cost nothing to open and hold). A
// connection counts as "waiting" from admit() until loggedOn() or
// release(). IPv6 addresses count by their /64 network, which one host
// usually has whole.

#include <QHash>
#include <QHostAddress>
#include <QString>

namespace nolserver {

struct ConnectionLimitsConfig
{
    int maxConnections = 20000;    // in all
    int maxPerAddress = 1000;      // from one address, logged on or not
    int maxWaitingPerAddress = 32; // from one address, not logged on yet
};

class ConnectionLimits
{
public:
    enum class Verdict
    {
        Accept,
        Full,
        AddressFull,
        AddressWaitingFull
    };

    explicit ConnectionLimits(const ConnectionLimitsConfig& config) : m_config(config) {}

    // The key connections of this address count under.
    static QString addressKey(const QHostAddress& address);

    // Counts the new connection when it may stay.
    Verdict admit(const QString& key);
    // The connection has logged on: it no longer counts as waiting.
    void loggedOn(const QString& key);
    // The connection is gone; `wasLoggedOn` as last told.
    void release(const QString& key, bool wasLoggedOn);

    int total() const { return m_total; }
    int fromAddress(const QString& key) const { return m_perAddress.value(key).all; }
    int waitingFrom(const QString& key) const { return m_perAddress.value(key).waiting; }
    const ConnectionLimitsConfig& config() const { return m_config; }
    void setMaxConnections(int max) { m_config.maxConnections = max; }

    // Says why a connection was refused, for the log.
    static QString reason(Verdict verdict, const ConnectionLimitsConfig& config);

private:
    struct Count
    {
        int all = 0;
        int waiting = 0;
    };
    ConnectionLimitsConfig m_config;
    int m_total = 0;
    QHash<QString, Count> m_perAddress;
};

} // namespace nolserver
