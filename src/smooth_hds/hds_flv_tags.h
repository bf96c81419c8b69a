#ifndef QUILLON_SMOOTH_HDS_HDS_FLV_TAGS_H
#define QUILLON_SMOOTH_HDS_HDS_FLV_TAGS_H

// The FLV tags of an HDS fragment's mdat: one writer per track turns the
// samples of its track fragment into audio, video or data tags (with the
// codec sequence headers a player needs, and the "SE" encryption filter of
// Flash Access when the track is protected) and adds one track run per tag
// to the fragment's moof; a writer of "onFI" script tags gives the time of
// day. All writers together write their tags in time order.

#include "drm/cpix.h"
#include "io/bucket_writer.h"
#include "mp4/model/mp4_fragment_samples.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_records.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace trov {

/// A producer of FLV tags.
class sample_writer
{
public:
  virtual ~sample_writer();

  /// True when there is nothing left to write.
  virtual bool done() const = 0;

  /// The time of the next tag in `timescale`, rounded down (a coarser
  /// timescale rounds the next tick of the writer's own up first).
  virtual uint64_t current_time(uint32_t timescale) const = 0;

  /// Appends the next tag (and the tags that must precede it), its
  /// timestamp counted from `origin_ms`.
  virtual void write(bucket_writer& writer, uint64_t origin_ms) = 0;
};

/// Writers in the order they were added.
struct sample_writers_t
{
  void add(std::unique_ptr<sample_writer> writer);

  /// Writes every tag of every writer: each time the writer with the
  /// earliest current time in milliseconds (the first added among equals)
  /// writes one tag; a writer is dropped once done.
  void write_all(bucket_writer& writer);

  std::vector<std::unique_ptr<sample_writer>> writers_;
  /// Where tag timestamps count from (milliseconds of the writers' times,
  /// none later than the first tag): the start of the fragment's era.
  /// Times themselves (the order of tags, onFI's time of day, the IVs)
  /// stay whole.
  uint64_t origin_ms_ = 0;
};

/// "onFI" script tags at start_ms, start_ms + 1000, ... before end_ms.
std::unique_ptr<sample_writer> create_onfi_writer(uint64_t start_ms,
                                                  uint64_t end_ms);

/// What decides whether a track's tags are encrypted.
struct flv_encryption_t
{
  /// The content-protection document of the presentation; none: clear.
  cpix::cpix_t const* document_ = nullptr;
  /// Whether the document may leave the track clear.
  bool allow_unencrypted_ = false;
  /// The track's digest: a key without an IV of its own starts each
  /// fragment at an IV derived from the digest and the fragment's time.
  std::array<uint8_t, 32> digest_{};
};

/// Appends the writer of one track: audio, video or data tags for the
/// samples [first, last) from `base_media_decode_time` on, whose bytes
/// lead `sample_data` (consumed from the front, not owned; the samples and
/// the chain must outlive the writer). Adds the track fragment (track id 1
/// audio, 2 video, 3 other) to `moof`; each tag adds one track run whose
/// data offset is the payload's position in the chain the tags are written
/// to (the caller adds where that chain starts). A sound track's tags are
/// timed from the start of its edit: the samples that end at or before it
/// (the encoder delay of AAC) get no tag, one that it starts inside of is
/// timed from 0.
///
/// A codec HDS does not carry fails with TROV_400 "Unsupported codec for
/// HDS (<code>)". With a document that selects a key for the track, the
/// payloads are encrypted with AES-128-CBC under a fresh IV per tag; a
/// track that is protected already fails the check "!get_opt_sinf(trak)",
/// a key without its content key the check on the key (both TROV_500).
void add_track_writer(sample_writers_t& writers, trak_t const& trak,
                      fragment_samples_t::const_iterator first,
                      fragment_samples_t::const_iterator last,
                      uint64_t base_media_decode_time, buckets_t* sample_data,
                      moof_t& moof, flv_encryption_t const& encryption);

} // namespace trov

#endif
