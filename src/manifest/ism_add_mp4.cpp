// The tracks of a scanned MP4 input, with what the file says about the
// presentation as a whole: its brands, base location, asset identifier,
// protection-system headers and the bitrates of an embedded manifest.
#include "manifest/ism_add_input.h"

#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "io/http_redact.h"
#include "manifest/caption_tracks.h"
#include "manifest/track_description.h"
#include "manifest/track_type.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_views_asset.h"
#include "mp4/mp4_views_fragment.h"
#include "mp4/mp4_views_stsd.h"
#include "mp4/scheme_id.h"

#include <memory>
#include <string>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t fourcc_trak = make_fourcc("trak");
constexpr uint32_t fourcc_pssh = make_fourcc("pssh");

// The compatible brands that change how the file is served.
struct file_brands_t
{
  bool zave_ = false;
  bool cmfc_ = false;
  bool ccea_ = false;
};

file_brands_t read_brands(mp4_scanner_t const& scanner, ism_t& ism)
{
  file_brands_t brands;
  if(scanner.ftyp_ == scanner.end())
    return brands;
  unique_buckets_ptr const box = scanner.read(scanner.ftyp_);
  ftyp_i const ftyp(box.get());
  for(uint32_t i = 0; i != ftyp.size(); ++i)
  {
    uint32_t const brand = ftyp[i];
    brands.zave_ |= brand == make_fourcc("zave");
    brands.cmfc_ |= brand == make_fourcc("cmfc");
    brands.ccea_ |= brand == make_fourcc("ccea");
  }
  // The last input with a file type decides.
  ism.preset_input_ = brands.zave_;
  return brands;
}

void read_base_location(mp4_scanner_t const& scanner, ism_t& ism)
{
  if(scanner.bloc_ == scanner.end())
    return;
  unique_buckets_ptr const box = scanner.read(scanner.bloc_);
  bloc_i const bloc(box.get());
  ism.base_location = std::string(bloc.get_base_location());
  ism.purchase_location = std::string(bloc.get_purchase_location());
}

// The manifest a live encoder left in the file, of which only the bitrates
// are used; the last one before the movie box counts. Null without one.
std::unique_ptr<ism_t> read_embedded_manifest(mp4_process_context_t& context,
                                              mp4_scanner_t const& scanner)
{
  std::unique_ptr<ism_t> embedded;
  if(scanner.uuid_ == scanner.end())
    return embedded;
  for(mp4_scanner_t::const_iterator it = scanner.uuid_;
      it.offset() < scanner.moov_.offset(); ++it)
  {
    if(it->type_ != fourcc::uuid)
      continue;
    unique_buckets_ptr const bytes = scanner.read(it);
    box_reader::box_t const box(bytes.get());
    if(!is_uuid_box_of(box, mp4_uuid_lsmb))
      continue;
    lsmb_i const lsmb(box);
    std::string_view const text = lsmb.get_manifest();
    auto manifest = std::make_unique<ism_t>(url_t("no_file.is"));
    manifest->open_from_memory(&context, text.data(), text.data() + text.size());
    embedded = std::move(manifest);
  }
  return embedded;
}

void read_protection_headers(moov_i const& moov, ism_t& ism)
{
  for(box_reader::const_iterator it = moov.pssh_; it != moov.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == fourcc_pssh || is_uuid_box_of(box, mp4_uuid_pssh))
      insert_pssh(ism.drm_.pssh, pssh_t(pssh_i(box)));
  }
}

std::vector<std::shared_ptr<sample_entry_t>> const& entries(trak_t const& trak)
{
  return trak.mdia_.minf_.stbl_.stsd_.sample_entries_;
}

bool all_entries_are(trak_t const& trak, uint32_t handler_type, uint32_t fourcc)
{
  if(trak.mdia_.hdlr_.handler_type_ != handler_type || entries(trak).empty())
    return false;
  for(auto const& entry : entries(trak))
  {
    if(entry->get_original_fourcc() != fourcc)
      return false;
  }
  return true;
}

