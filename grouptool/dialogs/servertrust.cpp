/*
 * Keeps the group server's trusted certificate fingerprint in the settings store (application
 * "CfgTool", section "Settings", key kKey) and asks the administrator before trusting a new one.
 * Values pass through platform::normalizedFingerprint both when written and when read, so stored
 * and compared fingerprints share one form. trustFirstUse shows firstUsePrompt through the
 * prompter and stores the certificate's fingerprint only after a Yes. It stores it by way of
 * trust(), which refuses input that normalizes to nothing.
 */
#include "servertrust.h"

#include "grouptool/common/prompt.h"
#include "platform/settingsstore.h"
#include "platform/tlscertificates.h"

namespace grouptool {

namespace {
const QString kApp = QStringLiteral("CfgTool");
const QString kSection = QStringLiteral("Settings");
} // namespace

const QString ServerCertificateTrust::kKey = QStringLiteral("ServerFingerprint");

ServerCertificateTrust::ServerCertificateTrust(platform::SettingsStore& settings,
                                               Prompter& prompter)
    : m_settings(settings), m_prompter(prompter)
{
}

QString ServerCertificateTrust::trustedFingerprint() const
{
    // Normalized on read as well, so a value a script stored in another accepted form still
    // matches the form trust() writes.
    return platform::normalizedFingerprint(m_settings.read(kApp, kSection, kKey));
}

bool ServerCertificateTrust::trust(const QString& fingerprint)
{
    const QString normalized = platform::normalizedFingerprint(fingerprint);
    // Input that does not normalize writes nothing, so a fingerprint trusted earlier stays in
    // place.
    if (normalized.isEmpty())
        return false;
    return m_settings.write(kApp, kSection, kKey, normalized);
}

Prompt ServerCertificateTrust::firstUsePrompt(const groupservice::ServerCertificate& certificate)
{
    Prompt prompt;
    prompt.title = QStringLiteral("Trust This Server?");
    prompt.icon = Prompt::Icon::Question;
    prompt.buttons = Prompt::Buttons::YesNo;
    prompt.noByDefault = true; // trusting must be a choice
    prompt.lines = {
        QStringLiteral("The server at %1 port %2 identifies itself with a certificate that no "
                       "authority known to this computer vouches for. A server that made its own "
                       "certificate does this the first time the group tool meets it.")
            .arg(certificate.host)
            .arg(certificate.port),
        QString(),
        QStringLiteral("SHA-256 fingerprint of its certificate:"),
        certificate.fingerprint,
        QString(),
        QStringLiteral("Compare it with what \"nolvar-server fingerprint --db <database>\" prints "
                       "on the server (or the fingerprint in the server's log at its start)."),
        QStringLiteral("Trust this certificate from now on? Answer No if the fingerprints differ: "
                       "someone may be impersonating the server."),
    };
    return prompt;
}

bool ServerCertificateTrust::trustFirstUse(const groupservice::ServerCertificate& certificate)
{
    // When ask returns false the store is left untouched and the server stays untrusted.
    if (!m_prompter.ask(firstUsePrompt(certificate)))
        return false;
    // A Yes can still give false when the settings store fails to write.
    return trust(certificate.fingerprint);
}

} // namespace grouptool
