// The agent's two halves: the parent's request/answer calls and the child's
// serving loop over its own database storage.
#include "store/LockAgent.h"

#include "store/QDBDatabaseStorage.h"
#include "store/QDBExcept.h"
#include "store/QDBTableLocksFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>

namespace qdbtest {

namespace {

using namespace qdb;

// Call waits this long for the child to become readable before it records a failure. The limit
// applies to each poll, so it bounds a silence, not the whole answer.
constexpr int kAnswerTimeoutMs = 60000;
// Passed as the delay argument of every table and record lock the child takes.
constexpr int kAgentLockDelayMs = 2;

// Loops over partial writes and retries when a signal interrupts. Any other error, or a write of
// zero bytes, gives false. With SIGPIPE ignored, a write to a pipe whose reader has gone fails
// here instead of killing the process.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads exactly size bytes; false at end of stream or, with a timeout, when
// nothing comes for that long.
bool ReadAll(int fd, void* data, size_t size, int timeoutMs) {
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        // A negative timeout skips the poll and blocks in read. The child passes -1, so it waits
        // for requests indefinitely.
        if (timeoutMs >= 0) {
            pollfd pfd{fd, POLLIN, 0};
            int r = ::poll(&pfd, 1, timeoutMs);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
        }
        ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // Zero bytes means the writing end was closed, for example by the parent's destructor or a
        // dead child.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The child's state and its answers to requests.
class AgentServer {
public:
    AgentServer(std::string path, int32_t locksStart) : m_path(std::move(path)), m_locksStart(locksStart) {}

    // Returns the request's value. A failing call throws out to ServeAndExit, which turns the
    // exception into the answer's error code.
    int32_t Handle(AgentOp op, int32_t a, int32_t b, int32_t c) {
        switch (op) {
            case AgentOp::Open: {
                TQDBPassword pw{"secret", 0};
                TQDBOpenOptions options;
                // a and b are the flags for multi-user and exclusive.
                options.MultiUser = a != 0;
                options.Exclusive = b != 0;
                m_storage.Open(m_path, pw, options);
                // Short retry rules: a refused lock is the expected answer here.
                m_storage.PageManager().SetLockRetry(5, 1);
                m_storage.LockManager().SetLockRetry(5, 1);
                // The locks file is built over the open page manager, so Close drops it before
                // closing the storage.
                m_locks = std::make_unique<TQDBTableLocksFile>(m_storage.PageManager());
                m_locks->Open(m_locksStart);
                return 0;
            }
            case AgentOp::Close:
                m_locks.reset();
                m_storage.Close();
                return 0;
            case AgentOp::Attach:
                return m_storage.AttachSession(a != 0);
            // Attaches up to b sessions and answers with how many succeeded. The error that
            // stopped it is kept for TakePendingError, so one answer carries both. For example, b
            // = 10 with the fourth attach failing answers 3 plus that error.
            case AgentOp::AttachMany: {
                int32_t n = 0;
                try {
                    for (; n < b; ++n) m_storage.AttachSession(a != 0);
                } catch (const EQDBException& e) {
                    m_pendingError = e.NativeError();
                }
                return n;
            }
            case AgentOp::Detach:
                m_storage.DetachSession(a);
                return 0;
            case AgentOp::LockTable:
                // b is the lock type; c goes through unchanged as the last argument.
                return m_storage.LockManager().LockTable(a, *m_locks, static_cast<TQDBLockType>(b), false,
                                                         kAgentLockDelayMs, c);
            case AgentOp::UnlockTable:
                return m_storage.LockManager().UnlockTable(a, *m_locks, static_cast<TQDBLockType>(b));
            case AgentOp::LockRecord:
                return m_storage.LockManager().LockRecord(a, *m_locks, Record(b, c), kAgentLockDelayMs, 1);
            case AgentOp::UnlockRecord:
                return m_storage.LockManager().UnlockRecord(a, *m_locks, Record(b, c));
            case AgentOp::TypeByteLocked:
                return m_locks->IsTypeByteLocked(static_cast<TQDBLockType>(b), a);
            case AgentOp::LockFlags: {
                auto e = m_storage.LockManager().FindLock(a, m_locksStart, static_cast<TQDBLockType>(b));
                // Packs the lock's state into bits: 1 for found, 2 for Written, 4 for Covered. A
                // written, uncovered lock answers 3; no lock answers 0.
                return e ? 1 | (e->Written ? 2 : 0) | (e->Covered ? 4 : 0) : 0;
            }
            case AgentOp::SingleUserClaim:
                return m_storage.HoldsSingleUserClaim();
            // ServeAndExit leaves its loop on Exit before calling Handle, so this case only
            // returns 0.
            case AgentOp::Exit:
                break;
        }
        return 0;
    }

    // An error met after part of a request succeeded (AttachMany).
    int32_t TakePendingError() { return std::exchange(m_pendingError, 0); }

private:
    // The slot is cut to 16 bits by the cast.
    static TQDBRecordID Record(int32_t page, int32_t slot) {
        return TQDBRecordID{page, static_cast<uint16_t>(slot)};
    }

    std::string m_path;
    int32_t m_locksStart;
    TQDBDatabaseStorage m_storage;
    std::unique_ptr<TQDBTableLocksFile> m_locks;
    int32_t m_pendingError = 0;
};

// A request is four int32 (op, a, b, c) and an answer is two (value, error). The inner block
// destroys the server, closing its storage, before _exit, which runs no destructors. Status 1
// marks an answer that could not be written.
[[noreturn]] void ServeAndExit(int in, int out, const std::string& path, int32_t locksStart) {
    int status = 0;
    {
        AgentServer server(path, locksStart);
        int32_t request[4];
        while (ReadAll(in, request, sizeof request, -1)) {
            auto op = static_cast<AgentOp>(request[0]);
            if (op == AgentOp::Exit) break;
            int32_t answer[2] = {0, 0};
            try {
                answer[0] = server.Handle(op, request[1], request[2], request[3]);
                answer[1] = server.TakePendingError();
            } catch (const EQDBException& e) {
                answer[1] = e.NativeError();
            } catch (...) {
                // -1 tells the parent the exception was not a database error.
                answer[1] = -1;
            }
            if (!WriteAll(out, answer, sizeof answer)) {
                status = 1;
                break;
            }
        }
    }
    ::_exit(status);
}

}  // namespace

LockAgent::LockAgent(const std::string& path, int32_t locksStart) {
    // A child that died must show up as a failed call, not end the test run.
    std::signal(SIGPIPE, SIG_IGN);
    int toChild[2], fromChild[2];
    if (::pipe(toChild) != 0) throw std::runtime_error("pipe failed");
    if (::pipe(fromChild) != 0) {
        ::close(toChild[0]);
        ::close(toChild[1]);
        throw std::runtime_error("pipe failed");
    }
    // Flushes stdio buffers so text buffered before the fork is not printed twice, once by each
    // process.
    std::fflush(nullptr);
    m_pid = ::fork();
    if (m_pid == 0) {
        ::close(toChild[1]);
        ::close(fromChild[0]);
        ServeAndExit(toChild[0], fromChild[1], path, locksStart);
    }
    ::close(toChild[0]);
    ::close(fromChild[1]);
    m_toChild = toChild[1];
    m_fromChild = fromChild[0];
    // The child-side ends are already closed above, so only the parent's two remain.
    if (m_pid < 0) {
        ::close(m_toChild);
        ::close(m_fromChild);
        throw std::runtime_error("fork failed");
    }
}

// Closing the request pipe also ends the child's loop if the Exit request could not be written.
// The child must exit with status 0.
LockAgent::~LockAgent() {
    int32_t request[4] = {static_cast<int32_t>(AgentOp::Exit), 0, 0, 0};
    WriteAll(m_toChild, request, sizeof request);
    ::close(m_toChild);
    ::close(m_fromChild);
    int status = 0;
    while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "agent ended abnormally, status " << status;
}

// An error of -2 marks a request that could not be sent or got no answer in time. This keeps it
// apart from the child's -1 and the database's native codes.
AgentReply LockAgent::Call(AgentOp op, int32_t a, int32_t b, int32_t c) {
    int32_t request[4] = {static_cast<int32_t>(op), a, b, c};
    int32_t answer[2];
    if (!WriteAll(m_toChild, request, sizeof request) ||
        !ReadAll(m_fromChild, answer, sizeof answer, kAnswerTimeoutMs)) {
        ADD_FAILURE() << "agent " << m_pid << " did not answer request " << request[0];
        return AgentReply{0, -2};
    }
    return AgentReply{answer[0], answer[1]};
}

// For requests expected to succeed: any error is recorded as a test failure, and the value is
// returned anyway.
int32_t LockAgent::Value(AgentOp op, int32_t a, int32_t b, int32_t c) {
    AgentReply r = Call(op, a, b, c);
    EXPECT_EQ(r.Error, 0) << "request " << static_cast<int32_t>(op) << " failed";
    return r.Value;
}

}  // namespace qdbtest
