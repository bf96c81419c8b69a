// Feeds arbitrary codec configuration payloads to the sample-entry factory
// under every code it interprets, then asks the entry that was made for its
// properties, its codec private data (and an audio entry to write itself),
// a clone and a comparison with that clone. Input byte 0 picks the code,
// byte 1 the handler (audio, video, or a Dolby Vision configuration for a
// 'dvh1' entry); the rest is the payload. Bad input must fail with
// TROV_415, or with one of the entry's own named input checks; an entry
// that was made must answer and compare equal to its clone.
#include "fuzz_util.h"

#include "core/mp4_exception.h"
#include "core/mp4_memory_writer.h"
#include "core/mp4_read.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_writer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr uint32_t codes[] = {
  trov::make_fourcc("ac-3"), trov::make_fourcc("dtsc"), trov::make_fourcc("dts+"),
  trov::make_fourcc("dtsx"), trov::make_fourcc("ec-3"), trov::make_fourcc("wma "),
  trov::make_fourcc("mp4a"), trov::make_fourcc("av01"), trov::make_fourcc("avc1"),
  trov::make_fourcc("avc3"), trov::make_fourcc("hvc1"), trov::make_fourcc("mp4v"),
  trov::make_fourcc("vc-1"), trov::make_fourcc("ovc1"), trov::make_fourcc("vp09"),
  trov::make_fourcc("dvh1"), trov::make_fourcc("owma"), trov::make_fourcc("sowt")};

// The failures the entry itself raises for bad payloads (TROV_500).
bool is_named_input_check(trov::exception const& e)
{
  return std::strstr(e.what(), "(Invalid wfex box)") != nullptr ||
         std::strstr(e.what(), "(Dolby Vision must be Single Track Essence)") != nullptr;
}

template<typename Fn>
void bad_input_only(Fn fn)
{
  try
  {
    fn();
  }
  catch(trov::exception const& e)
  {
    if(e.get_result() != TROV_415 && !is_named_input_check(e))
      __builtin_trap();
  }
}

void ask_audio(trov::audio_sample_entry_t const& entry)
{
  // A payload that read may still hold reserved values that only a property
  // refuses (an AC-3 rate code of 3, a DTS-UHD payload code of 7).
  bad_input_only([&] { entry.get_channel_count(); });
  bad_input_only([&] { entry.get_samplerate(); });
  bad_input_only([&] { entry.get_packet_size(); });
  bad_input_only([&] { entry.get_samples_per_frame(); });
  bad_input_only([&] { entry.get_mime_type(); });
  entry.get_bits_per_sample();
}

void ask_video(trov::video_sample_entry_t const& entry)
{
  entry.get_display_aspect_ratio();
  // The NAL unit length needs the record that the code names (a Dolby
  // Vision entry gets its hvcC from another box).
  uint32_t const code = entry.get_original_fourcc();
  bool const avc = code == trov::make_fourcc("avc1") || code == trov::make_fourcc("avc3");
  bool const hevc = code == trov::make_fourcc("hvc1") || code == trov::make_fourcc("dvh1");
  if((!avc || entry.avcC_) && (!hevc || entry.hvcC_))
    entry.get_nal_unit_length_size();
}

// An audio entry that was made writes exactly the bytes its size names.
// (Visual entries refuse some records on purpose, such as VC-1 profiles
// without a dvc1 layout.)
void write_back(trov::sample_entry_t const& entry)
{
  trov::ftyp_t const brands;
  std::size_t const size = entry.size(brands);
  std::vector<uint8_t> buffer(size);
  trov::memory_writer writer(buffer.data(), buffer.size());
  if(entry.write(brands, writer) != size || writer.tell() != size)
    __builtin_trap();
}

void compare_with_clone(trov::sample_entry_t const& entry, bool video)
{
  std::unique_ptr<trov::sample_entry_t> const copy(entry.clone());
  if(video)
  {
    auto const& a = static_cast<trov::video_sample_entry_t const&>(entry);
    auto& b = static_cast<trov::video_sample_entry_t&>(*copy);
    if(a.compare(b) != 0 || !b.merge(a) || a.compare(b) != 0)
      __builtin_trap();
  }
  else
  {
    auto const& a = static_cast<trov::audio_sample_entry_t const&>(entry);
    auto const& b = static_cast<trov::audio_sample_entry_t const&>(*copy);
    if(a.compare(b) != 0 || !a.same_format(b))
      __builtin_trap();
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  if(size < 2)
    return 0;
  uint32_t const code = codes[data[0] % (sizeof codes / sizeof codes[0])];
  uint32_t const mode = data[1] % 3;
  std::vector<uint8_t> const payload(data + 2, data + size);
  bool const video = mode != 0;
  uint32_t const handler = trov::make_fourcc(video ? "vide" : "soun");

  std::shared_ptr<trov::sample_entry_t> entry;
  bad_input_only([&] {
    if(mode == 2)
    {
      auto dv = std::make_shared<trov::video_sample_entry_t>(trov::make_fourcc("dvh1"));
      dv->read_dolby_vision_config(payload);
      entry = dv;
    }
    else
    {
      entry = trov::create_sample_entry_from_boxes(handler, code, payload);
    }
  });
  if(!entry)
    return 0;

  if(video)
    ask_video(static_cast<trov::video_sample_entry_t const&>(*entry));
  else
  {
    ask_audio(static_cast<trov::audio_sample_entry_t const&>(*entry));
    bad_input_only([&] { write_back(*entry); });
  }
  // AVC and VC-1 private data come from the records of a video entry; an
  // audio entry under those codes is a caller's mistake, not bad input.
  if(video || (code != trov::make_fourcc("avc1") && code != trov::make_fourcc("vc-1")))
    bad_input_only([&] { trov::get_codec_private_data(*entry); });
  compare_with_clone(*entry, video);
  return 0;
}
