// Cost of the alarm list's operations with a growing number of other active
// alarms (the argument): firing and cancelling stay flat, arming grows with
// the active alarms it scans past (an alarm armed late, behind all others).
// The reference is a 64-byte memcpy, so that the ratios read the same on any
// machine.

#include "core/mp4_alarm_list.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

trov::alarm_time_t at(int64_t ticks)
{
  return trov::alarm_time_t(trov::alarm_clock_t::duration(ticks));
}

// A list with `others` active alarms at times 1000 and later.
struct loaded_list_t
{
  explicit loaded_list_t(int64_t others)
  {
    for(int64_t i = 0; i != others; ++i)
      list.set_alarm(list.new_alarm(), [] {}, at(1000 + i));
    probe = list.new_alarm();
  }

  trov::alarm_list_t list;
  trov::alarm_handle_t probe;
};

void BM_memcpy_64(benchmark::State& state)
{
  char source[64] = {};
  char target[64];
  for(auto _ : state)
  {
    benchmark::DoNotOptimize(source);
    std::memcpy(target, source, sizeof target);
    benchmark::ClobberMemory();
  }
}

// Armed in front of everything and fired: the loop's common case (socket
// actions at time 0).
void BM_arm_first_and_fire(benchmark::State& state)
{
  loaded_list_t loaded(state.range(0));
  int calls = 0;
  for(auto _ : state)
  {
    loaded.list.set_alarm(loaded.probe, [&calls] { ++calls; }, at(0));
    loaded.list.fire();
  }
  benchmark::DoNotOptimize(calls);
}

// Armed and cancelled in front of everything.
void BM_arm_first_and_cancel(benchmark::State& state)
{
  loaded_list_t loaded(state.range(0));
  for(auto _ : state)
  {
    loaded.list.set_alarm(loaded.probe, [] {}, at(0));
    loaded.list.cancel_alarm(loaded.probe);
  }
}

// Armed behind every other alarm: the scan passes all of them.
void BM_arm_last_and_cancel(benchmark::State& state)
{
  loaded_list_t loaded(state.range(0));
  for(auto _ : state)
  {
    loaded.list.set_alarm(loaded.probe, [] {}, at(1 << 30));
    loaded.list.cancel_alarm(loaded.probe);
  }
}

} // namespace

BENCHMARK(BM_memcpy_64);
BENCHMARK(BM_arm_first_and_fire)->Arg(0)->Arg(16)->Arg(256);
BENCHMARK(BM_arm_first_and_cancel)->Arg(0)->Arg(16)->Arg(256);
BENCHMARK(BM_arm_last_and_cancel)->Arg(0)->Arg(16)->Arg(256);
