// Collects what the plug-in hands to vandrel_add_audio on this thread.
#pragma once

#include <stdint.h>

#include <vector>

#include "vandrel.h"

namespace testing_aptx {

struct SinkCall {
    uint64_t tag;
    int32_t byte_count;
    uint64_t reserved;
    std::vector<int16_t> samples;
};

// Registers itself as the thread's sink for as long as it lives. Copying is barred because the
// sink holds this object's address. Use one at a time per thread: the destructor clears the sink,
// whichever object set it.
class SinkCapture {
  public:
    SinkCapture() { vandrel_set_thread_sink(&SinkCapture::receive, this); }
    ~SinkCapture() { vandrel_set_thread_sink(nullptr, nullptr); }
    SinkCapture(const SinkCapture &) = delete;
    SinkCapture &operator=(const SinkCapture &) = delete;

    std::vector<SinkCall> calls;

    std::vector<int16_t> all_samples() const {
        std::vector<int16_t> out;
        for (const SinkCall &c : calls)
            out.insert(out.end(), c.samples.begin(), c.samples.end());
        return out;
    }

  private:
    static void receive(void *user, const int16_t *pcm, int32_t byte_count, uint64_t tag,
                        uint64_t reserved) {
        auto *self = static_cast<SinkCapture *>(user);
        self->calls.push_back(
            {tag, byte_count, reserved,
             std::vector<int16_t>(pcm, pcm + (byte_count > 0 ? byte_count / 2 : 0))});
    }
};

} // namespace testing_aptx
