#pragma once

// People's passwords as the server stores them.
//
// New hashes are Argon2id (libsodium's "$argon2id$v=19$m=…,t=…,p=1$salt$hash"
// string) at PasswordCost's default: 7 MiB of memory, 5 passes, one lane.
// That is one of the equivalent minimum Argon2id settings of the OWASP
// password storage guidance (19 MiB/2 passes, 12 MiB/3, 9 MiB/4, 7 MiB/5),
// the one that costs least CPU here: about 9.5 ms of CPU per verification
// on the 2-core machine the server is measured on (19 MiB/2 takes 16.5 ms),
// so that a storm of 10,000 log-ons needs under a minute of both cores.
// NOLVAR_PASSWORD_COST (see main.cpp) sets another cost.
//
// Hashes from before ("pbkdf2-sha256$rounds$salt$key") are still verified;
// needsUpgrade() tells the caller to store a new hash after a good log-on.
//
// Every function here is thread-safe and slow on purpose: call them on a
// worker (PasswordWorkers), never on the server's event thread.

#include <QString>

#include <cstddef>

namespace nolserver {

struct PasswordCost
{
    unsigned long long passes = 5;
    std::size_t memoryKiB = 7 * 1024;

    // The smallest cost Argon2id allows: for tests and fuzzing only.
    static PasswordCost cheapest() { return {1, 8}; }
    bool operator==(const PasswordCost&) const = default;
};

namespace passwords {

QString hash(const QString& password, const PasswordCost& cost = PasswordCost());
bool verify(const QString& password, const QString& stored);
// True when `stored` is not an Argon2id hash of this cost (older format or
// another cost): a good log-on then stores hash(password, cost).
bool needsUpgrade(const QString& stored, const PasswordCost& cost);

// The older format, kept to verify what earlier databases hold (and for
// tests that need such a hash).
QString pbkdf2Hash(const QString& password, int rounds);

} // namespace passwords

} // namespace nolserver
