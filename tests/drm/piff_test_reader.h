/*
 * Turns a fragmented MP4 held in memory into decrypted samples grouped by track id, and bytes into
 * MD5 text. One box walker is used at three levels: file, moof and traf. Within a traf, the header
 * and run boxes give sizes and a data position while the encryption box gives one record per
 * sample. Only after all the children are read are the two lists paired by index and the sample
 * bytes cut out and decrypted.
 */
#ifndef QUILLON_TESTS_DRM_PIFF_TEST_READER_H
#define QUILLON_TESTS_DRM_PIFF_TEST_READER_H

// An independent reader of protected fragments: moof/traf/tfhd/trun and the
// PIFF sample-encryption 'uuid' box read byte by byte, each sample
// decrypted by the OpenSSL reference decrypter with the test key.

#include "drm/cenc_test_media.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace trov_test::piff {

inline uint32_t be32(uint8_t const* p)
{
  // Each byte is widened before its shift, since a plain uint8_t promotes to int and a top byte of
  // 0x80 or more would not fit after << 24.
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline std::string md5_hex(std::vector<uint8_t> const& bytes)
{
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
  static char const digits[] = "0123456789abcdef";
  std::string text;
  for(unsigned int i = 0; i != size; ++i)
  {
    // High nibble first, so a byte 0xa5 gives "a5" and the 16-byte digest gives 32 lowercase
    // digits.
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

// The samples of each track of a fragmented file, decrypted by a reader of
// its own: moof/traf/tfhd/trun and the sample-encryption 'uuid' box read
// byte by byte, AES-CTR from OpenSSL (the reference decrypter).
inline std::map<uint32_t, std::vector<std::vector<uint8_t>>>
decrypted_samples(std::vector<uint8_t> const& file)
{
  static uint8_t const piff_senc[16] = {0xa2, 0x39, 0x4f, 0x52, 0x5a, 0x9b, 0x4f, 0x14,
                                        0xa2, 0x44, 0x6c, 0x42, 0x7c, 0x64, 0x8d, 0xf4};
  // Lists the boxes in [first, last) as type and payload bounds, without the 8-byte header: a box
  // at 100 of size 24 gives {108, 124}.
  auto children = [&](std::size_t first, std::size_t last) {
    std::vector<std::pair<std::string, std::pair<std::size_t, std::size_t>>> boxes;
    while(first + 8 <= last)
    {
      std::size_t const size = be32(&file[first]);
      // A size below 8 would stall or misalign the walk, and one past the end would leave the
      // parent, so the boxes found so far are returned.
      if(size < 8 || first + size > last)
        break;
      boxes.push_back({std::string(file.begin() + long(first) + 4, file.begin() + long(first) + 8),
                       {first + 8, first + size}});
      first += size;
    }
    return boxes;
  };
  trov_test::cenc::reference_decrypter_t const decrypter("cenc", 0, 0);
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> tracks;
  for(auto const& [type, moof] : children(0, file.size()))
  {
    if(type != "moof")
      continue;
    for(auto const& [traf_type, traf] : children(moof.first, moof.second))
    {
      if(traf_type != "traf")
        continue;
      uint32_t track_id = 0;
      uint32_t default_size = 0;
      // The payload starts 8 bytes into the moof, so this is the start of the box itself, the base
      // unless tfhd carries its own.
      uint64_t base = moof.first - 8;
      std::vector<uint32_t> sizes;
      int64_t data_offset = 0;
      std::vector<trov_test::cenc::record_t> records;
      for(auto const& [box, body] : children(traf.first, traf.second))
      {
        uint8_t const* p = &file[body.first];
        uint32_t const flags = be32(p) & 0xffffff;
        if(box == "tfhd")
        {
          track_id = be32(p + 4);
          std::size_t at = 8;
          if(flags & 0x1)
          {
            base = uint64_t(be32(p + at)) << 32 | be32(p + at + 4);
            at += 8;
          }
          // Sample description index and default duration are skipped, but must be counted to
          // reach the default size.
          at += (flags & 0x2) ? 4 : 0;
          at += (flags & 0x8) ? 4 : 0;
          if(flags & 0x10)
            default_size = be32(p + at);
        }
        else if(box == "trun")
        {
          uint32_t const count = be32(p + 4);
          std::size_t at = 8;
          if(flags & 0x1)
          {
            // The offset is signed; a negative one still works below, as the unsigned addition to
            // base wraps.
            data_offset = int32_t(be32(p + at));
            at += 4;
          }
          at += (flags & 0x4) ? 4 : 0;
          for(uint32_t i = 0; i != count; ++i)
          {
            at += (flags & 0x100) ? 4 : 0;
            // Falls back on the tfhd default, so tfhd has to come before trun in the traf.
            sizes.push_back((flags & 0x200) ? be32(p + at) : default_size);
            at += (flags & 0x200) ? 4 : 0;
            at += (flags & 0x400) ? 4 : 0;
            at += (flags & 0x800) ? 4 : 0;
          }
        }
        else if(box == "uuid" && std::equal(piff_senc, piff_senc + 16, p))
        {
          uint32_t const senc_flags = be32(p + 16) & 0xffffff;
          uint32_t const count = be32(p + 20);
          std::size_t at = 24;
          for(uint32_t i = 0; i != count; ++i)
          {
            // An 8-byte IV alone, or with sub-samples a 2-byte count and 6 bytes for each: two
            // sub-samples make 8 + 2 + 12 = 22 bytes.
            std::size_t const length =
              (senc_flags & 0x2) ? 8 + 2 + 6 * ((p[at + 8] << 8) | p[at + 9]) : 8;
            records.push_back(trov_test::cenc::read_record(
              std::vector<uint8_t>(p + at, p + at + length), 8));
            at += length;
          }
        }
      }
      // A mismatch fails the test without stopping it, so the loop below is bounded by both lists.
      EXPECT_EQ(records.size(), sizes.size()) << "track " << track_id;
      uint64_t at = base + uint64_t(data_offset);
      for(std::size_t i = 0; i != sizes.size() && i != records.size(); ++i)
      {
        std::vector<uint8_t> const sample(file.begin() + long(at),
                                          file.begin() + long(at + sizes[i]));
        // Appending keeps file order across fragments, so a track's samples run on from one moof
        // to the next.
        tracks[track_id].push_back(decrypter.decrypt(sample, records[i]));
        at += sizes[i];
      }
    }
  }
  return tracks;
}

} // namespace trov_test::piff

#endif
