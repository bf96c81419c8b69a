/*
 * Builds a track model either with defaults, from a creation time and handler type, or from the
 * views of an existing trak box, and tells what kind of track it is. Reading goes down from trak_t
 * through mdia_t and minf_t to stbl_t, and the handler type travels along because sample entries
 * are parsed by it. Sample entries sit behind shared pointers but behave as values: copying an
 * stsd_t clones them. The kind tests use the handler type and, to tell video from still images,
 * the code of the first sample entry.
 */
#include "mp4/model/mp4_track.h"

#include "mp4/entry/mp4_stsd_parse.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_views_movie.h"
#include "mp4/mp4_views_stsd.h"

#include <utility>

namespace trov {

namespace {

constexpr uint32_t FOURCC_priv = make_fourcc("priv");
constexpr uint32_t FOURCC_text = make_fourcc("text");

// Copies the entries, not just the pointers, so a copied track can have its entries changed
// without touching the source. Entries must not be null here.
std::vector<std::shared_ptr<sample_entry_t>> clone_entries(
  std::vector<std::shared_ptr<sample_entry_t>> const& entries)
{
  std::vector<std::shared_ptr<sample_entry_t>> copies;
  copies.reserve(entries.size());
  for(std::shared_ptr<sample_entry_t> const& entry : entries)
    copies.emplace_back(entry->clone());
  return copies;
}

} // namespace

// ---------------------------------------------------------------------------
// stsd, stbl

stsd_t::stsd_t(stsd_t const& other)
  : sample_entries_(clone_entries(other.sample_entries_))
{
}

stsd_t& stsd_t::operator=(stsd_t const& other)
{
  // The clones are complete before the old list is replaced, so a clone that throws leaves this
  // object as it was.
  if(this != &other)
    sample_entries_ = clone_entries(other.sample_entries_);
  return *this;
}

// Numbering starts at 1: in a table of two entries 1 and 2 are accepted, while 0 and 3 fail as a
// parse error.
sample_entry_t const& stsd_t::operator[](uint32_t sample_description_index) const
{
  // The index comes from the file's stsc, tfhd or trex.
  TROV_PARSE_ASSERT(sample_description_index != 0 &&
                    sample_description_index - 1 < sample_entries_.size() &&
                    "Invalid sample_description_index");
  return *sample_entries_[sample_description_index - 1];
}

sample_entry_t& stsd_t::operator[](uint32_t sample_description_index)
{
  // Goes through the const overload for its range check. Casting the const away is allowed because
  // the table points to non-const entries.
  return const_cast<sample_entry_t&>(std::as_const(*this)[sample_description_index]);
}

// Takes over the sample descriptions and, for the two codecs below, a constant sample size. The
// tables that describe single samples are not read here.
stbl_t::stbl_t(stbl_i const& stbl, uint32_t handler_type)
{
  stsd_i const stsd(*stbl.stsd_);
  for(stsd_i::const_iterator it = stsd.begin(); it != stsd.end(); ++it)
    stsd_.sample_entries_.push_back(
      stsd_parse_entry(stsd.get_version(), *it, handler_type));

  // AC-3 and E-AC-3 frames have one size per entry: the table's constant.
  for(std::shared_ptr<sample_entry_t> const& entry : stsd_.sample_entries_)
  {
    uint32_t const codec = entry->get_original_fourcc();
    // The cast yields null for an entry that was not parsed as audio. If several entries qualify,
    // the size of the last one stays.
    auto const* audio = dynamic_cast<audio_sample_entry_t const*>(entry.get());
    if(audio != nullptr &&
       (codec == make_fourcc("ac-3") || codec == make_fourcc("ec-3")))
      stsz_.sample_size_ = audio->get_packet_size();
  }
}

// ---------------------------------------------------------------------------
// minf, dref

minf_t::minf_t(uint32_t handler_type)
{
  // Creates at most one media header; a handler type outside these four gets none.
  if(handler_type == fourcc::vide)
    vmhd_ = std::make_shared<vmhd_t>();
  else if(handler_type == fourcc::soun)
    smhd_ = std::make_shared<smhd_t>();
  else if(handler_type == fourcc::subt)
    sthd_ = std::make_shared<sthd_t>();
  else if(handler_type == fourcc::hint)
    hmhd_ = std::make_shared<hmhd_t>();
}

// Here the boxes present decide which media headers exist, not the handler type as in the
// constructor above. The handler type is only handed on for parsing the sample entries.
minf_t::minf_t(minf_i const& minf, uint32_t handler_type)
  : dref_(make_dref(dinf_i(*minf.dinf_))),
    stbl_(stbl_i(*minf.stbl_), handler_type)
{
  // The values in the boxes are not kept: writers use the defaults.
  if(minf.vmhd_ != minf.end())
    vmhd_ = std::make_shared<vmhd_t>();
  if(minf.smhd_ != minf.end())
    smhd_ = std::make_shared<smhd_t>();
  if(minf.sthd_ != minf.end())
    sthd_ = std::make_shared<sthd_t>();
  if(minf.hmhd_ != minf.end())
    hmhd_ = std::make_shared<hmhd_t>();
}

dref_t make_dref(dinf_i const& dinf)
{
  dref_i const dref(*dinf.dref_);
  dref_t result;
  // The table must mirror the box exactly, entry for entry, because data_reference_index_ refers
  // to positions in it. Entries that a new dref_t may bring along would shift them.
  result.table_.clear();
  for(dref_i::const_iterator it = dref.begin(); it != dref.end(); ++it)
  {
    dref_entry_i const entry = *it;
    result.table_.emplace_back(entry.get_entry_flags(), entry.get_name(),
                               entry.get_url());
  }
  return result;
}

// ---------------------------------------------------------------------------
// mdia

mdia_t::mdia_t(uint64_t creation_time, uint32_t handler_type)
  : hdlr_(handler_type), minf_(handler_type)
{
  mdhd_.creation_time_ = creation_time;
  mdhd_.modification_time_ = creation_time;
}

namespace {

uint32_t handler_type_of(mdia_i const& mdia)
{
  return hdlr_i(*mdia.hdlr_).get_handler_type();
}

} // namespace

// hdlr_ has to be declared before minf_ in the class: members are initialised in declaration
// order, and minf_ reads the handler type from it. The creation and modification times of the box
// are not taken over.
mdia_t::mdia_t(mdia_i const& mdia)
  : hdlr_(handler_type_of(mdia)),
    minf_(minf_i(*mdia.minf_), hdlr_.handler_type_)
{
  mdhd_i const mdhd(*mdia.mdhd_);
  mdhd_.timescale_ = mdhd.get_timescale();
  mdhd_.duration_ = mdhd.get_duration();
  mdhd_.language_ = mdhd.get_language();
  if(mdia.elng_ != mdia.end())
    extended_language_ = elng_i(*mdia.elng_).get_extended_language();
}

// ---------------------------------------------------------------------------
// udta

namespace {

udta_t read_udta(box_reader::box_t const& box)
{
  udta_t udta;
  box_reader const reader(box);
  for(box_reader::box_t const child : reader)
  {
    if(child.type() == make_fourcc("cprt"))
    {
      cprt_i const cprt(child);
      udta.cprts_.push_back(cprt_t{cprt.get_language(), cprt.get_notice()});
    }
    else if(child.type() == make_fourcc("kind"))
      udta.kinds_.insert(kind_i(child).get_value());
  }
  return udta;
}

} // namespace

// ---------------------------------------------------------------------------
// trak

trak_t::trak_t(uint64_t creation_time, uint32_t handler_type)
  : mdia_(creation_time, handler_type)
{
  tkhd_.creation_time_ = creation_time;
  tkhd_.modification_time_ = creation_time;
  // 8.8 fixed point: 1.0 for audio, 0 for the rest.
  tkhd_.volume_ = handler_type == fourcc::soun ? 0x0100 : 0;
}

trak_t::trak_t(trak_i const& trak) : mdia_(mdia_i(*trak.mdia_))
{
  tkhd_i const tkhd(*trak.tkhd_);
  // Flags, times and duration are the writer's: the box values are dropped.
  tkhd_.track_id_ = tkhd.get_track_id();
  tkhd_.layer_ = tkhd.get_layer();
  tkhd_.alternate_group_ = tkhd.get_alternate_group();
  tkhd_.volume_ = static_cast<int16_t>(tkhd.get_volume());
  for(uint32_t i = 0; i != 9; ++i)
    tkhd_.matrix_[i] = static_cast<int32_t>(tkhd.get_matrix(i));
  tkhd_.width_ = tkhd.get_width();
  tkhd_.height_ = tkhd.get_height();

  // An optional box that is absent compares equal to end(), and its member then keeps its default.
  // Each child of tref becomes one reference with its type and list of track IDs.
  if(trak.tref_ != trak.end())
  {
    tref_i const tref(*trak.tref_);
    for(box_reader::box_t const child : tref.reader_)
    {
      lyra_i const lyra(child);
      track_reference_t reference;
      reference.reference_type_ = lyra.get_reference_type();
      for(uint32_t const id : lyra.get_track_ids())
        reference.track_ids_.push_back(id);
      trefs_.push_back(std::move(reference));
    }
  }

  if(trak.edts_ != trak.end())
    edts_ = edts_t(edts_i(*trak.edts_));
  if(trak.udta_ != trak.end())
    udta_ = read_udta(*trak.udta_);

  // Has to run last, because it rewrites the handler type and sample entries that mdia_ was built
  // with.
  if(mdia_i(*trak.mdia_).is_c35x_track())
    xfrm_fourcc_c35x_to_metx(*this);
}

sample_entry_t const& trak_t::get_sample_entry(
  uint32_t sample_description_index) const
{
  return mdia_.minf_.stbl_.stsd_[sample_description_index];
}

sample_entry_t& trak_t::get_sample_entry(uint32_t sample_description_index)
{
  return mdia_.minf_.stbl_.stsd_[sample_description_index];
}

// Follows two indexes, from sample description to data reference. When the flag is set, the media
// data lies in the same file as the movie box.
bool trak_t::is_self_contained(uint32_t sample_description_index) const
{
  sample_entry_t const& entry = get_sample_entry(sample_description_index);
  dref_entry_t const& dref = mdia_.minf_.dref_[entry.data_reference_index_];
  return (dref.flags_ & dref_entry_t::self_contained_flag) != 0;
}

// ---------------------------------------------------------------------------
// Track kinds

namespace {

uint32_t handler_of(trak_t const& trak) { return trak.mdia_.hdlr_.handler_type_; }

bool is_still_image_code(uint32_t code)
{
  return code == make_fourcc("jpeg") || code == make_fourcc("png ");
}

} // namespace

// Null when the table is empty. The track still owns the entry, so the pointer is good only as
// long as that entry stays in the table.
sample_entry_t const* get_first_sample_entry(trak_t const& trak)
{
  auto const& entries = trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
  return entries.empty() ? nullptr : entries.front().get();
}

// Gives 0 for a track without sample entries. That matches no still-image code, so an empty track
// with a video handler counts as video.
uint32_t get_first_fourcc(trak_t const& trak)
{
  sample_entry_t const* const entry = get_first_sample_entry(trak);
  return entry == nullptr ? 0 : entry->get_original_fourcc();
}

bool is_audio(trak_t const& trak) { return trak.mdia_.hdlr_.is_audio(); }

bool has_video_handler(trak_t const& trak) { return trak.mdia_.hdlr_.is_video(); }

// The video handler covers moving and still pictures alike, and the first entry's code decides
// between them. is_video and is_image thus never both hold.
bool is_video(trak_t const& trak)
{
  return has_video_handler(trak) && !is_still_image_code(get_first_fourcc(trak));
}

bool is_image(trak_t const& trak)
{
  return has_video_handler(trak) && is_still_image_code(get_first_fourcc(trak));
}

bool is_data(trak_t const& trak) { return handler_of(trak) == fourcc::data; }

bool is_meta(trak_t const& trak) { return trak.mdia_.hdlr_.is_meta(); }

// Accepts two handler types, text and subt. Tracks with handler sbtl are not included;
// is_caption_track tests for those.
bool is_subtitle(trak_t const& trak)
{
  uint32_t const handler = handler_of(trak);
  return handler == fourcc::text || handler == fourcc::subt;
}

bool is_text(trak_t const& trak) { return trak.mdia_.hdlr_.is_text(); }

bool is_caption_track(trak_t const& trak)
{
  return handler_of(trak) == fourcc::sbtl;
}

// Looks through all entries, not just the first, since one track can mix clear and protected
// descriptions.
bool is_protected(trak_t const& trak)
{
  for(std::shared_ptr<sample_entry_t> const& entry :
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    if(entry != nullptr && !entry->sinfs_.empty())
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// SCTE-35 XML entries as XML metadata

void xfrm_fourcc_c35x_to_metx(trak_t& trak)
{
  // Checked before the loop, because the loop itself changes the handler type.
  TROV_ASSERT(trak.mdia_.hdlr_.handler_type_ == FOURCC_priv ||
              trak.mdia_.hdlr_.handler_type_ == FOURCC_text);
  uint32_t& handler_type = trak.mdia_.hdlr_.handler_type_;
  // An mp4s entry gets the signaling namespace and a dfxp entry the conditioning one; entries with
  // other codes stay as they are. The handler type is a reference into the track and turns to meta
  // only when some entry matches.
  for(std::shared_ptr<sample_entry_t>& entry :
      trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    char const* name_space = nullptr;
    if(entry->fourcc_ == make_fourcc("mp4s"))
      name_space = "http://www.cablelabs.com/namespaces/metadata/xsd/signaling/1.0";
    else if(entry->fourcc_ == make_fourcc("dfxp"))
      name_space = "http://www.cablelabs.com/namespaces/metadata/xsd/conditioning/2";
    else
      continue;
    handler_type = fourcc::meta;
    // A new entry object is needed because the entry changes its class, not just its code. Only
    // the fields assigned below are carried over from the old one.
    auto metx = std::make_shared<xml_meta_data_sample_entry_t>(make_fourcc("metx"));
    metx->namespace_ = name_space;
    metx->data_reference_index_ = entry->data_reference_index_;
    metx->buffer_size_db_ = entry->buffer_size_db_;
    metx->max_bitrate_ = entry->max_bitrate_;
    metx->avg_bitrate_ = entry->avg_bitrate_;
    // Replaced in its own slot, so sample description indexes remain valid.
    entry = std::move(metx);
  }
}

} // namespace trov
