#pragma once
// Keeps the reading, refreshing and writing of the stored session to one process at a time
// among all processes of this user that share the store: a refresh token is good for one use,
// so two processes that refresh the same one sign each other out. Main thread; acquiring
// never blocks the thread. Re-entrant within the process.

#include <QCoro/QCoroTask>

#include <memory>

namespace halvo::backend {

class SessionLock {
public:
    virtual ~SessionLock() = default;
    // False when the lock stayed taken past the lock's patience; the caller then goes on
    // without it rather than not at all.
    virtual QCoro::Task<bool> acquire() = 0;
    virtual void release() = 0;
};

// Holds a lock for the scope it lives in, also when its coroutine frame is destroyed.
class SessionLockGuard {
public:
    SessionLockGuard() = default;
    SessionLockGuard(SessionLock &lock, bool held) : _lock(held ? &lock : nullptr) {}
    SessionLockGuard(SessionLockGuard &&other) noexcept : _lock(std::exchange(other._lock, nullptr)) {}
    SessionLockGuard &operator=(SessionLockGuard &&) = delete;
    ~SessionLockGuard()
    {
        if (_lock)
            _lock->release();
    }

private:
    SessionLock *_lock = nullptr;
};

} // namespace halvo::backend
