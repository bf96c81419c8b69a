/*
 * Writes event message and producer reference time boxes and reads them back through the views,
 * comparing the result with the record that went in. Version 0 of the event box stores a 32-bit
 * delta from a base time, so its tests also cover how times are reduced to fit and when the writer
 * refuses; version 1 stores the absolute 64-bit time. The small helpers build a standard event,
 * serialise it in either version and compare the parts that no time conversion touches. The last
 * test has mux.js read both versions from one file.
 */
#include "mp4/write/mp4_writer_event.h"

#include "mp4/mp4_views_event.h"
#include "mp4/mp4_writer_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace trov;
using namespace trov_test;

namespace {

emsg_t event(uint32_t timescale, uint64_t presentation_time, uint64_t event_duration)
{
  emsg_t emsg;
  emsg.scheme_id_uri = "urn:scte:scte35:2013:bin";
  emsg.value = "1";
  emsg.timescale_ = timescale;
  emsg.presentation_time_ = presentation_time;
  emsg.event_duration_ = event_duration;
  emsg.id_ = 77;
  emsg.message_data_ = {0xfc, 0x30, 0x11};
  return emsg;
}

std::vector<uint8_t> emsg0_bytes(emsg_t const& emsg, uint64_t base)
{
  // The size function sets the length of the buffer and the writer's return value must agree with
  // it, so a field added to one and not to the other shows up here.
  return written(emsg_size(emsg, 0), [&](memory_writer& w) {
    EXPECT_EQ(emsg_write0(emsg, w, base), emsg_size(emsg, 0));
  });
}

std::vector<uint8_t> emsg1_bytes(emsg_t const& emsg, uint32_t timescale)
{
  return written(emsg_size(emsg, 1), [&](memory_writer& w) {
    EXPECT_EQ(emsg_write1(emsg, w, timescale), emsg_size(emsg, 1));
  });
}

void expect_same_texts_and_data(emsg_i const& read, emsg_t const& emsg)
{
  EXPECT_EQ(read.get_scheme_id_uri(), emsg.scheme_id_uri);
  EXPECT_EQ(read.get_value(), emsg.value);
  EXPECT_EQ(read.get_id(), emsg.id_);
  EXPECT_EQ(std::vector<uint8_t>(read.get_message_data(),
                                 read.get_message_data() + read.get_message_size()),
            emsg.message_data_);
}

void expect_fails(std::function<void()> const& f, std::string const& condition)
{
  // The quotes are part of the searched text, so the whole condition has to match and not just a
  // piece of a longer one.
  trov_test::expect_failure_containing(f, TROV_500, "failed '" + condition + "'");
}

} // namespace

TEST(mp4_writer_event, emsg_version_0_reads_back_to_the_same_record)
{
  for(uint64_t duration : {uint64_t(3000), UINT64_MAX})
  {
    emsg_t const emsg = event(1000, 5000, duration);
    std::vector<uint8_t> const bytes = emsg0_bytes(emsg, 2000);
    // 30 is the 8-byte box header, 4 bytes of version and flags, four 32-bit fields and the two
    // terminating zeros; the texts add 24 and 1 and the data 3.
    EXPECT_EQ(bytes.size(), 30u + 24 + 1 + 3);
    emsg_i const read(box_of(bytes));
    EXPECT_EQ(read.get_version(), 0);
    EXPECT_EQ(read.get_timescale(), 1000u);
    EXPECT_EQ(read.get_presentation_time_delta(), 3000u);
    EXPECT_EQ(read.get_event_duration(), duration == UINT64_MAX ? 0xFFFFFFFFu : 3000u);
    expect_same_texts_and_data(read, emsg);

    // The box holds only the delta 5000 - 2000 = 3000, so the reader needs the same base of 2000
    // to get back to 5000.
    emsg_t const back = emsg_read(read, 2000, 1000);
    EXPECT_EQ(emsg_t::compare(back, emsg), 0) << back.to_string();
  }
}

