/*
 * Turns the signals of any QObject into one JSON line each, handed to a sink. attach connects the
 * chosen signals to slot indices beyond QObject's own methods on this object. qt_metacall maps
 * such an index back to its signal and calls print, which boxes the arguments in QVariants.
 * formatEvent and toJson then write {"event":name,"args":[...]}. m_signals is indexed by slot
 * number, so its order must match the order of connection.
 */
#include "eventprinter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaClassInfo>
#include <QMetaType>

#include <limits>

namespace wendaro {

namespace {

// The compact JSON text of one value.
QByteArray jsonText(const QJsonValue& value)
{
    // QJsonDocument holds only arrays and objects: wrap, then unwrap.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // This strips the brackets: [5] becomes 5, and ["a"] becomes "a" with its quotes.
    return text.mid(1, text.size() - 2);
}

bool isSignedInteger(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return true;
    default:
        return false;
    }
}

bool isUnsignedInteger(int typeId)
{
    switch (typeId) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

} // namespace

EventPrinter::EventPrinter(Sink sink, QObject* parent) : QObject(parent), m_sink(std::move(sink)) {}

int EventPrinter::attach(QObject* source, const QStringList& names)
{
    if (!source)
        return 0;
    const QMetaObject* meta = source->metaObject();
    // With no names given, only signals declared by the object's own class are taken, starting at
    // methodOffset. With names given, the whole class chain is searched, QObject's own signals
    // included.
    const int first = names.isEmpty() ? meta->methodOffset() : 0;
    int connected = 0;
    for (int i = first; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Signal)
            continue;
        // A signal with default arguments has clones without them; the full
        // signal is enough.
        if (method.attributes() & QMetaMethod::Cloned)
            continue;
        if (!names.isEmpty() && !names.contains(QString::fromLatin1(method.name())))
            continue;
        if (connectSignal(source, method))
            ++connected;
    }
    return connected;
}

bool EventPrinter::connectSignal(QObject* source, const QMetaMethod& signal)
{
    // The first signal attached gets the first index after QObject's methods, and each later one
    // gets the next. This is what qt_metacall undoes.
    const int slot = QObject::staticMetaObject.methodCount() + int(m_signals.size());
    if (!QMetaObject::connect(source, signal.methodIndex(), this, slot, Qt::DirectConnection))
        return false;
    m_signals.push_back(signal);
    return true;
}

int EventPrinter::qt_metacall(QMetaObject::Call call, int id, void** args)
{
    // The base class handles its own method indices and returns the rest renumbered from zero; a
    // negative result means it handled the call.
    id = QObject::qt_metacall(call, id, args);
    if (id < 0)
        return id;
    if (call == QMetaObject::InvokeMetaMethod) {
        if (id < int(m_signals.size()))
            print(m_signals[std::size_t(id)], args);
        // Indices beyond the attached signals are passed on, reduced by their count.
        id -= int(m_signals.size());
    }
    return id;
}

void EventPrinter::print(const QMetaMethod& signal, void** args) const
{
    QVariantList values;
    values.reserve(signal.parameterCount());
    for (int i = 0; i < signal.parameterCount(); ++i)
        values.append(QVariant(signal.parameterMetaType(i), args[i + 1]));
    if (m_sink)
        m_sink(formatEvent(signal.name(), values));
}

QStringList EventPrinter::declaredEvents(const QMetaObject& metaObject)
{
    const int index = metaObject.indexOfClassInfo("Events");
    if (index < 0)
        return {};
    QStringList names;
    const QString list = QString::fromUtf8(metaObject.classInfo(index).value());
    // Entries are comma-separated, and blank ones are dropped: "a, b,,c " gives a, b and c.
    for (const QString& name : list.split(u',', Qt::SkipEmptyParts)) {
        const QString trimmed = name.trimmed();
        if (!trimmed.isEmpty())
            names.append(trimmed);
    }
    return names;
}

QByteArray EventPrinter::formatEvent(const QByteArray& name, const QVariantList& args)
{
    QJsonArray array;
    for (const QVariant& arg : args)
        array.append(toJson(arg));
    return "{\"event\":" + jsonText(QString::fromUtf8(name)) +
           ",\"args\":" + QJsonDocument(array).toJson(QJsonDocument::Compact) + '}';
}

QJsonValue EventPrinter::toJson(const QVariant& value)
{
    if (!value.isValid())
        return QJsonValue::Null;
    const QMetaType type = value.metaType();
    const int id = type.id();

    // Enumerations are written as their integer value whenever they convert, before any other
    // check.
    if (type.flags() & QMetaType::IsEnumeration) {
        bool ok = false;
        const qlonglong number = value.toLongLong(&ok);
        if (ok)
            return QJsonValue(qint64(number));
    }
    if (id == QMetaType::Bool)
        return value.toBool();
    if (isSignedInteger(id))
        return QJsonValue(qint64(value.toLongLong()));
    if (isUnsignedInteger(id)) {
        const qulonglong number = value.toULongLong();
        // Unsigned values above the qint64 maximum become doubles and may lose precision.
        if (number <= qulonglong(std::numeric_limits<qint64>::max()))
            return QJsonValue(qint64(number));
        return QJsonValue(double(number));
    }
    if (id == QMetaType::Double || id == QMetaType::Float)
        return value.toDouble();
    if (id == QMetaType::QString)
        return value.toString();
    if (id == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    if (id == QMetaType::QChar)
        return QString(value.toChar());
    if (id == QMetaType::Char)
        return QString(QChar::fromLatin1(value.value<char>()));
    if (id == QMetaType::QStringList) {
        QJsonArray array;
        for (const QString& text : value.toStringList())
            array.append(text);
        return array;
    }
    if (id == QMetaType::QVariantList) {
        QJsonArray array;
        for (const QVariant& item : value.toList())
            array.append(toJson(item));
        return array;
    }
    if (id == QMetaType::QVariantMap) {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            object.insert(it.key(), toJson(it.value()));
        return object;
    }
    // Any other type that converts to a string is written as text; one that does not is written as
    // null.
    if (value.canConvert<QString>())
        return value.toString();
    return QJsonValue::Null;
}

} // namespace wendaro
