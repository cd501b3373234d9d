// The two sample queues shared between the machine thread and the audio library's threads. The
// machine's sound step appends to the output queue and the output callback drains it; the
// microphone callback fills the microphone buffer and the microphone natives take from it. Each is
// one mutex around a double-ended queue, held only while samples are copied in or out.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

namespace runtime {

// Interleaved stereo f32 (left, right) at the machine's output rate.
struct AudioQueue {
  std::mutex mutex;
  std::deque<float> samples;
};

// Mono f32 samples at the microphone stream's input rate.
struct MicBuffer {
  std::mutex mutex;
  std::deque<float> samples;
};

using AudioQueueRef = std::shared_ptr<AudioQueue>;
using MicBufferRef = std::shared_ptr<MicBuffer>;

}  // namespace runtime
