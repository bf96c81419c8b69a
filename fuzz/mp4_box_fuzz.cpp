// Walks arbitrary bytes as ISO-BMFF boxes, recursively into containers, and
// builds every read view that a box's type has, asking it for its fields.
// Only trov::exception may leave them; any out-of-bounds read is caught by
// the sanitizers.
#include "fuzz_util.h"

#include "mp4/entry/mp4_stsd_parse.h"
#include "mp4/model/mp4_track.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"

#include <cstddef>
#include <cstdint>

using namespace trov;
using trov::fuzz::guarded;

namespace {

// Deep nesting costs stack; real files nest fewer than 16 levels.
constexpr int max_depth = 32;

void walk(box_reader const& reader, int depth);

// The child boxes of a sample entry start after its fixed fields, whose
// size depends on the kind of entry: try the visual, audio and plain ones.
void sample_entry(box_reader::box_t const& entry, int depth)
{
  // The sums are 86, 36 and 16 bytes: an 8-byte box header, the 8 bytes that every sample entry
  // begins with, then 70 more for video, 20 for audio or none.
  for(uint64_t fixed : {8u + 8u + 70u, 8u + 8u + 20u, 8u + 8u})
  {
    // Without this test the start of the children could lie past the end of the entry. An entry of
    // 40 bytes skips 86, then is tried at 36 with 4 bytes left and at 16 with 24 bytes left.
    if(entry.size() < fixed)
      continue;
    // An offset that is wrong for the kind of entry may be refused; a guard for each lets the next
    // one still be tried.
    guarded([&] {
      sample_description_i const children(entry.data() + fixed,
                                          entry.data() + entry.size());
      walk(children.reader_, depth + 1);
    });
  }
}

// Every handler whose entries have fixed fields of their own, and one
// whose entries are kept raw.
constexpr uint32_t handlers[] = {
  make_fourcc("vide"), make_fourcc("soun"), make_fourcc("text"), make_fourcc("subt"),
  make_fourcc("meta"), make_fourcc("hint"), make_fourcc("data")};

// Exercises the fields of the views of one box.
using visit_t = void (*)(box_reader::box_t const&, int depth);

struct row_t
{
  uint32_t type_;
  visit_t visit_;
};

template<class View>
void build(box_reader::box_t const& box, int)
{
  View const view(box);
  (void)view;
}

// Needs a View with a reader_ over its children. A box that the view refuses throws before the
// walk, so none of its children are walked from here.
template<class View>
void container(box_reader::box_t const& box, int depth)
{
  View const view(box);
  walk(view.reader_, depth + 1);
}

// The rows may stand in any order. A row that descends must pass depth + 1, as max_depth is what
// ends the recursion on nested input. A getter without a guard of its own ends the visit of its
// box when it throws, and the calls after it are skipped.
constexpr row_t rows[] = {
  {make_fourcc("mvhd"),
   [](box_reader::box_t const& box, int) {
     mvhd_i const v(box);
     (void)v.get_creation_time();
     (void)v.get_modification_time();
     (void)v.get_duration();
     (void)v.get_rate();
     (void)v.get_volume();
     (void)v.get_matrix(8);
     (void)v.get_next_track_id();
     (void)v.timescale();
   }},
  {make_fourcc("tkhd"),
   [](box_reader::box_t const& box, int) {
     tkhd_i const v(box);
     (void)v.get_creation_time();
     (void)v.get_duration();
     (void)v.get_layer();
     (void)v.get_alternate_group();
     (void)v.get_volume();
     (void)v.get_matrix(8);
     (void)v.get_width();
     (void)v.get_height();
   }},
  {make_fourcc("trak"),
   [](box_reader::box_t const& box, int depth) {
     trak_i const v(box);
     walk(v.reader_, depth + 1);
     // The bitrate and the full model each have a guard, so a track that one of them refuses is
     // still given to the other. The children have been walked by then.
     guarded([&] { (void)v.get_average_bitrate(); });
     guarded([&] { trak_t const model(v); (void)model; });
   }},
  {make_fourcc("tref"),
   [](box_reader::box_t const& box, int) {
     tref_i const v(box);
     for(auto it = v.begin(); it != v.end(); ++it)
     {
       lyra_i const lyra(*it);
       for(uint32_t id : lyra.get_track_ids())
         (void)id;
     }
   }},
  {make_fourcc("mdia"), container<mdia_i>},
  {make_fourcc("mdhd"),
   [](box_reader::box_t const& box, int) {
     mdhd_i const v(box);
     (void)v.get_creation_time();
     (void)v.get_duration();
     (void)v.get_language();
   }},
  {make_fourcc("hdlr"),
   [](box_reader::box_t const& box, int) {
     hdlr_i const v(box);
     (void)v.get_handler_type();
     (void)v.get_name();
   }},
  {make_fourcc("elng"),
   [](box_reader::box_t const& box, int) {
     (void)elng_i(box).get_extended_language();
   }},
  {make_fourcc("minf"), container<minf_i>},
  {make_fourcc("dinf"), container<dinf_i>},
  {make_fourcc("dref"),
   [](box_reader::box_t const& box, int) {
     dref_i const v(box);
     // Each entry has its own guard, so one that is refused does not hide those after it.
     for(auto it = v.begin(); it != v.end(); ++it)
       guarded([&] {
         dref_entry_i const entry = *it;
         (void)entry.get_name();
         (void)entry.get_location();
       });
   }},
  {make_fourcc("edts"), container<edts_i>},
  {make_fourcc("elst"),
   [](box_reader::box_t const& box, int) {
     elst_i const v(box);
     for(elst_entry_t const e : v.entries())
       (void)e;
     (void)v.get_initial_delay(90000, 600);
     (void)v.get_initial_delay(300, 600);
   }},
  {make_fourcc("cprt"),
   [](box_reader::box_t const& box, int) {
     cprt_i const v(box);
     (void)v.get_language();
     (void)v.get_notice();
   }},
  {make_fourcc("kind"),
   [](box_reader::box_t const& box, int) { (void)kind_i(box).get_value(); }},
  {make_fourcc("stbl"), container<stbl_i>},
  {make_fourcc("stsd"),
   [](box_reader::box_t const& box, int depth) {
     stsd_i const v(box);
     for(auto it = v.begin(); it != v.end(); ++it)
     {
       sample_entry(*it, depth);
       // The handler type belongs to another box of the track, hdlr, which is not at hand here, so
       // each entry is parsed under every handler in the list, seven times in all.
       for(uint32_t handler : handlers)
         guarded([&] { (void)stsd_parse_entry(v.get_version(), *it, handler); });
     }
   }},
  {make_fourcc("vttC"), build<boxstring_i>},
  {make_fourcc("vtta"), build<boxstring_i>},
  {make_fourcc("sttg"), build<boxstring_i>},
  {make_fourcc("iden"), build<boxstring_i>},
  {make_fourcc("payl"), build<boxstring_i>},
  {make_fourcc("ctim"), build<boxstring_i>},
  {make_fourcc("sinf"), container<sinf_i>},
  {make_fourcc("frma"),
   [](box_reader::box_t const& box, int) { (void)frma_i(box).get_original_format(); }},
  {make_fourcc("schm"),
   [](box_reader::box_t const& box, int) {
     schm_i const v(box);
     (void)v.get_scheme_type();
     (void)v.get_major_version();
   }},
  {make_fourcc("schi"), container<schi_i>},
  {make_fourcc("tenc"),
   [](box_reader::box_t const& box, int) {
     tenc_i const v(box);
     (void)v.default_kid();
     // Each of these getters may refuse the box by itself; with a guard for each, the later ones
     // are not skipped.
     guarded([&] { (void)v.per_sample_iv_size(); });
     guarded([&] { (void)v.crypt_byte_block(); });
     guarded([&] { (void)v.skip_byte_block(); });
     guarded([&] { (void)v.constant_iv(); });
   }},
  {make_fourcc("pssh"),
   [](box_reader::box_t const& box, int) {
     pssh_i const v(box);
     (void)v.get_system_id();
     guarded([&] {
       for(uint128_t const& kid : v.get_kids())
         (void)kid;
     });
     guarded([&] { (void)v.get_system_data(); });
   }},
  {make_fourcc("uuid"),
   [](box_reader::box_t const& box, int) {
     // A uuid box is told apart by the 16-byte user type in its payload, not by its box type, so
     // it is offered to each of these views in turn, and those that do not fit may throw.
     guarded([&] { (void)tenc_i(box).default_kid(); });
     guarded([&] { (void)pssh_i(box).get_system_data(); });
     guarded([&] { build<tfxd_i>(box, 0); });
     guarded([&] { build<uuid_i>(box, 0); });
   }},
  {make_fourcc("stsz"),
   [](box_reader::box_t const& box, int) {
     stsz_i const v(box);
     uint64_t total = 0;
     for(uint32_t s : v.entries())
       total += s;
     if(v.size() != 0)
       (void)v.get_size(v.size() - 1);
     (void)total;
   }},
  // Fragment, index and event views.
  {make_fourcc("moov"),
   [](box_reader::box_t const& box, int depth) {
     moov_i const v(box);
     walk(v.reader_, depth + 1);
     guarded([&] { (void)v.find_trak(1); });
   }},
  {make_fourcc("mvex"), container<mvex_i>},
  {make_fourcc("trex"), build<trex_i>},
  {make_fourcc("moof"), container<moof_i>},
  {make_fourcc("traf"),
   [](box_reader::box_t const& box, int depth) {
     traf_i const v(box);
     walk(v.reader_, depth + 1);
     guarded([&] { (void)v.get_duration(1024); });
   }},
  {make_fourcc("tfhd"), build<tfhd_i>},
  {make_fourcc("trun"), build<trun_i>},
  {make_fourcc("tfdt"), build<tfdt_i>},
  {make_fourcc("mfra"), container<mfra_i>},
  {make_fourcc("tfra"), build<tfra_i>},
  {make_fourcc("sidx"), build<sidx_i>},
  {make_fourcc("emsg"), build<emsg_i>},
  {make_fourcc("prft"), build<prft_i>},
  {make_fourcc("ftyp"), build<ftyp_i>},
  {make_fourcc("styp"), build<ftyp_i>},
  {make_fourcc("bloc"), build<bloc_i>},
};

// Plain containers without a view of their own.
constexpr uint32_t plain_containers[] = {make_fourcc("udta"), make_fourcc("meta"),
                                         make_fourcc("edts")};

// Offers the box to every row and then to the plain containers, without stopping at a match. An
// edts box is therefore walked twice: through edts_i, and as a bare container even when that view
// refuses it.
void visit(box_reader::box_t const& box, int depth)
{
  uint32_t const type = box.type();
  for(row_t const& row : rows)
  {
    if(row.type_ == type)
      guarded([&] { row.visit_(box, depth); });
  }
  for(uint32_t container : plain_containers)
  {
    if(container == type)
      guarded([&] { walk(box_reader(box), depth + 1); });
  }
  // Asked of every box, also of types that no row knows.
  guarded([&] { (void)box.get_payload_size(); });
}

// One guard spans the loop, so a box header that the iterator refuses ends this level only, and
// the parent goes on with its next box. Depths 0 to 32 are walked, which makes 33 levels; a call
// with depth 33 returns at once.
void walk(box_reader const& reader, int depth)
{
  if(depth > max_depth)
    return;
  guarded([&] {
    for(auto it = reader.begin(); it != reader.end(); ++it)
      visit(*it, depth);
  });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size)
{
  walk(box_reader(data, size), 0);
  // The same bytes as the payload of a sample entry.
  guarded([&] {
    // This reaches the child-box parser directly, so the fuzzer need not first build an stsd and
    // an entry around the bytes.
    sample_description_i const children(data, data + size);
    (void)children.unknown_boxes_.size();
  });
  return 0;
}
