// Microphone requests over the FIFO and the per-frame automatic sampling, on a booted machine whose
// tag-9 callback is the guest kit's recording stub.
#include "natives/sdk/mic.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "support/native_machine.h"

namespace {

constexpr std::uint32_t kBuffer = 0x02200000;
constexpr std::uint32_t kStart = 0x02000000;
constexpr std::uint32_t kEnd = 0x01000000;

class Mic : public support::NativeMachine {
 protected:
  void SetUp() override {
    NativeMachine::SetUp();
    if (support::guest_routines_available())
      machine->pxi_callbacks[sdk::kMicTag] = kit.routine(support::Routine::RecordArgs);
  }
  void send(std::initializer_list<std::uint32_t> words) {
    for (const std::uint32_t w : words) sdk::receive_mic_word(*machine, host, w);
  }
  // A start request in one send: mode, buffer, size and period.
  void start(std::uint32_t mode, std::uint32_t size, std::uint32_t period) {
    send({kStart | 0x4100 | mode, kBuffer >> 16, kBuffer & 0xFFFF, size >> 16, size & 0xFFFF, period >> 16,
          kEnd | (period & 0xFFFF)});
  }
  void advance(std::uint64_t ticks) {
    machine->ticks += ticks;
    sdk::run_mic_sampling(*machine, host);
  }
  std::uint32_t last_written() { return ram::read32(bus(), sdk::kMicLastSampleAddress); }
  support::RecordedCall reply() { return support::recorded_call(bus()); }
};

TEST_F(Mic, ASplitRequestIsHandledOnceWhenComplete) {
  GUEST_KIT_REQUIRE_ROUTINES();
  send({kStart | 0x4100, kBuffer >> 16, kBuffer & 0xFFFF});
  EXPECT_FALSE(machine->mic.running);
  send({0, 16, 0, kEnd | 100});
  EXPECT_TRUE(machine->mic.running);
  EXPECT_EQ(machine->mic.buffer, kBuffer);
  EXPECT_EQ(machine->mic.size, 16u);
  EXPECT_EQ(machine->mic.period, 100u);
  EXPECT_EQ(last_written(), kBuffer);
  EXPECT_EQ(reply().calls, 1u);
  EXPECT_EQ(reply().registers[0], 9u);
  EXPECT_EQ(reply().registers[1], 0xC100u);
  EXPECT_TRUE(machine->mic.wants_microphone);
  // A start bit in the middle discards the words before it: this is a lone stop request.
  send({kStart | 0x4100, 5, kStart | kEnd | 0x4200});
  EXPECT_FALSE(machine->mic.running);
  EXPECT_EQ(reply().calls, 2u);
  EXPECT_EQ(reply().registers[1], 0xC200u);
  send({kStart | kEnd | 0x5000});
  EXPECT_EQ(reply().registers[1], 0xD000u);
  EXPECT_EQ(reply().registers[2], 0u);
}

// No request is longer than 7 words: words that never end a message are dropped past a small cap
// instead of piling up, and the next whole request is still handled.
TEST_F(Mic, WordsThatNeverEndAMessageAreDroppedPastASmallCap) {
  GUEST_KIT_REQUIRE_ROUTINES();
  send({kStart | 0x4100});
  for (int i = 0; i < 100'000; ++i) send({0x1234});
  EXPECT_LE(machine->mic_message.size(), 16u);
  EXPECT_FALSE(machine->mic.running);
  EXPECT_EQ(reply().calls, 0u);
  start(0, 16, 100);
  EXPECT_TRUE(machine->mic.running);
  EXPECT_EQ(machine->mic.size, 16u);
  EXPECT_EQ(reply().calls, 1u);
  EXPECT_TRUE(machine->mic_message.empty());
}

TEST_F(Mic, ABufferWithoutLoopFillsAndStops) {
  GUEST_KIT_REQUIRE_ROUTINES();
  fill(kBuffer, 20, 0x11);
  start(0, 16, 2094);
  advance(8753);
  EXPECT_EQ(bytes(kBuffer, 20), std::string(16, '\x80') + std::string(4, '\x11'));
  EXPECT_EQ(last_written(), kBuffer + 15);
  EXPECT_FALSE(machine->mic.running);
  EXPECT_EQ(reply().registers[1], sdk::kMicBufferFullNotice);
  EXPECT_EQ(machine->mic.samples_used.size(), 16u);
}

TEST_F(Mic, ALoopingBufferWrapsWhereTheNextSampleWouldNotFit) {
  start(0x11, 6, 64);  // 16-bit unsigned, loop; one sample per tick
  std::vector<std::uint32_t> offsets;
  for (int i = 0; i < 5; ++i) {
    advance(1);
    offsets.push_back(last_written() - kBuffer);
  }
  EXPECT_EQ(offsets, (std::vector<std::uint32_t>{0, 2, 4, 0, 2}));
  EXPECT_EQ(ram::read16(bus(), kBuffer), 0x8000u);
}

TEST_F(Mic, PeriodZeroMeansOneAndTheChangeNeedsRunning) {
  start(0, 16, 0);
  EXPECT_EQ(machine->mic.period, 1u);
  send({kStart | 0x4300, 0, kEnd | 0});
  EXPECT_EQ(machine->mic.period, 1u);
  send({kStart | 0x4300, 0, kEnd | 77});
  EXPECT_EQ(machine->mic.period, 77u);
  send({kStart | kEnd | 0x4200});
  send({kStart | 0x4300, 0, kEnd | 99});
  EXPECT_EQ(machine->mic.period, 77u);
}

TEST_F(Mic, ASingleSampleWhileRunningDrawsNothing) {
  machine->mic.live_input = std::make_shared<runtime::MicBuffer>();
  machine->mic.input_rate = 48000;
  machine->mic.live_input->samples.assign(100, 0.5f);
  start(0, 16, 2094);
  machine->mic.last_sample = 0x1234;
  send({kStart | kEnd | 0x4003});  // type 3
  EXPECT_EQ(ram::read16(bus(), sdk::kMicSingleSampleAddress), 0x1230u);
  EXPECT_TRUE(machine->mic.samples_used.empty());
  EXPECT_EQ(machine->mic.live_input->samples.size(), 100u);
}

TEST_F(Mic, SamplesAreBlockMeansOfTheOldestInput) {
  sdk::MicState state;
  state.live_input = std::make_shared<runtime::MicBuffer>();
  state.input_rate = 48000;
  auto& held = state.live_input->samples;
  held.assign({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f});
  EXPECT_EQ(sdk::next_mic_sample(8000, state), 16383u);
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(sdk::next_mic_sample(8000, state), 0u);  // too few held: nothing removed
  EXPECT_EQ(held.size(), 1u);
  // A sample that is not a number counts as silence; values beyond full scale are clamped.
  held.assign({std::numeric_limits<float>::quiet_NaN(), 1, 1, 1, 1, std::numeric_limits<float>::infinity()});
  EXPECT_EQ(sdk::next_mic_sample(8000, state), static_cast<std::uint16_t>(static_cast<int>(4.0f / 6 * 32767)));
  held.assign(6, -3.0f);
  EXPECT_EQ(sdk::next_mic_sample(8000, state), static_cast<std::uint16_t>(-32767));
  EXPECT_EQ(state.samples_used.size(), 4u);
}

TEST_F(Mic, AStaleBacklogIsTrimmedToHalfASecond) {
  sdk::MicState state;
  state.live_input = std::make_shared<runtime::MicBuffer>();
  state.input_rate = 1000;
  state.live_input->samples.assign(900, 0.0f);
  sdk::next_mic_sample(1000, state);
  EXPECT_EQ(state.live_input->samples.size(), 499u);
}

TEST_F(Mic, ConversionTable) {
  const std::uint16_t s = 0x9ABC;
  EXPECT_EQ(sdk::convert_mic_sample(s, 0), 0x1Au);  // -0x66 + 0x80
  EXPECT_EQ(sdk::convert_mic_sample(s, 1), 0x1AB0u);
  EXPECT_EQ(sdk::convert_mic_sample(s, 2), 0x9Au);
  EXPECT_EQ(sdk::convert_mic_sample(s, 3), 0x9AB0u);
}

TEST_F(Mic, ABufferTooSmallForOneSampleIsFullAtOnce) {
  fill(kBuffer, 4, 0x11);
  start(1, 1, 64);  // 16-bit samples, one byte of buffer
  advance(3);
  EXPECT_EQ(bytes(kBuffer, 4), std::string(4, '\x11'));
  EXPECT_FALSE(machine->mic.running);
}

TEST_F(Mic, AVeryLongAbsenceIsCappedWithoutOverflow) {
  start(0x10, 16, 1);
  machine->ticks = std::numeric_limits<std::uint64_t>::max();
  sdk::run_mic_sampling(*machine, host);
  EXPECT_EQ(machine->mic.samples_used.size(), 65536u);
  EXPECT_TRUE(machine->mic.running);
}

TEST_F(Mic, AProducerThreadFeedsTheSampling) {
  auto input = std::make_shared<runtime::MicBuffer>();
  machine->mic.live_input = input;
  machine->mic.input_rate = 48000;
  start(0x11, 4096, 2094);
  std::thread producer([input] {
    for (int i = 0; i < 200; ++i) {
      const std::lock_guard lock(input->mutex);
      for (int k = 0; k < 64; ++k) input->samples.push_back(0.25f);
    }
  });
  // Every input sample is in before the sampling runs: a missing one would read as 0.
  producer.join();
  for (int i = 0; i < 50; ++i) advance(100);
  const auto& used = machine->mic.samples_used;
  ASSERT_GT(used.size(), 100u);
  EXPECT_EQ(std::ranges::count(used, std::uint16_t{8191}), std::ssize(used));
  // At 48 kHz in and the period's 16 kHz out, each sample takes (almost exactly) three input samples.
  const std::lock_guard lock(input->mutex);
  const double taken = 200.0 * 64 - static_cast<double>(input->samples.size());
  EXPECT_NEAR(taken, 3.0 * static_cast<double>(used.size()), 3.0);
}

}  // namespace
