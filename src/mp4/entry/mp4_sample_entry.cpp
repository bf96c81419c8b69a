/*
 * Creates sample entries by handler type and code, copies them, and fills them from codec
 * configuration payloads. create_sample_entry picks the class from a table, and
 * create_sample_entry_from_boxes then lets audio and video entries parse the payload, while other
 * entries store it raw. Parsing derives bit rates, frame size, aspect ratio or colour from the
 * configuration, depending on the codec. Video entries own their parsed records through
 * unique_ptr, which is why their copying is written out by hand.
 */
#include "mp4/entry/mp4_sample_entry.h"

#include "codec/av1_util.h"
#include "codec/avc_util.h"
#include "codec/dts_util.h"
#include "codec/dtsx_util.h"
#include "codec/dvc_util.h"
#include "codec/ec3_util.h"
#include "codec/hvc_util.h"
#include "codec/vc1_util.h"
#include "codec/vpc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_read.h"
#include "mp4/mp4_box_reader.h"
#include "mp4/mp4_sample_entry_codes.h"
#include "mp4/mp4_waveformatex.h"

#include <utility>

namespace trov {

namespace {

constexpr uint32_t FOURCC_vpcC = make_fourcc("vpcC");

// Deep copy of an optional record: null stays null, and otherwise the two entries share nothing.
template<class T>
std::unique_ptr<T> copy_record(std::unique_ptr<T> const& record)
{
  return record ? std::make_unique<T>(*record) : nullptr;
}

// The WAVEFORMATEX of a 'wma ' entry: the fixed part and the codec data
// that its cbSize announces must both be there.
void check_waveformatex(std::vector<uint8_t> const& priv_data)
{
  TROV_ASSERT_WHERE(TROV_415, priv_data.size() >= 18, "Invalid wfex box");
  // The fixed part is known to be present by now, so its size field can be read. A 28-byte payload
  // may announce up to 10 extra bytes; 11 would need 29 and fails.
  std::size_t const private_size =
    waveformatex_i(priv_data.data()).extra_size();
  if(!(waveformatex_i::header_size + private_size <= priv_data.size()))
    throw_assertion_where(TROV_500, __FILE__, __LINE__, "Invalid wfex box",
                          "buffer + 18 + private_size <= box_end");
}

// Some writers hand over the whole vpcC box, header included, where the
// payload is expected.
bool is_whole_vpcC_box(std::vector<uint8_t> const& payload)
{
  // The length test comes first because the two reads touch the first 8 bytes. The box size must
  // equal the payload size exactly, so a box followed by further bytes does not count as whole.
  return payload.size() >= 8 && read_32(payload.data()) == payload.size() &&
         read_32(payload.data() + 4) == FOURCC_vpcC;
}

struct compressor_name_t
{
  uint32_t fourcc_;
  char const* name_;
};

// Scanned from the front by get_compressor_name, so the order of the rows does not matter as long
// as no code appears twice.
constexpr compressor_name_t compressor_names[] = {
  {fourcc::av01, "AOM Coding"},  {fourcc::avc1, "AVC Coding"},
  {fourcc::avc3, "AVC Coding"},  {fourcc::dva1, "DOVI Coding"},
  {fourcc::dvav, "DOVI Coding"}, {fourcc::dvh1, "DOVI Coding"},
  {fourcc::dvhe, "DOVI Coding"}, {fourcc::hev1, "HEVC Coding"},
  {fourcc::hvc1, "HEVC Coding"}, {make_fourcc("jpeg"), "JPEG Coding"},
  {fourcc::ovc1, "VC-1 Coding"}, {fourcc::vc_1, "VC-1 Coding"},
  {fourcc::vp08, "VPC Coding"},  {fourcc::vp09, "VPC Coding"},
  {fourcc::vp10, "VPC Coding"}};

// The factory table: the first row whose handler type matches, and whose
// code matches unless it is 0 (any code), makes the entry.
using create_fn = std::shared_ptr<sample_entry_t> (*)(uint32_t fourcc);

// Gives every entry class the same function signature, so that the table can hold plain function
// pointers.
template<class T>
std::shared_ptr<sample_entry_t> make(uint32_t fourcc)
{
  return std::make_shared<T>(fourcc);
}

// Timed-text documents are one format whatever code they came in under.
std::shared_ptr<sample_entry_t> make_dfxp(uint32_t /* fourcc */)
{
  // The requested code is dropped: an entry asked for as 'ttml' or 'TTML' carries 'dfxp' in
  // fourcc_.
  return std::make_shared<plain_text_sample_entry_t>(make_fourcc("dfxp"));
}

struct factory_row_t
{
  uint32_t handler_type_;
  uint32_t fourcc_;
  create_fn create_;
};

// Zero can serve as the wildcard because no code made of four printable characters has that value.
constexpr uint32_t any_code = 0;

// As the first match wins, a row for one particular code of a handler has to stand before an
// any_code row of the same handler; behind it, it would never be reached.
factory_row_t const factory_table[] = {
  {make_fourcc("vide"), any_code, make<video_sample_entry_t>},
  {make_fourcc("soun"), any_code, make<audio_sample_entry_t>},
  {make_fourcc("hint"), make_fourcc("rtmp"),
   make<adobe_mux_hint_sample_entry_t>},
  {make_fourcc("meta"), make_fourcc("metx"),
   make<xml_meta_data_sample_entry_t>},
  {make_fourcc("meta"), make_fourcc("urim"), make<uri_meta_sample_entry_t>},
  {make_fourcc("subt"), make_fourcc("sbtt"),
   make<text_subtitle_sample_entry_t>},
  {make_fourcc("subt"), make_fourcc("stpp"),
   make<xml_subtitle_sample_entry_t>},
  {make_fourcc("sbtl"), make_fourcc("csei"), make<plain_text_sample_entry_t>},
  {make_fourcc("text"), make_fourcc("dfxp"), make_dfxp},
  {make_fourcc("text"), make_fourcc("ttml"), make_dfxp},
  {make_fourcc("text"), make_fourcc("TTML"), make_dfxp},
  {make_fourcc("text"), make_fourcc("stxt"), make<simple_text_sample_entry_t>},
  {make_fourcc("text"), make_fourcc("tx3g"), make<text_sample_entry_t>},
  {make_fourcc("text"), make_fourcc("wvtt"), make<wvtt_sample_entry_t>}};

} // namespace

// ---------------------------------------------------------------------------
// Construction and copies
// ---------------------------------------------------------------------------

sample_entry_t::sample_entry_t(uint32_t fourcc) : fourcc_(fourcc) {}

sample_entry_t::~sample_entry_t() = default;

// The first sinf holds the code from before any protection. If add_sinf ran twice on 'avc1', the
// second sinf would record 'encv', but the front one still says 'avc1'.
uint32_t sample_entry_t::get_original_fourcc() const
{
  return sinfs_.empty() ? fourcc_ : sinfs_.front().original_format_;
}

// The name follows the code given at construction; a later change of fourcc_, as add_sinf makes,
// leaves it alone.
video_sample_entry_t::video_sample_entry_t(uint32_t fourcc)
  : sample_entry_t(fourcc), compressorname_(get_compressor_name(fourcc))
{
}

// Written out because unique_ptr members cannot be copied implicitly. A member added to the class
// must be added here and in operator= too, or copies silently lose its value.
video_sample_entry_t::video_sample_entry_t(video_sample_entry_t const& other)
  : sample_entry_t(other),
    width_(other.width_),
    height_(other.height_),
    horizresolution_(other.horizresolution_),
    vertresolution_(other.vertresolution_),
    frame_count_(other.frame_count_),
    compressorname_(other.compressorname_),
    depth_(other.depth_),
    mpeg2_seen_(copy_record(other.mpeg2_seen_)),
    av1C_(copy_record(other.av1C_)),
    avcC_(copy_record(other.avcC_)),
    dvc1_(copy_record(other.dvc1_)),
    dvcC_(copy_record(other.dvcC_)),
    hvcC_(copy_record(other.hvcC_)),
    vpcC_(copy_record(other.vpcC_)),
    pixel_aspect_ratio_(other.pixel_aspect_ratio_),
    colr_(other.colr_)
{
}

video_sample_entry_t& video_sample_entry_t::operator=(
  video_sample_entry_t const& other)
{
  // The records are copied before anything of *this changes.
  video_sample_entry_t copy(other);
  // Assigns the base part from the local copy. Since that copy is separate from both operands,
  // assigning an entry to itself works as well.
  sample_entry_t::operator=(copy);
  width_ = copy.width_;
  height_ = copy.height_;
  horizresolution_ = copy.horizresolution_;
  vertresolution_ = copy.vertresolution_;
  frame_count_ = copy.frame_count_;
  compressorname_.swap(copy.compressorname_);
  depth_ = copy.depth_;
  // Moving frees the record held before and takes over the copy's; a null in the source clears the
  // one here.
  mpeg2_seen_ = std::move(copy.mpeg2_seen_);
  av1C_ = std::move(copy.av1C_);
  avcC_ = std::move(copy.avcC_);
  dvc1_ = std::move(copy.dvc1_);
  dvcC_ = std::move(copy.dvcC_);
  hvcC_ = std::move(copy.hvcC_);
  vpcC_ = std::move(copy.vpcC_);
  pixel_aspect_ratio_ = copy.pixel_aspect_ratio_;
  colr_ = copy.colr_;
  return *this;
}

// Defined where the codec headers are included, since unique_ptr needs the complete record types
// to delete them.
video_sample_entry_t::~video_sample_entry_t() = default;

// The caller owns the returned object. As with the clones below, the copy is of exactly the class
// named here, so a class derived from it needs its own clone or the copy loses the derived part.
video_sample_entry_t* video_sample_entry_t::clone() const
{
  return new video_sample_entry_t(*this);
}

audio_sample_entry_t* audio_sample_entry_t::clone() const
{
  return new audio_sample_entry_t(*this);
}

hint_sample_entry_t* hint_sample_entry_t::clone() const
{
  return new hint_sample_entry_t(*this);
}

adobe_mux_hint_sample_entry_t* adobe_mux_hint_sample_entry_t::clone() const
{
  return new adobe_mux_hint_sample_entry_t(*this);
}

plain_text_sample_entry_t* plain_text_sample_entry_t::clone() const
{
  return new plain_text_sample_entry_t(*this);
}

simple_text_sample_entry_t* simple_text_sample_entry_t::clone() const
{
  return new simple_text_sample_entry_t(*this);
}

wvtt_sample_entry_t* wvtt_sample_entry_t::clone() const
{
  return new wvtt_sample_entry_t(*this);
}

text_sample_entry_t* text_sample_entry_t::clone() const
{
  return new text_sample_entry_t(*this);
}

subtitle_sample_entry_t* subtitle_sample_entry_t::clone() const
{
  return new subtitle_sample_entry_t(*this);
}

xml_subtitle_sample_entry_t* xml_subtitle_sample_entry_t::clone() const
{
  return new xml_subtitle_sample_entry_t(*this);
}

text_subtitle_sample_entry_t* text_subtitle_sample_entry_t::clone() const
{
  return new text_subtitle_sample_entry_t(*this);
}

meta_data_sample_entry_t* meta_data_sample_entry_t::clone() const
{
  return new meta_data_sample_entry_t(*this);
}

xml_meta_data_sample_entry_t* xml_meta_data_sample_entry_t::clone() const
{
  return new xml_meta_data_sample_entry_t(*this);
}

uri_meta_sample_entry_t* uri_meta_sample_entry_t::clone() const
{
  return new uri_meta_sample_entry_t(*this);
}

unknown_sample_entry_t* unknown_sample_entry_t::clone() const
{
  return new unknown_sample_entry_t(*this);
}

// A code without a row, such as 'mp4v', gives an empty name rather than an error.
std::string get_compressor_name(uint32_t fourcc)
{
  for(compressor_name_t const& row : compressor_names)
  {
    if(row.fourcc_ == fourcc)
      return row.name_;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Factory
// ---------------------------------------------------------------------------

std::shared_ptr<sample_entry_t> create_sample_entry(uint32_t handler_type,
                                                    uint32_t fourcc)
{
  for(factory_row_t const& row : factory_table)
  {
    if(row.handler_type_ == handler_type &&
       (row.fourcc_ == any_code || row.fourcc_ == fourcc))
      return row.create_(fourcc);
  }
  // No failure for unmatched pairs: 'subt' with 'tx3g' has no row, since 'tx3g' is listed under
  // 'text' only, and ends up here.
  return std::make_shared<unknown_sample_entry_t>(fourcc);
}

std::shared_ptr<sample_entry_t> create_sample_entry_from_boxes(
  uint32_t handler_type, uint32_t fourcc, std::vector<uint8_t> const& payload)
{
  std::shared_ptr<sample_entry_t> entry =
    create_sample_entry(handler_type, fourcc);
  // The static casts below rely on the factory table: its any_code rows make each 'soun' entry an
  // audio entry and each 'vide' entry a video entry. Changing those rows to make an unrelated
  // class would turn the casts into undefined behaviour.
  if(handler_type == fourcc::soun)
    static_cast<audio_sample_entry_t&>(*entry).read_codec_boxes(fourcc, payload);
  else if(handler_type == fourcc::vide)
    static_cast<video_sample_entry_t&>(*entry).read_codec_boxes(fourcc, payload);
  else
    entry->codec_config_ = payload;
  return entry;
}

// ---------------------------------------------------------------------------
// Reading codec configuration payloads
// ---------------------------------------------------------------------------

void audio_sample_entry_t::read_codec_boxes(uint32_t fourcc,
                                            std::vector<uint8_t> const& payload)
{
  uint8_t const* const data = payload.data();
  std::size_t const size = payload.size();
  if(fourcc == fourcc::ac_3)
  {
    // Sets the average only; max_bitrate_ keeps its value.
    avg_bitrate_ = dac3_t(data, size).get_bitrate();
  }
  else if(fourcc::is_dts(fourcc))
  {
    ddts_i const ddts(data, size);
    max_bitrate_ = ddts.get_max_bitrate();
    avg_bitrate_ = ddts.get_avg_bitrate();
  }
  else if(fourcc == fourcc::dtsx)
  {
    max_bitrate_ = udts_t(udts_i(data, size)).get_max_bitrate();
  }
  else if(fourcc == fourcc::ec_3)
  {
    // The data rate is in kbit/s, the fields in bit/s: 640 becomes 640000. One figure serves as
    // both maximum and average.
    max_bitrate_ = dec3_t(data, size).get_data_rate() * 1000;
    avg_bitrate_ = max_bitrate_;
  }
  else if(fourcc == fourcc::wma)
  {
    // waveformatex_i gets a pointer without a size, so the length has to be checked before it
    // reads.
    check_waveformatex(payload);
    // Bytes to bits: 16000 bytes per second are stored as 128000.
    avg_bitrate_ = waveformatex_i(data).average_bytes_per_second() * 8;
  }
  // Runs for every code, so a codec without a branch above still keeps its payload, with its bit
  // rates unchanged.
  codec_config_ = payload;
  channel_count_ = static_cast<uint16_t>(get_channel_count());
}

// A visual sample entry holds its frame size in 16 bits; a configuration
// that describes a larger picture cannot be carried without losing it.
static void set_frame_size(video_sample_entry_t& entry, uint32_t width,
                           uint32_t height)
{
  TROV_PARSE_ASSERT(width <= 0xffff && height <= 0xffff);
  // Without the check above, a width of 65536 would turn into 0 in this cast.
  entry.width_ = static_cast<uint16_t>(width);
  entry.height_ = static_cast<uint16_t>(height);
}

// The vpcC box of a VP entry given whole: its payload is read; the colour
// information stays as the entry's own colr box gave it.
static void create_video_sample_entry_vpcC(vpc::vpcC_t& vpcC,
                                           std::vector<uint8_t> const& payload)
{
  // Expects a payload that is_whole_vpcC_box has accepted: the first box is dereferenced without
  // testing for an empty range.
  box_reader const reader(payload.data(), payload.size());
  box_reader::box_t const box = *reader.begin();
  TROV_ASSERT(box.type() == FOURCC_vpcC);
  vpc::vpcC_read(vpcC, box.get_payload_data(), box.get_payload_size());
}

// Each branch decides whether the raw payload is kept as well: av01, mp4v and an accepted hvcC
// store it in codec_config_, while the AVC, VC-1 and VP branches keep their parsed record only. A
// code without a branch leaves the entry as it was.
void video_sample_entry_t::read_codec_boxes(uint32_t fourcc,
                                            std::vector<uint8_t> const& payload)
{
  uint8_t const* const data = payload.data();
  std::size_t const size = payload.size();
  if(fourcc == fourcc::av01)
  {
    av1C_ = std::make_unique<av1::av1C_t>();
    av1::av1C_read(*av1C_, data, size);
    codec_config_ = payload;
    colr_ = av1::get_colr(*av1C_);
    // 32-bit locals, so that set_frame_size sees the full value before it is narrowed to the
    // 16-bit fields.
    uint32_t width = width_;
    uint32_t height = height_;
    av1::get_width_height(*av1C_, width, height);
    set_frame_size(*this, width, height);
  }
  else if(fourcc == fourcc::avc1 || fourcc == fourcc::avc3)
  {
    avcC_ = std::make_unique<avc::avcC_t>();
    avc::avcC_read(*avcC_, data, size);
    pixel_aspect_ratio_ = avc::get_sar(*avcC_);
    colr_ = avcC_->get_colr();
    uint32_t width = width_;
    uint32_t height = height_;
    // When the configuration yields no size, the entry keeps the width and height it already had.
    if(avcC_->get_width_height(width, height) == TROV_OK)
      set_frame_size(*this, width, height);
  }
  else if(fourcc == fourcc::hev1 || fourcc == fourcc::hvc1)
  {
    // Created before the payload is judged, so hvcC_ is non-null even on the early return;
    // codec_config_, aspect ratio and colour then keep their earlier values.
    hvcC_ = std::make_unique<hvc::hvcC_t>();
    // Some writers leave an empty or pre-standard hvcC behind; the entry
    // then keeps a default record and takes its configuration from the
    // samples.
    if(size == 0 || data[0] != 1)
      return;
    hvc::hvcC_read(*hvcC_, data, size);
    codec_config_ = payload;
    pixel_aspect_ratio_ = hvc::get_sar(*hvcC_);
    colr_ = hvc::get_colr(*hvcC_);
  }
  else if(fourcc == fourcc::mp4v)
  {
    codec_config_ = payload;
  }
  else if(fourcc == fourcc::vc_1)
  {
    dvc1_ = std::make_unique<vc1::dvc1_t>();
    vc1::dvc1_read(*dvc1_, data, size);
    pixel_aspect_ratio_ = vc1::get_sar(*dvc1_);
  }
  else if(fourcc == fourcc::ovc1)
  {
    // Smooth Streaming's VC-1 entry carries the sequence and entry-point
    // headers bare; it is the same codec as 'vc-1'.
    fourcc_ = fourcc::vc_1;
    // The headers are stored unparsed, and must be in place before get_sar is asked for the aspect
    // ratio. The compressor name needs no update, as both codes map to the same text.
    dvc1_ = std::make_unique<vc1::dvc1_t>();
    dvc1_->seqhdr_ephdr_ = payload;
    pixel_aspect_ratio_ = vc1::get_sar(*dvc1_);
  }
  else if(fourcc == fourcc::vp08 || fourcc == fourcc::vp09 ||
          fourcc == fourcc::vp10)
  {
    vpcC_ = std::make_unique<vpc::vpcC_t>();
    // Only the bare payload sets colr_ from the configuration.
    if(is_whole_vpcC_box(payload))
    {
      create_video_sample_entry_vpcC(*vpcC_, payload);
    }
    else
    {
      vpc::vpcC_read(*vpcC_, data, size);
      colr_ = vpc::get_colr(*vpcC_);
    }
  }
}

void video_sample_entry_t::read_dolby_vision_config(
  std::vector<uint8_t> const& payload)
{
  dvcC_ = std::make_unique<dvc::dvcC_t>();
  dvc::dvcC_read(*dvcC_, payload.data(), payload.size());
  // Replaces whatever configuration payload the entry held before.
  codec_config_ = payload;
  // Dual-track (enhancement layer in its own track) and RPU-less streams
  // cannot be served from one track.
  bool const single_track =
    dvcC_->rpu_present_flag_ != 0 && dvcC_->bl_present_flag_ != 0;
  // Both flags are required: a track with RPU data but no base layer is refused with TROV_415, as
  // is a base layer without RPU data.
  TROV_ASSERT_WHERE(TROV_415, single_track,
                    "Dolby Vision must be Single Track Essence");
}

} // namespace trov
