#ifndef QUILLON_MP4_WRITE_WEBVTT_CUE_BOXES_H
#define QUILLON_MP4_WRITE_WEBVTT_CUE_BOXES_H

// The boxes of a WebVTT sample in ISO-BMFF: one `vttc` per cue active during
// the sample, `vtte` for a sample without cues and `vtta` for additional
// text. Holds the cue record, the view that reads a `vttc`, the size and
// write pairs, and the rewrite that gives every cue of a sample a source
// identifier, so that the pieces of a cue cut over two samples are known to
// be one cue.

#include "core/mp4_memory_writer.h"
#include "mp4/mp4_box_reader.h"

#include <cstdint>
#include <string>

struct buckets_t;

namespace trov {

/// The read view of one `vttc` box: where its known children are (the last
/// one when a type repeats). Refuses a `ctim` child ("!\"Unsupported
/// CueTimeBox (ctim)\"") and a `payl` count other than one ("has_payl == 1
/// && \"Need exactly one CuePayloadBox\""), both TROV_415 (the cue is the file's).
struct vttc_i
{
  explicit vttc_i(box_reader::box_t const& box);

  box_reader::const_iterator end() const { return reader_.end(); }

  box_reader reader_;
  box_reader::const_iterator iden_;
  box_reader::const_iterator sttg_;
  box_reader::const_iterator payl_;
  box_reader::const_iterator vsid_;
};

/// One cue. Texts are the bytes the WebVTT source gives, without a
/// terminating zero; an empty identifier or settings text is not written.
struct vttc_t
{
  /// The empty record: three empty texts and no source identifier.
  vttc_t() = default;

  /// The cue of a view: payload, identifier, settings and source identifier
  /// (a `vsid` payload must be exactly 4 bytes,
  /// "vsid.get_payload_size() == 4").
  explicit vttc_t(vttc_i const& vttc);

  /// Sets the source identifier to the 32-bit FNV-1a hash of the payload
  /// bytes followed by the settings bytes, and returns it.
  uint32_t compute_vsid();

  std::string iden_;
  std::string settings_;
  std::string payload_;
  /// 0 means none: no `vsid` box is written.
  uint32_t source_id_ = 0;
};

/// The `vttc` box with its children `iden`, `sttg`, `payl` and `vsid`, each
/// only when set (the payload always). Both refuse an empty payload
/// ("!vttc.payload_.empty()", code 13).
uint64_t vttc_size(vttc_t const& vttc);
uint64_t vttc_write(vttc_t const& vttc, memory_writer& writer);

/// The empty-cue box: 8 bytes, type `vtte`.
uint64_t vtte_size();
uint64_t vtte_write(memory_writer& writer);

/// The additional-text box: a text box of type `vtta`.
uint64_t vtta_size(std::string const& text);
uint64_t vtta_write(std::string const& text, memory_writer& writer);

/// Replaces the sample's bytes by the same boxes, each `vttc` without a
/// source identifier rewritten with the one computed from its payload and
/// settings. Cues that have one, and all other boxes, keep their bytes. On
/// failure the sample is left as it was.
void rewrite_vttc_boxes(buckets_t* sample);

} // namespace trov

#endif
