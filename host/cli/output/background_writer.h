// Writes to a stream on a thread of its own, so that the decoder's thread never waits for the
// file system: the decoder fills one buffer while the other is being written. Where there is no
// memory for the buffers or no thread to be had, the caller's thread writes instead.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace aptx_host {

class BackgroundWriter {
  public:
    static constexpr size_t kBufferBytes = 256 * 1024;

    explicit BackgroundWriter(FILE *stream);
    BackgroundWriter(const BackgroundWriter &) = delete;
    BackgroundWriter &operator=(const BackgroundWriter &) = delete;
    ~BackgroundWriter() { finish(); }

    // False once a write has failed; what failed then is not retried.
    bool write(const void *data, size_t bytes);
    // Writes what is left, waits for it and ends the thread; false if any write failed.
    bool finish();
    bool failed();
    // After finish(): errno as the failed write left it, 0 when none failed.
    int error_number() const { return errno_; }
    // Whether writes go through the thread; false after the fallback to the caller's thread.
    bool threaded() const { return threaded_; }

  private:
    void hand_over();
    bool write_here(const void *data, size_t bytes);
    void run();

    FILE *stream_;
    std::vector<unsigned char> filling_, writing_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false, stopping_ = false, failed_ = false, threaded_ = false;
    int errno_ = 0;
    std::thread thread_;
};

} // namespace aptx_host
