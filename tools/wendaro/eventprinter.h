#pragma once

// EventPrinter: writes every emission of chosen signals of an object as one
// JSON object a line, {"event":"<signal name>","args":[...]}, the arguments in
// order: texts as strings, flags as true/false, numbers and enumeration values
// as numbers. The signals are found through the object's meta-object at run
// time, so signals added later are covered without a change here.

#include <QByteArray>
#include <QJsonValue>
#include <QMetaMethod>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <vector>

namespace wendaro {

class EventPrinter : public QObject
{
public:
    // Receives each line, without its line end.
    using Sink = std::function<void(const QByteArray& line)>;

    explicit EventPrinter(Sink sink, QObject* parent = nullptr);

    // Connects to the signals of source named in names (signals of every
    // class of the object, overloads included), or, when names is empty, to
    // every signal declared by the object's own class. Returns the number of
    // signals connected.
    int attach(QObject* source, const QStringList& names = {});

    // The names listed in the class info "Events" of a meta-object (comma
    // separated), in their order; empty when there is no such class info.
    static QStringList declaredEvents(const QMetaObject& metaObject);

    // One line for an event with its arguments.
    static QByteArray formatEvent(const QByteArray& name, const QVariantList& args);

    // The JSON form of one argument: enumerations by their number, flags as
    // booleans, numbers as numbers, lists and maps element by element, other
    // values as their text; null for a value without a text form.
    static QJsonValue toJson(const QVariant& value);

    // Signals arrive here: the printer has one dynamic slot per connected
    // signal, numbered after the slots of QObject.
    int qt_metacall(QMetaObject::Call call, int id, void** args) override;

private:
    bool connectSignal(QObject* source, const QMetaMethod& signal);
    void print(const QMetaMethod& signal, void** args) const;

    Sink m_sink;
    std::vector<QMetaMethod> m_signals;
};

} // namespace wendaro
