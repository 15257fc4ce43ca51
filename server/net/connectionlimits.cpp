/*
 * Counts a listener's connections in all and per address key. admit() takes a slot and marks it
 * waiting, loggedOn() clears the waiting mark, and release() gives the slot back. A caller must
 * pass release() the same key it passed admit(), and the log-on state it last reported.
 */
#include "server/net/connectionlimits.h"

namespace nolserver {

QString ConnectionLimits::addressKey(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return address.toString();
    Q_IPV6ADDR bytes = address.toIPv6Address();
    // Zeroing the low eight bytes keys the whole /64: 2001:db8:1:2:aa::1 becomes
    // "2001:db8:1:2::/64".
    for (int i = 8; i < 16; ++i)
        bytes[i] = 0;
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

ConnectionLimits::Verdict ConnectionLimits::admit(const QString& key)
{
    if (m_total >= m_config.maxConnections)
        return Verdict::Full;
    // operator[] inserts an empty Count for a new key; the refusal path below removes it again, so
    // refused addresses leave no entries behind.
    Count& c = m_perAddress[key];
    if (c.all >= m_config.maxPerAddress || c.waiting >= m_config.maxWaitingPerAddress) {
        const Verdict v =
            c.all >= m_config.maxPerAddress ? Verdict::AddressFull : Verdict::AddressWaitingFull;
        if (c.all == 0)
            m_perAddress.remove(key);
        return v;
    }
    ++c.all;
    ++c.waiting;
    ++m_total;
    return Verdict::Accept;
}

void ConnectionLimits::loggedOn(const QString& key)
{
    const auto it = m_perAddress.find(key);
    // The guard keeps waiting from going negative if loggedOn() is called twice.
    if (it != m_perAddress.end() && it->waiting > 0)
        --it->waiting;
}

void ConnectionLimits::release(const QString& key, bool wasLoggedOn)
{
    const auto it = m_perAddress.find(key);
    // An unknown key changes nothing, so m_total is not lowered for a connection that was never
    // admitted.
    if (it == m_perAddress.end())
        return;
    --m_total;
    --it->all;
    // A logged-on connection already left the waiting count in loggedOn().
    if (!wasLoggedOn && it->waiting > 0)
        --it->waiting;
    if (it->all <= 0)
        m_perAddress.erase(it);
}

QString ConnectionLimits::reason(Verdict verdict, const ConnectionLimitsConfig& config)
{
    switch (verdict) {
    case Verdict::Accept:
        return QString();
    case Verdict::Full:
        return QStringLiteral("%1 connections already").arg(config.maxConnections);
    case Verdict::AddressFull:
        return QStringLiteral("%1 connections from this address already").arg(config.maxPerAddress);
    case Verdict::AddressWaitingFull:
        return QStringLiteral("%1 connections from this address not logged on yet")
            .arg(config.maxWaitingPerAddress);
    }
    return QString();
}

} // namespace nolserver
