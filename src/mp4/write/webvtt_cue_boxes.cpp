/*
 * Reads, builds and writes the boxes of a WebVTT sample, and gives cues without a source
 * identifier a computed one. rewrite_vttc_boxes walks the boxes of a sample: a `vttc` without
 * `vsid` passes through vttc_i (child positions), vttc_t (copied texts), compute_vsid and
 * vttc_write into new memory, while other boxes are handed on as byte ranges. Sizes and writes
 * come in pairs that test the same conditions, so a child added to vttc_write has to be added to
 * vttc_size as well.
 */
#include "mp4/write/webvtt_cue_boxes.h"

#include "core/mp4_exception.h"
#include "core/mp4_hash.h"
#include "core/mp4_read.h"
#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/mp4_child_index.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/mp4_writer.h"

namespace trov {

namespace {

// The values index both count_ and pos_ of the child index, and vttc_slots, being last, is the
// number of slots.
enum vttc_slot : uint32_t
{
  vttc_iden,
  vttc_sttg,
  vttc_payl,
  vttc_vsid,
  vttc_ctim,
  vttc_slots
};

constexpr child_rule_t vttc_rules[] = {
  {make_fourcc("iden"), vttc_iden, false},
  {make_fourcc("sttg"), vttc_sttg, false},
  {make_fourcc("payl"), vttc_payl, false},
  {make_fourcc("vsid"), vttc_vsid, false},
  {make_fourcc("ctim"), vttc_ctim, false},
};

// 8 bytes of box header and the 4 bytes of the source identifier.
constexpr uint64_t vsid_box_size = 12;

// Samples are small; one block usually holds the whole rewritten sample.
constexpr uint64_t rewrite_block_size = 4096;

std::string text_of(box_reader::const_iterator const& child)
{
  return boxstring_i(*child).get_string();
}

uint64_t vsid_size() { return vsid_box_size; }

uint64_t vsid_write(uint32_t source_id, memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("vsid"), writer);
  writer.write_u32(source_id);
  TROV_END_ATOM(writer, start, vsid_size());
  return atom_size;
}

} // namespace

vttc_i::vttc_i(box_reader::box_t const& box) : reader_(box)
{
  child_index_t<vttc_slots> const index(reader_, vttc_rules);
  // Cue times belong to the sample's timing; a cue that carries its own
  // cannot be rewritten without losing them.
  if(index.count_[vttc_ctim] != 0)
    throw_assertion(TROV_415, __FILE__, __LINE__, __PRETTY_FUNCTION__,
                    "!\"Unsupported CueTimeBox (ctim)\"");
  // The count is tested, not the position: a repeated `payl` would still leave a valid position,
  // that of the last one.
  uint32_t const has_payl = index.count_[vttc_payl];
  TROV_PARSE_ASSERT(has_payl == 1 && "Need exactly one CuePayloadBox");
  iden_ = index.pos_[vttc_iden];
  sttg_ = index.pos_[vttc_sttg];
  payl_ = index.pos_[vttc_payl];
  vsid_ = index.pos_[vttc_vsid];
}

// Children that are absent leave their text empty and source_id_ at 0. A `vsid` holding 0
// therefore looks like no `vsid` in this record; only the view can tell the two apart.
vttc_t::vttc_t(vttc_i const& vttc)
{
  TROV_ASSERT(vttc.payl_ != vttc.end());
  payload_ = text_of(vttc.payl_);
  if(vttc.iden_ != vttc.end())
    iden_ = text_of(vttc.iden_);
  if(vttc.sttg_ != vttc.end())
    settings_ = text_of(vttc.sttg_);
  if(vttc.vsid_ != vttc.end())
  {
    box_reader::box_t const vsid = *vttc.vsid_;
    // Checked first because read_32 takes four bytes from the payload.
    TROV_PARSE_ASSERT(vsid.get_payload_size() == 4);
    source_id_ = read_32(vsid.get_payload_data());
  }
}

uint32_t vttc_t::compute_vsid()
{
  // The identifier text is left out of the hash. Equal payload and settings give equal values, so
  // the pieces of a cue in two samples match without any state kept between the samples.
  fnv1a_hash_t hash;
  hash.update_string(payload_);
  hash.update_string(settings_);
  source_id_ = hash.value();
  return source_id_;
}

uint64_t vttc_size(vttc_t const& vttc)
{
  TROV_ASSERT(!vttc.payload_.empty());
  // 8 is the header of the `vttc` itself. A cue with only a payload and a source identifier takes
  // 8 + boxstring_size(payload_) + 12 bytes.
  uint64_t size = 8 + boxstring_size(vttc.payload_);
  if(!vttc.iden_.empty())
    size += boxstring_size(vttc.iden_);
  if(!vttc.settings_.empty())
    size += boxstring_size(vttc.settings_);
  if(vttc.source_id_ != 0)
    size += vsid_size();
  return size;
}

uint64_t vttc_write(vttc_t const& vttc, memory_writer& writer)
{
  TROV_ASSERT(!vttc.payload_.empty());
  uint64_t const start = begin_atom(make_fourcc("vttc"), writer);
  if(!vttc.iden_.empty())
    boxstring_write(make_fourcc("iden"), vttc.iden_, writer);
  if(!vttc.settings_.empty())
    boxstring_write(make_fourcc("sttg"), vttc.settings_, writer);
  boxstring_write(make_fourcc("payl"), vttc.payload_, writer);
  if(vttc.source_id_ != 0)
    vsid_write(vttc.source_id_, writer);
  TROV_END_ATOM(writer, start, vttc_size(vttc));
  return atom_size;
}

uint64_t vtte_size() { return 8; }

uint64_t vtte_write(memory_writer& writer)
{
  uint64_t const start = begin_atom(make_fourcc("vtte"), writer);
  TROV_END_ATOM(writer, start, vtte_size());
  return atom_size;
}

uint64_t vtta_size(std::string const& text) { return boxstring_size(text); }

uint64_t vtta_write(std::string const& text, memory_writer& writer)
{
  return boxstring_write(make_fourcc("vtta"), text, writer);
}

void rewrite_vttc_boxes(buckets_t* sample)
{
  unique_buckets_ptr output = buckets_create();
  {
    bucket_writer out(output.get(), rewrite_block_size);
    uint64_t const size = buckets_size(sample);
    uint8_t const* const data = buckets_flatten(sample);
    // Without data the reader gets size 0, so the loop ends at once and the sample stays empty.
    box_reader const reader(data, data == nullptr ? 0 : size);
    for(box_reader::const_iterator it = reader.begin(); it != reader.end(); ++it)
    {
      box_reader::box_t const box = *it;
      if(box.type() == make_fourcc("vttc"))
      {
        // Building the view also checks cues that already have a `vsid`: a `ctim` child or a
        // missing payload fails the rewrite for them too.
        vttc_i const view(box);
        if(view.vsid_ == view.end())
        {
          vttc_t vttc(view);
          vttc.compute_vsid();
          // The exact size is needed before writing, as the block is allocated for this one box.
          uint64_t const vttc_bytes = vttc_size(vttc);
          memory_writer writer(out.allocate(vttc_bytes), vttc_bytes);
          vttc_write(vttc, writer);
          continue;
        }
      }
      // Everything else keeps its bytes: shared with the input, not copied.
      out.write(sample, it.offset(), box.size());
    }
  }
  // The reader works on the sample's bytes, so the sample may be cleared only after the loop. A
  // box refused above throws before this point.
  buckets_clear(sample);
  bucket_writer(sample, 0).write_all_buckets(output.get());
}

} // namespace trov