// Subtitles drawn as images need far more than text ones.
bool carries_images(trak_t const& trak)
{
  for(auto const& entry : entries(trak))
  {
    auto const* xml = dynamic_cast<xml_subtitle_sample_entry_t const*>(entry.get());
    if(xml == nullptr)
      continue;
    std::string const& types = xml->auxiliary_mime_types_;
    std::size_t first = 0;
    while(first < types.size())
    {
      std::size_t last = types.find(' ', first);
      if(last == std::string::npos)
        last = types.size();
      if(last - first >= 5 && types.compare(first, 5, "image") == 0)
        return true;
      first = last + 1;
    }
  }
  return false;
}

uint32_t round_up_to_1000(uint64_t bitrate)
{
  uint64_t const rounded = (bitrate + 999) / 1000 * 1000;
  // The largest multiple of 1000 that 32 bits hold.
  return rounded > 4294967000u ? 4294967000u : static_cast<uint32_t>(rounded);
}

// What one call of ism_add_mp4 shares between its tracks.
struct mp4_input_t
{
  mp4_process_context_t& context_;
  ism_t& ism_;
  mp4_scanner_t const& scanner_;
  ism_input_t const& input_;
  uint32_t flags_;
  file_brands_t brands_;
  std::unique_ptr<ism_t> embedded_;
};

// The average and maximum bitrate of the track, from the first source that
// knows: its sample entries, the embedded manifest, its sample sizes, its
// kind of subtitles, and its samples. A fragmented file's movie box has no
// samples to size: without a btrt or esds bitrate its track would be
// announced at 0 bit/s, named so in every playlist, and chosen by players
// whatever their bandwidth.
void set_bitrates(mp4_input_t const& in, trak_i const& view, trak_t& trak)
{
  uint32_t average = get_sample_entry_avg_bitrate(trak);
  uint32_t maximum = get_sample_entry_max_bitrate(trak);
  uint32_t const track_id = trak.tkhd_.track_id_;
  if(in.embedded_ != nullptr)
  {
    for(smil_switch_t const& record : in.embedded_->tracks_)
    {
      if(record.trak_.tkhd_.track_id_ != track_id)
        continue;
      if(average == 0)
        average = get_sample_entry_avg_bitrate(record.trak_);
      if(maximum == 0)
        maximum = get_sample_entry_max_bitrate(record.trak_);
      break;
    }
  }
  if(average == 0)
    average = round_up_to_1000(view.get_average_bitrate());
  if(average == 0)
  {
    if(all_entries_are(trak, make_fourcc("subt"), make_fourcc("stpp")))
      average = carries_images(trak) ? 64000 : 1000;
    else if(all_entries_are(trak, make_fourcc("text"), make_fourcc("dfxp")))
      average = 1000;
  }
  if(average == 0 && !is_meta(trak))
  {
    std::pair<uint32_t, uint32_t> const bitrates = get_bitrates_from_samples(
      in.context_, in.scanner_, in.input_.attributes_.src, track_id);
    average = round_up_to_1000(bitrates.first);
    maximum = round_up_to_1000(bitrates.second);
  }
  for(auto& entry : trak.mdia_.minf_.stbl_.stsd_.sample_entries_)
  {
    entry->avg_bitrate_ = average;
    entry->max_bitrate_ = maximum;
  }
}

