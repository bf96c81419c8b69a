/*
 * Builds the descriptors that announce an elementary stream in the PMT, and applies HLS sample
 * encryption to audio frames and NAL units in place. The descriptor writers are chained: each
 * takes the position the previous one returned, and one with nothing to announce hands it back
 * unchanged. The bytes go out through write_descriptor, which holds the length and bounds checks.
 * The two encryption functions work on the caller's encoder and put its IV back, so that
 * successive frames or NAL units start from the same IV.
 */
#include "hls/ts_descriptors.h"

#include "core/mp4_aes.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "hls/ts_es_writers.h"
#include "manifest/smooth_description.h"
#include "manifest/track_description.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/model/mp4_track.h"

#include <algorithm>
#include <cstring>

namespace trov {

uint8_t* write_descriptor(uint8_t* out, uint8_t* last, uint8_t tag,
                          uint8_t const* body, std::size_t size)
{
  // The length field is one byte, so a larger size would be cut by the cast below.
  TROV_ASSERT_WHERE(TROV_500, size <= 255, "descriptor_length");
  TROV_ASSERT_WHERE(TROV_500, last - out >= static_cast<std::ptrdiff_t>(2 + size),
                    "ES_info_length");
  out[0] = tag;
  out[1] = static_cast<uint8_t>(size);
  // An empty body may come with a null pointer, which memcpy must not be given even for zero
  // bytes.
  if(size != 0)
    std::memcpy(out + 2, body, size);
  return out + 2 + size;
}

uint8_t* write_language_descriptor(uint8_t* out, uint8_t* last, trak_t const& track)
{
  std::string const& language = track.mdia_.mdhd_.language_;
  // The body has room for exactly three letters; the size test also guards the indexing below.
  if(language == "und" || language.size() != 3)
    return out;
  uint8_t const body[4] = {static_cast<uint8_t>(language[0]),
                           static_cast<uint8_t>(language[1]),
                           static_cast<uint8_t>(language[2]), 0x00};
  return write_descriptor(out, last, 0x0A, body, sizeof body);
}

uint8_t* write_max_bitrate_descriptor(uint8_t* out, uint8_t* last, trak_t const& track)
{
  uint32_t bitrate = get_sample_entry_avg_bitrate(track);
  if(bitrate == 0)
    bitrate = get_sample_entry_max_bitrate(track);
  if(bitrate == 0)
    return out;
  // The field counts units of 50 bytes per second in 22 bits under two set reserved bits: 128000
  // becomes 320, written as C0 01 40.
  uint32_t const units = bitrate / 400;
  uint8_t const body[3] = {static_cast<uint8_t>(0xC0 | ((units >> 16) & 0x3F)),
                           static_cast<uint8_t>(units >> 8),
                           static_cast<uint8_t>(units)};
  return write_descriptor(out, last, 0x0E, body, sizeof body);
}

uint8_t* write_private_data_indicator(uint8_t* out, uint8_t* last,
                                      sample_entry_t const& entry)
{
  uint32_t const fourcc = entry.get_original_fourcc();
  char const* id = "\0\0\0\0";
  if(fourcc == make_fourcc("mp4a"))
    id = "aacd";
  else if(fourcc == make_fourcc("ac-3"))
    id = "ac3d";
  else if(fourcc == make_fourcc("ec-3"))
    id = "ec3d";
  else if(fourcc == make_fourcc("avc1"))
    id = "zavc";
  return write_descriptor(out, last, 0x0F, reinterpret_cast<uint8_t const*>(id), 4);
}

namespace {

// audio_type of the setup information by Smooth code.
void audio_type(sample_entry_t const& entry, uint8_t* out)
{
  uint32_t const code = get_smooth_fourcc(entry);
  char const* type = "\0\0\0\0";
  if(code == make_fourcc("AACL"))
    type = "zaac";
  else if(code == make_fourcc("AACH"))
    type = "zach";
  else if(code == make_fourcc("AACP"))
    type = "zacp";
  else if(code == make_fourcc("ac-3") || code == make_fourcc("AC-3"))
    type = "zac3";
  else if(code == make_fourcc("EC-3"))
    type = "zec3";
  std::memcpy(out, type, 4);
}

} // namespace

std::vector<uint8_t> write_audio_setup_information(sample_entry_t const& entry,
                                                   std::vector<uint8_t> const& setup)
{
  TROV_ASSERT_WHERE(TROV_500, setup.size() <= 255, "setup_data_length");
  std::vector<uint8_t> info(audio_setup_information_size(
    static_cast<uint32_t>(setup.size())));
  audio_type(entry, info.data());
  info[4] = 0x00;
  info[5] = 0x00;
  info[6] = 0x01;
  info[7] = static_cast<uint8_t>(setup.size());
  std::copy(setup.begin(), setup.end(), info.begin() + 8);
  return info;
}

uint8_t* write_apad_registration(uint8_t* out, uint8_t* last,
                                 sample_entry_t const& entry,
                                 std::vector<uint8_t> const& setup)
{
  // The identifier and the eight fixed setup bytes count towards the descriptor's length, so a
  // setup above 243 bytes is refused by write_descriptor.
  std::vector<uint8_t> body = {'a', 'p', 'a', 'd'};
  std::vector<uint8_t> const info = write_audio_setup_information(entry, setup);
  body.insert(body.end(), info.begin(), info.end());
  return write_descriptor(out, last, 0x05, body.data(), body.size());
}

namespace {

// Runs `code` over the whole blocks of [first, last) in pieces of at most
// 128 bytes, so CBC chains across them.
void encrypt_blocks(trov_aes_encoder& encoder, uint8_t* first, uint8_t* last)
{
  while(last - first >= 16)
  {
    // Rounded down to whole blocks: 300 bytes go as 128, 128 and 32, and the last 12 stay as they
    // are.
    std::size_t const n =
      std::min<std::size_t>(128, static_cast<std::size_t>(last - first) / 16 * 16);
    encoder.code(first, first, n);
    first += n;
  }
}

} // namespace

void sample_aes_encrypt_frame(trov_aes_encoder& encoder, uint8_t* first,
                              uint8_t* last)
{
  if(last - first <= 16)
    return;
  uint128_t const iv = encoder.get_iv();
  uint8_t* const begin = first + 16;
  // The first 16 bytes and a tail shorter than a block stay clear: of 100 bytes, 80 are encrypted
  // and the last 4 are not.
  std::size_t const whole = static_cast<std::size_t>(last - begin) / 16 * 16;
  encrypt_blocks(encoder, begin, begin + whole);
  encoder.set_iv(iv);
}

void sample_aes_encrypt_nal(trov_aes_encoder& encoder, uint8_t* first,
                            uint8_t* last)
{
  if(last - first < 49)
    return;
  uint128_t const iv = encoder.get_iv();
  uint8_t* p = first + 32;
  // One block in ten is encrypted after 32 clear bytes, and a remainder of exactly 16 bytes stays
  // clear. In a NAL unit of 210 bytes these are bytes 32 to 47 and 192 to 207.
  while(last - p > 16)
  {
    encoder.code(p, p, 16);
    p += 16;
    p += std::min<std::ptrdiff_t>(144, last - p);
  }
  encoder.set_iv(iv);
}

} // namespace trov
