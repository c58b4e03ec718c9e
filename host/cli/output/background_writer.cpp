/*
 * Writes a stream through two buffers, so that the caller can go on while a thread does the
 * output. write() fills one, and hand_over() swaps it with the other once run() has written that
 * out. pending_ says who may touch writing_: the thread while it is set, hand_over() otherwise.
 * With no thread, write() goes straight to the stream. finish() comes last, as it sends the partly
 * filled buffer and stops the thread.
 */
#include "output/background_writer.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <exception>

namespace aptx_host {
namespace {

// Writer threads at once in the process: past them, a writer writes on its caller's thread, so
// that a capture of thousands of streams runs a fixed number of threads.
constexpr int kMostThreads = 8;
std::atomic<int> threads_running{0};

} // namespace

BackgroundWriter::BackgroundWriter(FILE *stream) : stream_(stream) {
    // Counting first and backing out keeps the limit exact when writers are made at the same time:
    // the eighth gets 7 back and may start a thread, the ninth gets 8 and does not.
    if (threads_running.fetch_add(1) >= kMostThreads) {
        threads_running.fetch_sub(1);
        return;
    }
    try {
        filling_.reserve(kBufferBytes);
        writing_.reserve(kBufferBytes);
        thread_ = std::thread(&BackgroundWriter::run, this);
        threaded_ = true;
    } catch (const std::exception &) {
        threads_running.fetch_sub(1);
        // Short of memory or of threads: slower, but the run need not fail for it.
        std::vector<unsigned char>().swap(filling_);
        std::vector<unsigned char>().swap(writing_);
    }
}

bool BackgroundWriter::write_here(const void *data, size_t bytes) {
    if (failed_) return false;
    errno = 0;
    if (fwrite(data, 1, bytes, stream_) != bytes) {
        failed_ = true;
        errno_ = errno != 0 ? errno : EIO;
    }
    return !failed_;
}

bool BackgroundWriter::write(const void *data, size_t bytes) {
    if (!threaded_) return write_here(data, bytes);
    const unsigned char *p = static_cast<const unsigned char *>(data);
    while (bytes > 0) {
        // At least 1, since a full buffer is handed over at once below, and never past the
        // reserved size, so the insert does not reallocate.
        const size_t n = std::min(bytes, kBufferBytes - filling_.size());
        filling_.insert(filling_.end(), p, p + n);
        p += n;
        bytes -= n;
        if (filling_.size() == kBufferBytes) hand_over();
    }
    // A failed background write may show only in a later call, or in finish().
    return !failed();
}

void BackgroundWriter::hand_over() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pending_; });
    filling_.swap(writing_);
    filling_.clear();
    pending_ = true;
    changed_.notify_all();
}

bool BackgroundWriter::failed() {
    if (!threaded_) return failed_;
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

bool BackgroundWriter::finish() {
    if (!thread_.joinable()) {
        if (failed_) errno = errno_;
        return !failed_;
    }
    if (!filling_.empty()) hand_over();
    {
        // This lock must be released before join(): run() needs the mutex to wake and return.
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return !pending_; });
        stopping_ = true;
        changed_.notify_all();
    }
    thread_.join();
    threads_running.fetch_sub(1);
    return !failed_;
}

void BackgroundWriter::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return pending_ || stopping_; });
        if (!pending_) return;
        // After a failure later buffers are dropped, but pending_ is still cleared, or hand_over()
        // would wait forever. The mutex is free during fwrite so that the caller can go on filling
        // and ask failed().
        if (!failed_) {
            lock.unlock();
            const bool ok = fwrite(writing_.data(), 1, writing_.size(), stream_) == writing_.size();
            // Saved before lock() can change errno.
            const int why = errno;
            lock.lock();
            if (!ok) {
                failed_ = true;
                errno_ = why != 0 ? why : EIO;
            }
        }
        pending_ = false;
        changed_.notify_all();
    }
}

} // namespace aptx_host