TEST(mp4_writer_event, emsg_version_0_reduces_times_that_need_more_than_32_bits)
{
  struct case_t
  {
    char const* name_;
    uint32_t timescale_;
    uint64_t delta_;
    uint64_t duration_;
    uint32_t written_timescale_;
    uint32_t written_delta_;
    uint32_t written_duration_;
  };
  // In the first case 2^32/90000 s is 2^28/5625 s in lowest terms and the duration of 1 s fits
  // that timescale as well, so nothing is lost. In the third, 4800000001 is odd and shares no
  // factor with 48000; halving the timescale to 24000 drops the half tick and leaves 2400000000.
  std::vector<case_t> const cases = {
    {"delta of 2^32 ticks at 90 kHz", 90000, 0x100000000ull, 90000, 5625, 268435456, 5625},
    {"unknown duration stays unknown", 90000, 0x100000000ull, UINT64_MAX, 5625,
     268435456, 0xFFFFFFFF},
    {"duration halved below 32 bits", 48000, 96000, 4800000001ull, 24000, 48000,
     2400000000u},
    // 0xFFFFFFFF in the field means unknown, so a known one is reduced.
    {"known duration of 0xFFFFFFFF", 2, 4, 0xFFFFFFFFull, 1, 2, 0x7FFFFFFF},
  };
  for(case_t const& c : cases)
  {
    SCOPED_TRACE(c.name_);
    uint64_t const base = 1000;
    emsg_t const emsg = event(c.timescale_, base + c.delta_, c.duration_);
    emsg_i const read(box_of(emsg0_bytes(emsg, base)));
    EXPECT_EQ(read.get_timescale(), c.written_timescale_);
    EXPECT_EQ(read.get_presentation_time_delta(), c.written_delta_);
    EXPECT_EQ(read.get_event_duration(), c.written_duration_);
    expect_same_texts_and_data(read, emsg);
  }
}

TEST(mp4_writer_event, emsg_version_0_refusals)
{
  std::vector<uint8_t> buffer(256);
  auto write = [&](emsg_t const& emsg, uint64_t base) {
    // The event and base are copied because the returned closure runs after this call has ended;
    // the buffer outlives every closure and can be held by reference.
    return [&buffer, emsg, base] {
      memory_writer writer(buffer.data(), buffer.size());
      emsg_write0(emsg, writer, base);
    };
  };
  // The delta is unsigned, so 4999 - 5000 would wrap to a huge value if the order were not checked
  // first.
  expect_fails(write(event(1000, 4999, 10), 5000),
               "emsg.presentation_time_ >= base_media_decode_time");
  // 2^32 whole seconds: no timescale brings the delta under 32 bits.
  expect_fails(write(event(90000, 90000 * 0x100000000ull, 10), 0),
               "presentation_time_delta <= UINT32_MAX");
  // Halving a whole-second duration of 2^33 runs the timescale out.
  expect_fails(write(event(1, 0, 0x200000000ull), 0), "timescale");
}

TEST(mp4_writer_event, reduce_emsg_keeps_exact_fractions)
{
  uint64_t delta = 0x100000000ull;
  uint64_t duration = 45000;
  uint32_t timescale = 90000;
  reduce_emsg(delta, duration, timescale);
  // 2^28/5625 s and 1/2 s: both exact at 11250.
  EXPECT_EQ(timescale, 11250u);
  EXPECT_EQ(delta, 536870912u);
  EXPECT_EQ(duration, 5625u);
}

TEST(mp4_writer_event, emsg_version_1_reads_back_to_the_same_record)
{
  for(uint64_t duration : {uint64_t(180000), UINT64_MAX})
  {
    // 2^40 ticks do not fit 32 bits, which version 1 takes without reduction. The expected size
    // grows from 30 to 34 because the time field is 8 bytes and not 4.
    emsg_t const emsg = event(90000, 0x10000000000ull, duration);
    std::vector<uint8_t> const bytes = emsg1_bytes(emsg, 90000);
    EXPECT_EQ(bytes.size(), 34u + 24 + 1 + 3);
    emsg_i const read(box_of(bytes));
    EXPECT_EQ(read.get_version(), 1);
    EXPECT_EQ(read.get_timescale(), 90000u);
    EXPECT_EQ(read.get_presentation_time(), 0x10000000000ull);
    expect_same_texts_and_data(read, emsg);
    EXPECT_EQ(emsg_t::compare(emsg_read(read, 0, 90000), emsg), 0);
  }
}

