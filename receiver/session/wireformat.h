#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QString>

#include <array>

namespace listerra {

// The receiver's line protocol with the server.
//
// A line is a run of fields, each terminated by "|"; fields are numbered from
// 1. Text after the last "|" of a line is not a field. Every line the receiver
// sends ends in "|||" and one LF: the last meaningful field, then two empty
// fields. Windows-1252 on the wire (see lineframer.h and platform/codec.h).
// The fields arrays are module-wide values (ReceiverModule).

// The most fields one split writes; field 1,001 and later are dropped.
constexpr int kMaxFields = 1000;

// A numbered array of text fields, indices 0 to kMaxFields; index 0 is never
// used. Reading outside the range gives an empty text, writing outside it is
// ignored.
class FieldArray
{
public:
    const QString& operator[](int i) const;
    // False (and nothing stored) when i is outside 0..kMaxFields.
    bool set(int i, const QString& v);
    // Every entry empty.
    void erase();

    // Stores a field copied from chars (used by the splitter); keeps the
    // entry's memory when it can, so splitting line after line does not
    // allocate. False when i is outside the range.
    bool assign(int i, QStringView chars);

private:
    std::array<QString, kMaxFields + 1> m_fields;
};

// The module-wide arrays (ReceiverModule::InFields and OutFields), one each for
// the whole process (shared by every control, used on the user-interface
// thread only). InFields holds the fields
// of the text split last: a split writes fields 1..k of its text and nothing
// else, so entries above k keep what earlier texts put there. OutFields is the
// array an outgoing line is built in.
FieldArray& InFields();
FieldArray& OutFields();

// Splits text at "|" into InFields 1..k (k = FieldCount()). Text after the last
// "|" is ignored; entries above k are left untouched. Any length can be split.
// Returns false when the text holds more than kMaxFields fields: the first
// kMaxFields are written and the rest dropped.
bool SplitFields(const QString& text);
// The same with Chr(127) as the terminator (the pending-message queue).
bool SplitQueueFields(const QString& text);
// The number of fields the last split wrote; 0 when its text held no
// terminator at all (such a line must not be dispatched: InFields still holds
// the previous line's fields).
int FieldCount();

// fields[1], then "|" + fields[i] for i = 2..count. Empty for count < 1.
QString JoinFields(int count, const FieldArray& fields);

// Every Chr(6) replaced by CR LF.
QString ExpandLineBreaks(const QString& text);
// Every CR and every LF replaced by one space (CR LF gives two spaces).
QString FlattenLineBreaks(const QString& text);

// The outgoing line of OutFields 1..n: JoinFields(n, OutFields()) + "|||" + LF.
QString BuildOutLine(int n);

// The three lines the receiver itself sends (each fills OutFields).
QString BuildLogOnLine(const QString& email, const QString& ipAddress, const QString& password);
QString BuildImHereLine(const QString& email);

struct RegNewRequest
{
    QString email, nickName, firstName, lastName, password, ipAddress, daemonPort, city, state,
        country, zip, age;
    int gender = 0; // 0 male, 1 female
    QString telephone, homePage, wirelessEmail, comments;
    QDate date; // the current date; field 25 is "MM/yyyy"
};
QString BuildRegNewLine(const RegNewRequest& r);

// The one-entry server list for a single address:
// "GLOBAL_NOLVARTCP|1|1|" + address + "|1961|||" + LF.
QString DefaultServerList(const QString& address);

// A number read by its leading number: spaces, tabs and line feeds are skipped
// wherever they are, then an optional sign, then decimal digits up to the first
// other character ("12abc" is 12, " - 3" is -3, "3.9" is 3). 0 when there are
// no digits; the value saturates at the int range.
int LeadingNumber(const QString& text);
// The same, 64 bits wide (broadcast IDs beyond the 32-bit range still compare
// correctly); saturates at its range.
qint64 LeadingNumber64(const QString& text);

} // namespace listerra
