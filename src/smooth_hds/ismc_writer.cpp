/*
 * Turns a manifest held in memory into XML text, top down: the root opens an optional clip, then
 * come the streams with their quality levels and chunks, then the protection headers. The
 * functions append to one shared indent_writer_t, so call order is document order: start an
 * element, write its attributes, close the start tag, add the content, end it. Elements without
 * content skip the closing step and finish with end_element_no_data. Many attributes are left out
 * when they hold zero or a default.
 */
#include "smooth_hds/ismc_writer.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "core/mp4_time.h"
#include "core/mp4_util.h"
#include "io/output_buckets.h"

#include <string>

namespace trov {

namespace {

constexpr uint32_t fourcc_avc1_upper = make_fourcc("AVC1");
constexpr uint32_t scheme_piff = make_fourcc("piff");

// The next attribute continues the line of the item before it.
void same_line(indent_writer_t& writer)
{
  // Callers raise the flag again before each attribute that is to stay on the line.
  writer.same_line_ = true;
}

// Ticks of `timescale` as microseconds, rounded down; a timescale finer
// than a microsecond first gets one tick added. Formed from quotient and
// remainder so that no product can overflow.
uint64_t to_microseconds(uint64_t ticks, uint32_t timescale)
{
  if(timescale > 1000000)
    ++ticks;
  // The remainder is below 2^32, so its product with 1000000 fits 64 bits. With timescale 90000,
  // 135000 ticks give 1 * 1000000 + 45000 * 1000000 / 90000 = 1500000. The timescale must not be
  // zero; write_ismc_timeline_comment returns early in that case.
  return ticks / timescale * 1000000 + ticks % timescale * 1000000 / timescale;
}

void write_protection(indent_writer_t& writer,
                      ismc_quality_level_t const& level)
{
  // A PIFF level names no scheme and writes just the values that differ from algorithm 1 and IV
  // size 8, so a level with both defaults adds no attribute here.
  if(level.scheme_ == scheme_piff)
  {
    if(level.algorithm_id_ != 1)
      writer.write_attribute_uint32("AlgorithmID", level.algorithm_id_);
    if(level.iv_size_ != 8)
      writer.write_attribute_uint32("IVSize", level.iv_size_);
    return;
  }
  if(level.scheme_ == 0)
    return;
  writer.write_attribute("Scheme", fourcc_to_string(level.scheme_));
  same_line(writer);
  // The major version sits in the upper 16 bits and the minor in the lower 16: 0x00010000 is
  // written as "1.0".
  writer.write_attribute("SchemeVersion",
                         to_decimal_u32(level.scheme_version_ >> 16) + "." +
                           to_decimal_u32(level.scheme_version_ & 0xffff));
}

// The samples carried inside the manifest: one "c" per sample that has
// bytes, its bytes in Base64 in an "f" child.
void write_inline_samples(indent_writer_t& writer, fragment_samples_t& samples)
{
  TROV_ASSERT(samples.data_);
  for(sample_t const& sample : samples)
  {
    if(sample.size_ == 0)
      continue;
    // The split takes this sample's bytes off the front of the chain, so samples must be visited
    // in stored order, and the data is used up afterwards. Samples of size zero own no bytes, so
    // skipping them does not shift the ones that follow.
    unique_buckets_ptr const bytes = buckets_split(samples.data_.get(), sample.size_);
    uint8_t const* const first = buckets_flatten(bytes.get());
    writer.start_element("c");
    same_line(writer);
    writer.write_attribute_uint64("t", sample.dts_);
    writer.close_start_tag();
    writer.start_element("f");
    writer.close_start_tag();
    writer.write_raw(base64_encode_to_string(first, first + sample.size_));
    writer.end_element("f", true);
    writer.end_element("c");
  }
}

} // namespace

void write_ismc_root(indent_writer_t& writer, ismc_t& document)
{
  writer.start_element("SmoothStreamingMedia");
  writer.write_attribute_uint32("MajorVersion", document.major_version_);
  writer.write_attribute_uint32("MinorVersion", document.minor_version_);
  writer.write_attribute_uint32("TimeScale", document.time_scale_);
  writer.write_attribute_uint64("Duration", document.duration_);
  // A window length of zero is left out instead of being written as 0.
  if(document.is_live_)
  {
    writer.write_attribute_uint32("LookAheadFragmentCount",
                                  document.lookahead_fragment_count_);
    writer.write_attribute("IsLive", "TRUE");
    if(document.dvr_window_length_ != 0)
      writer.write_attribute_uint64("DVRWindowLength",
                                    document.dvr_window_length_);
  }
  writer.close_start_tag();

  // The clip stays open around the streams and the protection headers. It is ended further down
  // under the same condition; if the two tests differed, the tags would no longer balance.
  if(document.clip_)
  {
    writer.start_element("Clip");
    writer.write_attribute("Url", document.clip_->url_.to_string());
    writer.write_attribute_uint64("ClipBegin", document.clip_->clip_begin_);
    writer.write_attribute_uint64("ClipEnd", document.clip_->clip_end_);
    writer.close_start_tag();
  }

  for(ismc_stream_index_t& stream : document.stream_indexes_)
    write_ismc_stream_index(writer, stream, document);

  if(!document.protection_.empty())
  {
    writer.start_element("Protection");
    writer.close_start_tag();
    for(pssh_t const& pssh : document.protection_)
      write_ismc_protection_header(writer, pssh);
    writer.end_element("Protection");
  }

  if(document.clip_)
    writer.end_element("Clip");
  writer.end_element("SmoothStreamingMedia");
}

void write_ismc_stream_index(indent_writer_t& writer,
                             ismc_stream_index_t& stream,
                             ismc_t const& document)
{
  writer.start_element("StreamIndex");
  writer.write_attribute("Type", stream.type_);
  writer.write_attribute_uint32(
    "QualityLevels", static_cast<uint32_t>(stream.quality_levels_.size()));
  writer.write_attribute_uint32("TimeScale", stream.time_scale_);
  // "und" is the ISO 639 code for an undetermined language, so it says nothing worth writing.
  if(stream.language_ != "und")
    writer.write_attribute("Language", stream.language_);
  if(!stream.subtype_.empty())
    writer.write_attribute("Subtype", stream.subtype_);
  writer.write_attribute("Name", stream.name_);
  if(!stream.parent_stream_index_.empty())
    writer.write_attribute("ParentStreamIndex", stream.parent_stream_index_);
  if(stream.manifest_output_)
    writer.write_attribute("ManifestOutput", "TRUE");
  writer.write_attribute_uint32("Chunks", stream.chunks_);
  writer.write_attribute("Url", stream.url_);
  // The four sizes are written together or not at all; the maximum size decides, and the display
  // size is not tested.
  if(stream.max_width_ != 0 && stream.max_height_ != 0)
  {
    writer.write_attribute_uint32("MaxWidth", stream.max_width_);
    writer.write_attribute_uint32("MaxHeight", stream.max_height_);
    writer.write_attribute_uint32("DisplayWidth", stream.display_width_);
    writer.write_attribute_uint32("DisplayHeight", stream.display_height_);
  }
  writer.close_start_tag();

  // The index is the level's position counted from 0, so reordering quality_levels_ renumbers the
  // levels in the manifest.
  uint32_t index = 0;
  for(ismc_quality_level_t const& level : stream.quality_levels_)
    write_ismc_quality_level(writer, level, index++);

  // A stream with manifest output gets neither the wall-clock comment nor a chunk list from its
  // timeline, though its "Chunks" attribute is still written above.
  if(!stream.manifest_output_)
  {
    write_ismc_timeline_comment(writer, stream.timeline_);
    // Version 2.2 gives 22 and so one element per run; version 2.1 gives 21 and one element per
    // fragment.
    bool const compressed =
      document.major_version_ * 10 + document.minor_version_ >= 22;
    write_ismc_chunks(writer, stream.timeline_, compressed);
  }
  if(stream.samples_)
    write_inline_samples(writer, *stream.samples_);

  writer.end_element("StreamIndex");
}

void write_ismc_quality_level(indent_writer_t& writer,
                              ismc_quality_level_t const& level,
                              uint32_t index)
{
  writer.start_element("QualityLevel");
  writer.write_attribute_uint32("Index", index);
  writer.write_attribute_uint32("Bitrate", level.bitrate_);
  if(level.nominal_bitrate_ != 0)
    writer.write_attribute_uint32("NominalBitrate", level.nominal_bitrate_);
  // Upper-case hexadecimal, as players compare it.
  writer.write_attribute("CodecPrivateData", encode(level.codec_private_data_));
  if(!level.fourcc_data_.empty())
    writer.write_attribute("FourCCData", encode(level.fourcc_data_));
  // The width alone decides whether both sizes appear.
  if(level.max_width_ != 0)
  {
    writer.write_attribute_uint32("MaxWidth", level.max_width_);
    writer.write_attribute_uint32("MaxHeight", level.max_height_);
  }
  // Written for the upper-case "AVC1" code alone, and just when the length differs from the
  // default of 4.
  if(level.fourcc_ == fourcc_avc1_upper && level.nal_unit_length_field_ != 4)
    writer.write_attribute_uint32("NALUnitLengthField",
                                  level.nal_unit_length_field_);
  // A nonzero sampling rate marks a level with audio values. The other four attributes then follow
  // even when they are zero.
  if(level.sampling_rate_ != 0)
  {
    writer.write_attribute_uint32("SamplingRate", level.sampling_rate_);
    writer.write_attribute_uint32("Channels", level.channels_);
    writer.write_attribute_uint32("BitsPerSample", level.bits_per_sample_);
    writer.write_attribute_uint32("PacketSize", level.packet_size_);
    writer.write_attribute_uint32("AudioTag", level.audio_tag_);
  }
  if(level.fourcc_ != 0)
    writer.write_attribute("FourCC", fourcc_to_string(level.fourcc_));
  write_protection(writer, level);
  writer.end_element_no_data("QualityLevel");
}

void write_ismc_protection_header(indent_writer_t& writer, pssh_t const& pssh)
{
  writer.start_element("ProtectionHeader");
  writer.write_attribute("SystemID", uint128_to_uuid(pssh.system_id_));
  writer.close_start_tag();
  // The Base64 alphabet has no character that XML needs escaped, so the text can go out raw.
  writer.write_raw(base64_encode_to_string(pssh.data_));
  writer.end_element("ProtectionHeader", true);
}

void write_ismc_chunks(indent_writer_t& writer,
                       fragment_timeline_t const& timeline, bool compressed)
{
  // Holds the end of the previous run; "t" is written only where a run does not start there. The
  // initial maximum makes the first run state its time. A run with t 0, d 20 and repeat 2, ending
  // at 60, followed by a run at 60 gives t=0 d=20 r=3 and then just d when compressed. A second
  // run at 80 would write t=80 to show the gap.
  uint64_t expected = UINT64_MAX;
  for(fragment_run_t const& run : timeline.times_)
  {
    if(compressed)
    {
      writer.start_element("c");
      if(run.t_ != expected)
      {
        same_line(writer);
        writer.write_attribute_uint64("t", run.t_);
      }
      same_line(writer);
      writer.write_attribute_uint64("d", run.d_);
      if(run.repeat_ != 0)
      {
        same_line(writer);
        // repeat_ counts the fragments after the first, while "r" counts them all. Widening before
        // the addition keeps the largest repeat from wrapping to 0.
        writer.write_attribute_uint64("r", uint64_t(run.repeat_) + 1);
      }
      writer.end_element_no_data("c");
    }
    else
    {
      // The inclusive bound yields repeat_ + 1 elements. Only the first can need a "t", as the
      // others follow on directly.
      for(uint64_t i = 0; i <= run.repeat_; ++i)
      {
        writer.start_element("c");
        if(i == 0 && run.t_ != expected)
        {
          same_line(writer);
          writer.write_attribute_uint64("t", run.t_);
        }
        same_line(writer);
        writer.write_attribute_uint64("d", run.d_);
        writer.end_element_no_data("c");
      }
    }
    expected = run.end();
  }
}

void write_ismc_timeline_comment(indent_writer_t& writer,
                                 fragment_timeline_t const& timeline)
{
  // front() and back() need at least one run, and to_microseconds divides by the timescale.
  if(timeline.times_.empty() || timeline.timescale_ == 0)
    return;
  uint64_t const start =
    to_microseconds(timeline.times_.front().t_, timeline.timescale_);
  if(start < first_wall_clock_time_us)
    return;
  uint64_t const end =
    to_microseconds(timeline.times_.back().end(), timeline.timescale_);
  // The start appears twice, as ISO 8601 text and as whole seconds, before the end time.
  writer.write_comment(to_iso8601(start) + " / " +
                       to_decimal_u64(start / 1000000) + " - " +
                       to_iso8601(end));
}

} // namespace trov
