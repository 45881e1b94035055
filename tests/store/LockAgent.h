// LockAgent: a forked child process that opens a database itself and carries
// out lock requests the test sends it over a pipe, one at a time, answering
// each over a second pipe. Tests between processes script two or more agents
// and synchronise on the answers alone: no sleeps. The child never returns
// into the test framework; it ends when told to or when its pipe closes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace qdbtest {

enum class AgentOp : int32_t {
    Open,  // a: multi-user, b: exclusive
    Close,
    Attach,           // a: multi-user -> session number
    AttachMany,       // a: multi-user, b: count -> sessions attached before a failure
    Detach,           // a: session
    LockTable,        // a: session, b: type, c: tries -> 0/1
    UnlockTable,      // a: session, b: type -> 0/1
    LockRecord,       // a: session, b: page, c: slot -> 0/1 (one try)
    UnlockRecord,     // a: session, b: page, c: slot -> 0/1
    TypeByteLocked,   // a: slot, b: type -> 0/1, as this process sees the locks file
    LockFlags,        // a: session, b: type -> 0 none, else 1 | 2 written | 4 covered
    SingleUserClaim,  // -> 1 when this process holds the single-user claim
    Exit,
};

struct AgentReply {
    int32_t Value = 0;
    int32_t Error = 0;  // native error code of an EQDBException, -1 any other failure
};

class LockAgent {
public:
    // Forks the child. path: the database; locksStart: start page of the
    // table locks file the lock operations work on.
    LockAgent(const std::string& path, int32_t locksStart);
    ~LockAgent();
    LockAgent(const LockAgent&) = delete;
    LockAgent& operator=(const LockAgent&) = delete;

    // Sends a request and waits for its answer (a test failure and Error -2
    // when the child is gone or silent for a minute).
    AgentReply Call(AgentOp op, int32_t a = 0, int32_t b = 0, int32_t c = 0);
    // Call, expecting no error; the value.
    int32_t Value(AgentOp op, int32_t a = 0, int32_t b = 0, int32_t c = 0);

private:
    pid_t m_pid = -1;
    int m_toChild = -1;
    int m_fromChild = -1;
};

}  // namespace qdbtest
