#include "keychainsecretstore.h"

#include "platform/clock.h"

#include <qt6keychain/keychain.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <memory>

namespace platform {

namespace {

const QString kSection = QStringLiteral("Settings");

// Whether a keyring service is on the session bus (running, or started on
// demand): Secret Service, or KWallet.
bool keyringServiceExists()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QStringList names = {
        QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd6"),
        QStringLiteral("org.kde.kwalletd5"), QStringLiteral("org.kde.kwalletd")};
    for (const QString& name : names)
        if (bus.interface()->isServiceRegistered(name).value())
            return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    if (activatable.isValid())
        for (const QString& name : names)
            if (activatable.value().contains(name))
                return true;
    return false;
}

bool answered(const KeychainSecretStore::Answer& a)
{
    return a.kind == KeychainSecretStore::Answer::Stored ||
           a.kind == KeychainSecretStore::Answer::NotFound;
}

} // namespace

KeychainSecretStore::KeychainSecretStore(SettingsStore& fallback, Clock& clock, int timeoutMs)
    : m_fallback(fallback), m_clock(clock), m_timeoutMs(timeoutMs)
{
}

KeychainSecretStore::Answer KeychainSecretStore::callKeyring(Operation op, const QString& app,
                                                             const QString& key,
                                                             const QString& value)
{
    QKeychain::Job* job = nullptr;
    switch (op) {
    case Operation::Read:
        job = new QKeychain::ReadPasswordJob(app);
        break;
    case Operation::Write: {
        auto* write = new QKeychain::WritePasswordJob(app);
        write->setTextData(value);
        job = write;
        break;
    }
    case Operation::Delete:
        job = new QKeychain::DeletePasswordJob(app);
        break;
    }
    job->setKey(key);
    job->setAutoDelete(true); // also when it finishes after the wait gave up
    job->setInsecureFallback(false);

    // Shared with the job's handler, which may run after this call returned.
    auto answer = std::make_shared<Answer>();
    auto finished = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [answer, finished](QKeychain::Job* j) {
        *finished = true;
        switch (j->error()) {
        case QKeychain::NoError:
            answer->kind = Answer::Stored;
            if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
                answer->text = read->textData();
            break;
        case QKeychain::EntryNotFound:
            answer->kind = Answer::NotFound;
            break;
        case QKeychain::NoBackendAvailable:
        case QKeychain::NotImplemented:
            answer->kind = Answer::NoService;
            answer->error = j->errorString();
            break;
        default:
            answer->kind = Answer::Failed;
            answer->error = j->errorString();
            break;
        }
    });
    job->start();
    if (!*finished)
        m_clock.waitFor(m_timeoutMs, [finished] { return *finished; });
    if (!*finished) {
        Answer late;
        late.kind = Answer::Failed;
        late.error = QStringLiteral("The keyring did not answer in time.");
        return late;
    }
    // A keyring library that cannot reach any service reports a plain error:
    // without a keyring service on the bus that is "no keyring", not a
    // keyring that failed.
    if (answer->kind == Answer::Failed && !keyringServiceExists())
        answer->kind = Answer::NoService;
    return *answer;
}

QString KeychainSecretStore::readSecret(const QString& app, const QString& key)
{
    m_lastError.clear();
    const Answer result = callKeyring(Operation::Read, app, key, {});
    m_lastUsedKeyring = answered(result);

    const QString plain = m_fallback.read(app, kSection, key);
    if (!m_lastUsedKeyring)
        return plain; // no keyring: the private settings file may hold it

    if (result.kind == Answer::Stored) {
        if (!plain.isEmpty())
            m_fallback.remove(app, kSection, key); // left from a run without a keyring
        return result.text;
    }

    // The keyring works but holds nothing: move a value kept while it was
    // away into it.
    if (!plain.isEmpty()) {
        const Answer written = callKeyring(Operation::Write, app, key, plain);
        if (written.kind == Answer::Stored)
            m_fallback.remove(app, kSection, key);
    }
    return plain;
}

bool KeychainSecretStore::writeSecret(const QString& app, const QString& key, const QString& value)
{
    m_lastError.clear();
    const Answer result =
        callKeyring(value.isEmpty() ? Operation::Delete : Operation::Write, app, key, value);
    m_lastUsedKeyring = answered(result);

    if (m_lastUsedKeyring) {
        // The keyring holds it now: no copy stays in the settings file.
        if (!m_fallback.read(app, kSection, key).isEmpty() &&
            !m_fallback.remove(app, kSection, key)) {
            m_lastError = m_fallback.lastError();
            return false;
        }
        return true;
    }

    if (result.kind == Answer::Failed) {
        // A keyring exists but did not take the secret: it is not written in
        // clear instead.
        m_lastError = QStringLiteral("The password could not be stored in the keyring (") +
                      result.error +
                      QStringLiteral("). Unlock the keyring and enter the password again.");
        return false;
    }

    const bool ok = value.isEmpty() ? m_fallback.remove(app, kSection, key)
                                    : m_fallback.write(app, kSection, key, value);
    if (!ok)
        m_lastError = m_fallback.lastError();
    return ok;
}

} // namespace platform