TEST(mp4_writer_event, emsg_version_1_converts_the_duration)
{
  // The duration goes to the argument's timescale; the box keeps the
  // message's own.
  emsg_i const read(box_of(emsg1_bytes(event(1000, 5, 2000), 90000)));
  // 2000 ticks at 1000 per second are 2 s, which is 180000 ticks at 90000.
  EXPECT_EQ(read.get_timescale(), 1000u);
  EXPECT_EQ(read.get_event_duration(), 180000u);

  std::vector<uint8_t> buffer(256);
  memory_writer writer(buffer.data(), buffer.size());
  // 2^32 ticks of 1 kHz are 2^32 * 90 ticks of 90 kHz: no wrap to a small
  // value on the way to the check.
  expect_fails([&] { emsg_write1(event(1000, 5, 0x100000000ull * 1000), writer, 90000); },
               "event_duration <= UINT32_MAX");
}

TEST(mp4_writer_event, prft_is_version_1_and_reads_back)
{
  prft_t prft;
  prft.flags_ = 0x000018;
  prft.reference_track_id_ = 2;
  prft.ntp_timestamp_ = 0xe5e8d13c80000000ull;
  prft.media_time_ = 1234;
  std::vector<uint8_t> const bytes = written(prft_size(prft), [&](memory_writer& w) {
    // 32 bytes are 8 of header, 4 of version and flags, 4 for the track id, 8 for the NTP time and
    // 8 for the media time.
    EXPECT_EQ(prft_write(prft, w), 32u);
  });
  prft_i const read(box_of(bytes));
  EXPECT_EQ(read.get_version(), 1);
  EXPECT_EQ(read.get_flags(), 0x18u);
  prft_t const back(read);
  EXPECT_EQ(back.reference_track_id_, 2u);
  EXPECT_EQ(back.ntp_timestamp_, prft.ntp_timestamp_);
  EXPECT_EQ(back.media_time_, 1234u);

  // The flags share a 32-bit word with the version, so 24 bits are the limit and this value is the
  // first one past it.
  prft.flags_ = 0x1000000;
  std::vector<uint8_t> buffer(32);
  memory_writer writer(buffer.data(), buffer.size());
  expect_fails([&] { prft_write(prft, writer); }, "prft.flags_ <= 0xFFFFFF");
}

TEST(mp4_writer_event, muxjs_reads_the_emsg_we_write)
{
  std::string const reason = muxjs_unavailable_reason();
  if(!reason.empty())
    QUILLON_SKIP_WITHOUT_PEER(reason);
  temp_dir_t dir;
  emsg_t const emsg = event(90000, 900000, 180000);
  std::string const path = dir.file("emsg.mp4");
  write_bytes(path, concat({emsg0_bytes(emsg, 90000), emsg1_bytes(emsg, 90000)}));
  ptree const tree = muxjs_inspect(path);
  std::vector<ptree> boxes;
  for(auto const& b : tree.get_child("boxes"))
    boxes.push_back(b.second.get_child("emsg"));
  ASSERT_EQ(boxes.size(), 2u);
  for(ptree const& box : boxes)
  {
    // mux.js keeps the terminating zero of the texts.
    EXPECT_EQ(box.get<std::string>("scheme_id_uri"), emsg.scheme_id_uri + '\0');
    EXPECT_EQ(box.get<std::string>("value"), emsg.value + '\0');
    EXPECT_EQ(box.get<uint32_t>("timescale"), 90000u);
    EXPECT_EQ(box.get<uint32_t>("event_duration"), 180000u);
    EXPECT_EQ(box.get<uint32_t>("id"), 77u);
  }
  // Version 0 counts from the base: 900000 - 90000 = 810000. Version 1 keeps the absolute 900000.
  EXPECT_EQ(boxes[0].get<uint32_t>("presentation_time_delta"), 810000u);
  EXPECT_EQ(boxes[1].get<uint64_t>("presentation_time"), 900000u);
}
