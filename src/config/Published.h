#pragma once
// One object that the host's threads read for the length of a call while a
// background task replaces it. A reader takes no lock and allocates nothing:
// it counts itself in, reads the pointer and counts itself out. A writer puts
// the new object in place, then waits until every reader that could have
// read the old pointer is out before it hands the old object back; readers
// that come in meanwhile are counted apart and can only read the new one.
//
// The object in place when the process ends is left to the system: its
// threads may have been ended inside it. Replace(nullptr) releases it sooner.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace qm {

template <class T>
class Published {
public:
    Published() = default;
    explicit Published(std::unique_ptr<T> first) : current_(first.release()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    // The object in place when it was made, valid while the hold lives.
    class Hold {
    public:
        explicit Hold(const Published& published) {
            for (;;) {
                const uint64_t epoch = published.epoch_.load();
                std::atomic<uint64_t>& readers = published.readers_[epoch & 1];
                readers.fetch_add(1);
                // A writer changed the epoch in between and may not wait for
                // this count: in again, under the new one.
                if (published.epoch_.load() == epoch) {
                    readers_ = &readers;
                    break;
                }
                readers.fetch_sub(1, std::memory_order_release);
            }
            object_ = published.current_.load();
        }
        ~Hold() { readers_->fetch_sub(1, std::memory_order_release); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

        T* get() const { return object_; }
        T* operator->() const { return object_; }
        T& operator*() const { return *object_; }
        explicit operator bool() const { return object_ != nullptr; }

    private:
        std::atomic<uint64_t>* readers_ = nullptr;
        T* object_ = nullptr;
    };

    Hold Read() const { return Hold(*this); }

    // Puts next in place and gives back the object it replaced (null when
    // there was none) once no reader can hold it any longer. Writers take
    // turns; never called on the host's threads, nor while holding.
    std::unique_ptr<T> Replace(std::unique_ptr<T> next) {
        std::lock_guard<std::mutex> turn(writers_);
        return Swap(std::move(next));
    }

private:
    std::unique_ptr<T> Swap(std::unique_ptr<T> next) {
        T* const old = current_.exchange(next.release());
        // Readers counted under the old epoch may have read old; those
        // counted under the new one read the new pointer.
        const uint64_t epoch = epoch_.fetch_add(1);
        const std::atomic<uint64_t>& readers = readers_[epoch & 1];
        while (readers.load(std::memory_order_acquire) != 0) std::this_thread::yield();
        return std::unique_ptr<T>(old);
    }

    mutable std::atomic<uint64_t> epoch_{0};
    mutable std::atomic<uint64_t> readers_[2] = {};
    std::atomic<T*> current_{nullptr};
    std::mutex writers_;
};

}  // namespace qm
