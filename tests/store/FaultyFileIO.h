// A file layer for tests that behaves like a failing disk: it fails the n-th
// write, sync, truncation or space reservation with an error code, cuts a
// write short (the rest of the write then fails with ENOSPC), or kills the
// process right before the call, as a crash would. It can also record every
// change it passes on, so that a power loss can be replayed from the record.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "store/QDBFileIO.h"

namespace qdbtest {

class FaultyFileIO : public qdb::TQDBFileIO {
public:
    enum class Op { Write, Sync, Truncate, Allocate };
    enum class Fault { Error, ShortWrite, Kill };

    // One change that reached the file layer.
    struct Event {
        enum class Kind { Write, Sync, Size } kind;
        std::string path;
        int64_t offset = 0;          // Size: the new size
        std::vector<uint8_t> bytes;  // Write only
    };

    // The n-th call of op from now on (1 = the next) fails.
    void Arm(Op op, int64_t n, int err = EIO, Fault fault = Fault::Error) {
        m_armed = true;
        m_op = op;
        m_left = n;
        m_err = err;
        m_fault = fault;
        m_fired = false;
    }
    void Disarm() { m_armed = false; }
    bool Fired() const { return m_fired; }
    int64_t Calls(Op op) const {
        auto it = m_calls.find(op);
        return it == m_calls.end() ? 0 : it->second;
    }
    // Every later write, sync and size change is kept in Events().
    void Record(bool on) {
        m_recording = on;
        if (on) m_events.clear();
    }
    const std::vector<Event>& Events() const { return m_events; }

    int Open(const std::string& path, int flags, int mode) override {
        int fd = TQDBFileIO::Open(path, flags, mode);
        if (fd >= 0) m_paths[fd] = path;
        return fd;
    }
    int Close(int fd) override {
        m_paths.erase(fd);
        return TQDBFileIO::Close(fd);
    }
    ssize_t PWrite(int fd, const void* buffer, size_t count, int64_t offset) override {
        if (m_shortTail) {
            m_shortTail = false;
            errno = ENOSPC;
            return -1;
        }
        if (Trip(Op::Write)) {
            if (m_fault != Fault::ShortWrite || count < 2) return Fail();
            count /= 2;
            m_shortTail = true;
        }
        ssize_t n = TQDBFileIO::PWrite(fd, buffer, count, offset);
        if (n > 0 && m_recording) {
            const auto* p = static_cast<const uint8_t*>(buffer);
            m_events.push_back({Event::Kind::Write, m_paths[fd], offset, std::vector<uint8_t>(p, p + n)});
        }
        return n;
    }
    // A write of several buffers counts as one write: it fails, is cut short
    // (to half its bytes) or is recorded as one change, like PWrite.
    ssize_t PWriteV(int fd, const struct iovec* buffers, int count, int64_t offset) override {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < count; ++i) {
            const auto* p = static_cast<const uint8_t*>(buffers[i].iov_base);
            bytes.insert(bytes.end(), p, p + buffers[i].iov_len);
        }
        if (m_shortTail) {
            m_shortTail = false;
            errno = ENOSPC;
            return -1;
        }
        size_t total = bytes.size();
        if (Trip(Op::Write)) {
            if (m_fault != Fault::ShortWrite || total < 2) return Fail();
            total /= 2;
            m_shortTail = true;
        }
        ssize_t n = TQDBFileIO::PWrite(fd, bytes.data(), total, offset);
        if (n > 0 && m_recording) {
            m_events.push_back({Event::Kind::Write, m_paths[fd], offset,
                                std::vector<uint8_t>(bytes.begin(), bytes.begin() + n)});
        }
        return n;
    }
    int Truncate(int fd, int64_t size) override {
        if (Trip(Op::Truncate)) return Fail();
        int rc = TQDBFileIO::Truncate(fd, size);
        if (rc == 0 && m_recording) m_events.push_back({Event::Kind::Size, m_paths[fd], size, {}});
        return rc;
    }
    int Allocate(int fd, int64_t offset, int64_t length) override {
        if (Trip(Op::Allocate)) return Fail();
        int64_t before = 0;
        TQDBFileIO::FileSize(fd, before);
        int rc = TQDBFileIO::Allocate(fd, offset, length);
        if (rc == 0 && m_recording && offset + length > before) {
            m_events.push_back({Event::Kind::Size, m_paths[fd], offset + length, {}});
        }
        return rc;
    }
    int SyncData(int fd) override {
        if (Trip(Op::Sync)) return Fail();
        int rc = TQDBFileIO::SyncData(fd);
        if (rc == 0 && m_recording) m_events.push_back({Event::Kind::Sync, m_paths[fd], 0, {}});
        return rc;
    }

private:
    bool Trip(Op op) {
        ++m_calls[op];
        if (!m_armed || op != m_op || --m_left > 0) return false;
        m_armed = false;
        m_fired = true;
        if (m_fault == Fault::Kill) std::raise(SIGKILL);
        return true;
    }
    int Fail() {
        errno = m_err;
        return -1;
    }

    bool m_armed = false;
    Op m_op = Op::Write;
    int64_t m_left = 0;
    int m_err = EIO;
    Fault m_fault = Fault::Error;
    bool m_fired = false;
    bool m_shortTail = false;
    bool m_recording = false;
    std::map<Op, int64_t> m_calls;
    std::map<int, std::string> m_paths;
    std::vector<Event> m_events;
};

}  // namespace qdbtest
