#pragma once

// The upload of a people list as the group service takes part in it: the
// one-time FTP credential the logged-on administrator asks for (UPLOADKEY),
// and the server's word on what became of the list (the UPLOADED event).

#include <QMetaType>
#include <QString>

namespace groupservice {

struct UploadCredential
{
    QString user;
    QString password;
    int validSeconds = 0; // the FTP log-on must come within this time
    // SHA-256 of the certificate the group service showed on the connection
    // that got the credential ("AB:CD:…"; empty without TLS): the FTP pickup
    // shows the same one, and the upload trusts only it.
    QString certificateFingerprint;
};

struct UploadCredentialResult
{
    enum class Status
    {
        Granted,    // credential holds the one-time log-on
        NotOffered, // an older server that hands out no credentials: it takes
                    // the fixed account of older group tools, if any
        Failed,     // error says why (not logged on, no FTP pickup, no answer...)
    };
    Status status = Status::Failed;
    UploadCredential credential;
    QString error;
};

// What the server did with an uploaded list.
struct UploadResult
{
    enum class Outcome
    {
        Created,  // the group is new
        Extended, // the people joined an existing group
        Refused,  // the list could not be applied: text says why
        Deferred, // the database was busy: the server applies it at its next start
    };
    Outcome outcome = Outcome::Refused;
    QString group;
    int added = 0;   // people who joined the group
    int already = 0; // people who were in it already
    QString text;
};

} // namespace groupservice

Q_DECLARE_METATYPE(groupservice::UploadCredentialResult)
Q_DECLARE_METATYPE(groupservice::UploadResult)
