#pragma once

// The group tool's trust in the group server's certificate.
//
// A server whose certificate no authority of this computer vouches for (the
// self-signed one nolvar-server makes at its first start) is trusted on first
// use: the administrator is asked once, in a window that shows the
// certificate's SHA-256 fingerprint and how to compare it with the server's
// (`nolvar-server fingerprint --db <database>`). A trusted fingerprint is kept
// in the settings store: application "CfgTool", section "Settings", key
// "ServerFingerprint", as "AB:CD:…" (64 hex digits in pairs). Scripts may
// write it there, or pass `corralix --fingerprint <sha256>`; a server that
// later shows another certificate is refused until the new one is trusted
// this way on purpose.

#include "components/groupservice/nolgroupcom.h"

#include <QString>

namespace platform {
class SettingsStore;
}

namespace grouptool {

class Prompter;
struct Prompt;

class ServerCertificateTrust : public groupservice::CertificateTrust
{
public:
    static const QString kKey; // "ServerFingerprint"

    ServerCertificateTrust(platform::SettingsStore& settings, Prompter& prompter);

    QString trustedFingerprint() const override;
    bool trustFirstUse(const groupservice::ServerCertificate& certificate) override;
    // Keeps the fingerprint (typed or pasted in any usual form); false when
    // it is not a SHA-256 fingerprint or can't be stored.
    bool trust(const QString& fingerprint);

    // The question asked on first use.
    static Prompt firstUsePrompt(const groupservice::ServerCertificate& certificate);

private:
    platform::SettingsStore& m_settings;
    Prompter& m_prompter;
};

} // namespace grouptool