// The Adobe Access headers of the entries protected with the Adobe scheme.
void add_adkm_psshs(trak_t const& trak, ism_t& ism)
{
  for(auto const& entry : entries(trak))
  {
    if(entry->sinfs_.empty())
      continue;
    // The record keeps the schi payload; the view wants the whole box.
    std::vector<uint8_t> const& payload = entry->sinfs_.front().schi_;
    std::vector<uint8_t> schi(8);
    write_32(schi.data(), static_cast<uint32_t>(8 + payload.size()));
    write_32(schi.data() + 4, make_fourcc("schi"));
    schi.insert(schi.end(), payload.begin(), payload.end());
    schi_i const view(box_reader::box_t(schi.data(), schi.size()));
    if(view.adkm_ != view.end())
      insert_pssh(ism.drm_.pssh, create_adkm_pssh(*view.adkm_));
  }
}

void add_captions(mp4_input_t const& in, smil_switch_t const& record)
{
  bool const captions_wanted =
    in.input_.track_type_.empty() || in.input_.track_type_ == "textstream";
  if(!captions_wanted || !is_video(record.trak_))
    return;
  bool found = in.brands_.ccea_;
  if(!found && (in.flags_ & ism_add_input_scan_captions) != 0 &&
     !entries(record.trak_).empty() &&
     entries(record.trak_).front()->sinfs_.empty())
  {
    uint32_t const track_id = record.trak_.tkhd_.track_id_;
    if(log_enabled(&in.context_, log_level_debug))
      in.context_.log_debug("scanning for subtitles in " +
                            redact_http_text(record.src.to_string()) + ":" +
                            std::to_string(track_id));
    found = scan_for_captions(in.context_, in.scanner_,
                              in.input_.attributes_.src, track_id);
  }
  if(!found)
    return;
  smil_switch_t captions = record;
  morph_captions(captions);
  in.ism_.tracks_.push_back(std::move(captions));
}

void add_trak(mp4_input_t const& in, box_reader::box_t const& box)
{
  trak_i const view(box);
  trak_t trak(view);

  if(in.brands_.cmfc_)
  {
    stbl_i const stbl(*minf_i(*mdia_i(*view.mdia_).minf_).stbl_);
    bool const no_stss = stbl.stss_ == stbl.end();
    trak.mdia_.minf_.stbl_.stss_.all_sync_ = no_stss;
    // Every sample of such a track is a sync sample: it can serve trick
    // play.
    if(is_video(trak) && no_stss && !is_trickmode(trak))
      trak.udta_.kinds_.emplace(dashif_trickmode.scheme_id_uri, "");
  }

  ism_input_t const& input = in.input_;
  if(input.track_id_ != 0 && input.track_id_ != trak.tkhd_.track_id_)
    return;
  bool const taken =
    ((in.flags_ & ism_add_input_scan_captions) != 0 &&
     input.track_type_ == "textstream" && is_video(trak)) ||
    input.matches_trak(box);
  if(!taken)
    return;

  set_bitrates(in, view, trak);
  smil_switch_t const record = make_smil_switch(input.attributes_, trak);
  if(input.track_type_.empty() ||
     input.track_type_ == get_track_type(record.trak_))
  {
    in.ism_.tracks_.push_back(record);
    add_adkm_psshs(record.trak_, in.ism_);
  }
  add_captions(in, record);
}

} // namespace

void ism_add_mp4(mp4_process_context_t& context, ism_t& ism,
                 mp4_scanner_t& scanner, ism_input_t const& input,
                 uint32_t flags)
{
  mp4_input_t in{context, ism, scanner, input, flags, {}, nullptr};
  in.brands_ = read_brands(scanner, ism);
  read_base_location(scanner, ism);
  in.embedded_ = read_embedded_manifest(context, scanner);

  unique_buckets_ptr const moov_box = scanner.read(scanner.moov_);
  moov_i const moov(moov_box.get());
  if(moov.ainf_ != moov.end())
    ism.apid = ainf_i(*moov.ainf_).get_apid();
  read_protection_headers(moov, ism);

  for(box_reader::const_iterator it = moov.trak_; it != moov.end(); ++it)
  {
    box_reader::box_t const box = *it;
    if(box.type() == fourcc_trak)
      add_trak(in, box);
  }
}

} // namespace trov
