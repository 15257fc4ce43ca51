#pragma once

#include "listerraexport.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace listerra {

// Where a host keeps a control's properties between runs. The control reads
// each property with its default and writes each with its default; a value
// equal to its default is left out of the bag (and an entry it had is
// removed), so a bag holds only what differs from a new control.
class LISTERRA_EXPORT PropertyBag
{
public:
    virtual ~PropertyBag() = default;

    // The stored value, or defaultValue when the bag holds none.
    virtual QVariant read(const QString& name, const QVariant& defaultValue) const = 0;
    // Stores value, or removes the name when value equals defaultValue.
    virtual void write(const QString& name, const QVariant& value,
                       const QVariant& defaultValue) = 0;
};

// A bag in memory.
class LISTERRA_EXPORT MemoryPropertyBag : public PropertyBag
{
public:
    QVariant read(const QString& name, const QVariant& defaultValue) const override;
    void write(const QString& name, const QVariant& value, const QVariant& defaultValue) override;

    bool contains(const QString& name) const { return m_values.contains(name); }
    QVariantMap values() const { return m_values; }
    void setValues(const QVariantMap& values) { m_values = values; }
    // Names in the order they were first written (reads are not recorded).
    QStringList writeOrder() const { return m_writeOrder; }

private:
    QVariantMap m_values;
    QStringList m_writeOrder;
};

// A bag kept in a JSON file (one object of name → value), for hosts. load()
// reads the file (a missing or unreadable file gives an empty bag); save()
// writes it by atomic replace, readable by its owner only.
class LISTERRA_EXPORT FilePropertyBag : public MemoryPropertyBag
{
public:
    explicit FilePropertyBag(QString path);

    bool load();
    bool save() const;
    QString path() const { return m_path; }
    QString lastError() const { return m_lastError; }

private:
    QString m_path;
    mutable QString m_lastError;
};

} // namespace listerra
