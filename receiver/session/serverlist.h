#pragma once

#include "sessionstate.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace receiverprotocol {
struct PortsAvail;
struct ServerList;
} // namespace receiverprotocol

namespace listerra {

// The most entries a server list built from "TCPPORTSAVAIL" holds: rows above
// 200 are never loaded into the server table, so further entries could never
// be chosen.
inline constexpr int kMaxExpandedEntries = kServerRows - 1;

// Loads ServerCount and the server table from a server list: rows the list
// does not name keep what they held; an index outside 0..200 is skipped.
void LoadServerTable(SessionState& session, const receiverprotocol::ServerList& list);

// The entry ChooseServer takes: a uniform choice among 1..count, seeded by the
// second of the minute times the seconds since midnight of `now`. 1 when the
// count is 0.
int ChooseServerIndex(int count, const QDateTime& now);
// The seed used for `now`.
quint32 ServerChoiceSeed(const QDateTime& now);

// The server list line for a "TCPPORTSAVAIL" message: one entry per port of
// each host's range, numbered from 1, the count being the number of entries
// written. Ends in "|||" and LF.
QString ExpandPortsAvail(const receiverprotocol::PortsAvail& ports);

// The number in a field when the whole field is a number (spaces around it
// allowed, rounded to the nearest integer, ties to even); nothing otherwise.
std::optional<int> WholeNumber(const QString& text);

// The one-time server address file "NolIP.Nol" in folder (its name matched
// without regard to case). When there is one: its first value (text up to the
// first comma or line end, surrounding double quotes removed), and the file is
// deleted. Nothing when there is no such file or folder is empty.
std::optional<QString> TakeServerAddressFile(const QString& folder);

} // namespace listerra
