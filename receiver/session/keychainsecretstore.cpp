#include "keychainsecretstore.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace listerra {

namespace {

const QString kSection = QStringLiteral("Settings");

struct JobResult
{
    bool finished = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString errorText;
    QString text;
};

// Runs a keychain job and waits for it in a nested event loop, at most
// timeoutMs. The job deletes itself when it finishes, also after a timeout.
std::shared_ptr<JobResult> runJob(QKeychain::Job* job, int timeoutMs)
{
    auto result = std::make_shared<JobResult>();
    QEventLoop loop;
    QPointer<QEventLoop> loopRef(&loop);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [result, loopRef](QKeychain::Job* j) {
        result->finished = true;
        result->error = j->error();
        result->errorText = j->errorString();
        if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j))
            result->text = read->textData();
        if (loopRef)
            loopRef->quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!result->finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!result->finished) {
        result->error = QKeychain::OtherError;
        result->errorText = QStringLiteral("The keyring did not answer in time.");
    }
    return result;
}

// Whether the keyring itself answered (an entry or the news that there is none).
bool keyringAnswered(const JobResult& r)
{
    return r.finished && (r.error == QKeychain::NoError || r.error == QKeychain::EntryNotFound);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(platform::SettingsStore& fallback, int timeoutMs)
    : m_fallback(fallback), m_timeoutMs(timeoutMs)
{
}

QString KeychainSecretStore::readSecret(const QString& app, const QString& key)
{
    m_lastError.clear();
    auto* job = new QKeychain::ReadPasswordJob(app);
    job->setKey(key);
    const auto result = runJob(job, m_timeoutMs);
    m_lastUsedKeyring = keyringAnswered(*result);

    const QString plain = m_fallback.read(app, kSection, key);
    if (!m_lastUsedKeyring)
        return plain; // no keyring: the private settings file holds it

    if (result->error == QKeychain::NoError) {
        if (!plain.isEmpty())
            m_fallback.remove(app, kSection, key); // left from a run without a keyring
        return result->text;
    }

    // The keyring works but holds nothing: move a value kept while it was
    // away into it.
    if (!plain.isEmpty()) {
        auto* write = new QKeychain::WritePasswordJob(app);
        write->setKey(key);
        write->setTextData(plain);
        const auto written = runJob(write, m_timeoutMs);
        if (written->finished && written->error == QKeychain::NoError)
            m_fallback.remove(app, kSection, key);
    }
    return plain;
}

bool KeychainSecretStore::writeSecret(const QString& app, const QString& key, const QString& value)
{
    m_lastError.clear();
    std::shared_ptr<JobResult> result;
    if (value.isEmpty()) {
        auto* job = new QKeychain::DeletePasswordJob(app);
        job->setKey(key);
        result = runJob(job, m_timeoutMs);
    } else {
        auto* job = new QKeychain::WritePasswordJob(app);
        job->setKey(key);
        job->setTextData(value);
        result = runJob(job, m_timeoutMs);
    }
    m_lastUsedKeyring = keyringAnswered(*result);

    if (m_lastUsedKeyring) {
        // The keyring holds it now: no copy stays in the settings file.
        if (!m_fallback.read(app, kSection, key).isEmpty() &&
            !m_fallback.remove(app, kSection, key)) {
            m_lastError = m_fallback.lastError();
            return false;
        }
        return true;
    }

    const bool ok = value.isEmpty() ? m_fallback.remove(app, kSection, key)
                                    : m_fallback.write(app, kSection, key, value);
    if (!ok)
        m_lastError = m_fallback.lastError();
    return ok;
}

} // namespace listerra
