/*
 * Keeps control properties as a name-to-value map that leaves out values equal to their defaults,
 * and loads or saves that map as a JSON object in a file. MemoryPropertyBag records each written
 * name in first-write order and drops the entry when the value matches its default.
 * FilePropertyBag replaces all held values from the file on load and writes them all on save.
 */
#include "propertybag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace listerra {

namespace {

// Same type: plain equality. Otherwise a copy is converted to the default's type, so a file's
// 1024.0 read back against an int default of 1024 counts as equal and is left out.
bool sameValue(const QVariant& a, const QVariant& b)
{
    if (a.typeId() == b.typeId())
        return a == b;
    // A bag read back from a file may hold a number as a double or a flag as
    // a number: compare by the default's type.
    QVariant converted = a;
    // A value that cannot take the default's type never equals it, so it is stored.
    if (!converted.convert(b.metaType()))
        return false;
    return converted == b;
}

} // namespace

QVariant MemoryPropertyBag::read(const QString& name, const QVariant& defaultValue) const
{
    const auto it = m_values.constFind(name);
    if (it == m_values.constEnd())
        return defaultValue;
    return it.value();
}

void MemoryPropertyBag::write(const QString& name, const QVariant& value,
                              const QVariant& defaultValue)
{
    // Rewriting a name keeps its first position in the order.
    if (!m_writeOrder.contains(name))
        m_writeOrder.append(name);
    // Writing the default removes an earlier stored value, so reads return the default again.
    if (sameValue(value, defaultValue))
        m_values.remove(name);
    else
        m_values.insert(name, value);
}

FilePropertyBag::FilePropertyBag(QString path) : m_path(std::move(path)) {}

bool FilePropertyBag::load()
{
    m_lastError.clear();
    QFile file(m_path);
    // A missing file is not an error: the bag becomes empty and reads give defaults.
    if (!file.exists()) {
        setValues({});
        return true;
    }
    // On every failure the bag is emptied before returning false.
    if (!file.open(QIODevice::ReadOnly)) {
        m_lastError = file.errorString();
        setValues({});
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        m_lastError = error.errorString();
        setValues({});
        return false;
    }
    setValues(doc.object().toVariantMap());
    return true;
}

bool FilePropertyBag::save() const
{
    m_lastError.clear();
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath())) {
        m_lastError = QStringLiteral("Cannot create the folder %1").arg(info.absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and replaces m_path only on commit, so a failed save
    // leaves the old file as it was.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly)) {
        m_lastError = file.errorString();
        return false;
    }
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject::fromVariantMap(values())).toJson());
    if (!file.commit()) {
        m_lastError = file.errorString();
        return false;
    }
    return true;
}

} // namespace listerra
