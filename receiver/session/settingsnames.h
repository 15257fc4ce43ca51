#pragma once

#include <QString>

namespace listerra::settingsnames {

// Where the receiver keeps its per-user settings.
inline const QString kApp = QStringLiteral("TarvoPVT");
inline const QString kSettings = QStringLiteral("Settings");
inline const QString kBCasts = QStringLiteral("BCasts");

// Keys of section "Settings".
inline const QString kEmailAddress = QStringLiteral("Email Address");
inline const QString kFirstName = QStringLiteral("FirstName");
inline const QString kNickName = QStringLiteral("NickName");
inline const QString kLastName = QStringLiteral("LastName");
inline const QString kPassword = QStringLiteral("SUPswd"); // through the secret store only
inline const QString kRegistered = QStringLiteral("Registered");
inline const QString kServerList = QStringLiteral("GLOBAL_NOLVARTCP");
inline const QString kHostAddress = QStringLiteral("HostAddress");
inline const QString kMyIPAddress = QStringLiteral("MyIPAddress");
inline const QString kAppPath = QStringLiteral("AppPath");
inline const QString kInstallDate = QStringLiteral("Install Date");
inline const QString kBCastFilterLevel = QStringLiteral("BCastFilterLevel");
// With UseTLS: the SHA-256 fingerprint of the certificate first seen from a
// server, under this prefix followed by the server's host ("TLS Fingerprint
// nol.example.org").
inline const QString kTlsFingerprintPrefix = QStringLiteral("TLS Fingerprint ");

// Keys of section "BCasts" (and "BCAST_" + n for record n).
inline const QString kBCastLastID = QStringLiteral("BCastLastID");
inline const QString kBCastCount = QStringLiteral("BCastCount");
inline const QString kBCastRecordPrefix = QStringLiteral("BCAST_");

} // namespace listerra::settingsnames
