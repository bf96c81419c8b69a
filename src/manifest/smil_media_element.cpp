// One media element of a manifest's switch (video, audio, textstream, ...):
// its attributes and param children describe a track well enough to build
// its sample entry without opening the media.
#include "manifest/smil_reader.h"

#include "codec/aac_util.h"
#include "codec/avc_util.h"
#include "core/mp4_exception.h"
#include "core/mp4_language.h"
#include "core/mp4_read.h"
#include "core/mp4_util.h"
#include "core/hex16_util.h"
#include "manifest/ism.h"
#include "manifest/ism_keys.h"
#include "manifest/track_role.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/entry/mp4_protection.h"
#include "mp4/scheme_id.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace trov {

namespace {

constexpr uint32_t fcc(char const (&code)[5]) { return make_fourcc(code); }

bool one_of(uint32_t code, std::initializer_list<uint32_t> codes)
{
  for(uint32_t c : codes)
    if(c == code)
      return true;
  return false;
}

// Gathers one media element in three steps: set_attributes() takes the element's own attributes,
// on_child_element() takes the params, and end_element() turns the result into one track record.
// Both sources go through set(), so for a key that simply stores its value a param replaces an
// attribute of the same name. Nothing reaches ism_.tracks_ before the element closes.
struct xml_audio_video : xml_element_parser
{
  xml_audio_video(ism_t& ism, char const* type) : ism_(ism), type_(type) {}

  std::unique_ptr<xml_element_parser>
  on_child_element(char const* name, uint32_t /* length */,
                   char const** atts) override
  {
    if(std::strcmp(name, "param") != 0)
      return std::make_unique<xml_warning_element_parser>();
    try
    {
      char const* key = nullptr;
      char const* value = nullptr;
      get_name_value(atts, "value", key, value);
      set(key, value);
    }
    catch(exception const&)
    {
      rethrow_in_element(name);
    }
    return std::make_unique<xml_element_parser>();
  }

  void end_element(char const* name) override
  {
    try
    {
      // The record can only be built here, since a param may still change the codec, the size or
      // the protection. When make_record() throws, no track is added.
      ism_.tracks_.push_back(make_record());
    }
    catch(exception const&)
    {
      rethrow_in_element(name);
    }
  }

  // Reads name and value pairs up to the null pointer that ends them. Must run before the params
  // arrive. Errors leave without the element's name, which the switch parser adds.
  void set_attributes(char const** atts)
  {
    for(char const** att = atts; *att != nullptr; att += 2)
      set(att[0], att[1]);
  }

  // Decimal values name the attribute in their error: "Invalid character
  // conversion (x)" alone does not tell the operator where to look.
  uint32_t decimal(std::string const& key, std::string const& value)
  {
    try
    {
      return parse_uint32(value);
    }
    catch(exception const& e)
    {
      // Keeps the result code and extends the text. With the element's name added further up, a
      // bad TimeScale on a video reads "... in TimeScale in element video".
      throw exception(e.get_result(), std::string(e.what()) + " in " + key);
    }
  }

  // Four characters, or the "0x" and eight hexadecimal digits that
  // fourcc_to_string writes for a code that is not printable (an encoder
  // may announce any sample entry), so that every manifest this server
  // writes reads back.
  static uint32_t read_fourcc(std::string const& value)
  {
    // Length decides first, so "0x12" is a code of four characters and not a number.
    if(value.size() == 4)
      return fourcc_from_string(value);
    bool const hex = value.size() == 10 && value.compare(0, 2, "0x") == 0 &&
                     value.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
    // The digits are checked before std::stoul, which would stop quietly at a bad one:
    // "0x0000000g" is refused here instead of being read as 0. Eight digits always fit 32 bits.
    if(!hex)
      throw exception(TROV_400, "Invalid FourCC");
    return static_cast<uint32_t>(std::stoul(value.substr(2), nullptr, 16));
  }

  // Keys match case-sensitively, and one that is not listed is ignored without a warning. Role,
  // trackRef and Subtype "DESC" add to a collection, so an earlier value stays; the FourCC and
  // AudioTag results depend on which comes first.
  void set(std::string const& key, std::string const& value)
  {
    // Only a leading "mp4:" is cut, so "mp4:video.mp4" becomes "video.mp4". The rest stays as
    // written until make_record() resolves it.
    if(key == "src")
      src_ = value.size() > 3 && value.compare(0, 4, "mp4:") == 0
               ? value.substr(4) : value;
    else if(key == "trackID")
      track_id_ = decimal(key, value);
    else if(key == "trackName")
      track_name_ = value;
    else if(key == "FourCC")
      set_fourcc(value);
    else if(key == "AudioTag")
    {
      // The tag is a fallback for a missing FourCC. It never replaces a code already set, and a
      // FourCC that comes later overwrites it.
      if(decimal(key, value) == 255 && fourcc_ == 0)
        fourcc_ = fcc("AACL");
    }
    else if(key == "TimeScale" || key == "timeScale" || key == "timescale")
      timescale_ = decimal(key, value);
    else if(key == "systemBitrate" || key == "system-bitrate")
      system_bitrate_ = decimal(key, value);
    else if(key == "NominalBitrate" || key == "track_maxbitrate")
      nominal_bitrate_ = decimal(key, value);
    else if(key == "systemLanguage")
      system_language_ = value;
    else if(key == "parentTrackName")
      parent_track_name_ = value;
    else if(key == "Subtype")
    {
      subtype_ = value;
      // The subtype text is kept as well; the extra kind ends up in the track's udta box through
      // make_trak().
      if(value == "DESC")
        kinds_.insert(audio_purpose_cs_2007_2);
    }
    else if(key == "Role")
      kinds_.emplace(dash_role_2011.scheme_id_uri,
                     get_role_name(parse_role(value)));
    else if(key == "Description")
      description_ = value;
    else if(key == "InitialPTS")
    {
      // Parsed as 64 bits, so decimal() cannot serve here, but the error names the key in the same
      // way.
      try
      {
        initial_pts_ = parse_uint64(value.data(), value.data() + value.size());
      }
      catch(exception const& e)
      {
        throw exception(e.get_result(), std::string(e.what()) + " in " + key);
      }
    }
    else if(key == "trackRef")
      track_refs_.push_back(decimal(key, value));
    else if(key == "CodecPrivateData")
      codec_private_data_ = hex_to_bytes(value);
    else if(key == "FourCCData")
      fourcc_data_ = hex_to_bytes(value);
    else if(key == "NALUnitLengthField")
      nal_unit_length_ = decimal(key, value);
    else if(key == "MaxWidth")
      max_width_ = decimal(key, value);
    else if(key == "MaxHeight")
      max_height_ = decimal(key, value);
    else if(key == "SamplingRate")
      sampling_rate_ = decimal(key, value);
    else if(key == "Channels")
      channels_ = decimal(key, value);
    else if(key == "PacketSize")
      packet_size_ = decimal(key, value);
    else if(key == "AlgorithmID")
      algorithm_id_ = decimal(key, value);
    else if(key == "IVSize")
      iv_size_ = decimal(key, value);
    else if(key == "Scheme")
      scheme_ = value.size() == 4 ? fourcc_from_string(value) : 0;
    else if(key == "SchemeVersion")
    {
      // The major number goes in the upper 16 bits and the minor in the lower: "1.1" gives
      // 0x00010001. std::atoi stops at the dot, so the first call sees only the major part.
      // Without a dot the version is 0.
      std::size_t const dot = value.find('.');
      scheme_version_ =
        dot == std::string::npos
          ? 0
          : (static_cast<uint32_t>(std::atoi(value.c_str())) << 16) |
              (static_cast<uint32_t>(std::atoi(value.c_str() + dot + 1)) &
               0xffff);
    }
    else if(key == "KID")
      kid_ = parse_key_hex(value, "KID");
    else if(key == "manifestOutput")
      manifest_output_ = xml_attribute_to_bool(value.data(), value.size());
  }

  // Folds synonyms into one code so that later tests need a single spelling. "H264" is stored as
  // AVC1, which makes codec_data() build an avcC record and entry_fourcc() return avc1.
  void set_fourcc(std::string const& value)
  {
    // An empty value means no code, which also lets a later AudioTag fill it in.
    if(value.empty())
    {
      fourcc_ = 0;
      return;
    }
    uint32_t const code = read_fourcc(value);
    if(one_of(code, {fcc("AVC1"), fcc("H264"), fcc("X264"), fcc("DAVC")}))
      fourcc_ = fcc("AVC1");
    else if(one_of(code, {fcc("TTML"), fcc("ttml"), fcc("DFXP")}))
      fourcc_ = fcc("dfxp");
    else
      fourcc_ = code;
  }

  // Depends on type_ and, for text, on fourcc_, so both must be final when it is called.
  uint32_t handler_type() const
  {
    if(type_ == "video" || type_ == "img")
      return fcc("vide");
    if(type_ == "audio")
      return fcc("soun");
    if(type_ == "textstream")
    {
      // Text tracks differ in handler by their format: csei gives sbtl, stpp gives subt, and the
      // rest, such as dfxp, give text.
      if(fourcc_ == fcc("csei"))
        return fcc("sbtl");
      if(fourcc_ == fcc("stpp"))
        return fcc("subt");
      return fcc("text");
    }
    if(type_ == "data")
      return fcc("data");
    return fcc("meta");
  }

  // Returns the codec configuration that goes into the sample entry. The tests use the manifest's
  // code in fourcc_, not the one from entry_fourcc(), because that mapping merges codes which need
  // different data here.
  std::vector<uint8_t> codec_data(uint32_t handler) const
  {
    std::vector<uint8_t> data = codec_private_data_;
    if(handler == fcc("vide"))
    {
      if(fourcc_ == fcc("AVC1"))
      {
        // For AVC1 the private data holds Annex B parameter sets. They are repacked as an avcC
        // record, which also stores the NAL unit length size.
        avc::avcC_t record;
        avc::avcC_t::read_annexb(record, data.data(), data.data() + data.size(),
                                 nal_unit_length_);
        return record.get_fourcc_data();
      }
      // These codes take their configuration from FourCCData as it stands; CodecPrivateData is not
      // used for them.
      if(one_of(fourcc_, {fcc("avc3"), fcc("vp08"), fcc("vp09"), fcc("vp10")}))
        return fourcc_data_;
    }
    else if(handler == fcc("soun"))
    {
      if(one_of(fourcc_, {fcc("dts+"), fcc("dts-"), fcc("dtsc"), fcc("dtse"),
                          fcc("dtsh"), fcc("dtsl"), fcc("dtsx"), fcc("ac-3")}))
        return fourcc_data_;
      uint32_t const object_type = fourcc_ == fcc("AACH")   ? 5
                                   : fourcc_ == fcc("AACL") ? 2
                                   : fourcc_ == fcc("AACP") ? 29
                                   : fourcc_ == fcc("mp4a") ? 34
                                                            : 0;
      // Without private data the AAC configuration is made from SamplingRate and Channels. Private
      // data that is present wins and is passed on unchanged.
      if(object_type != 0 && data.empty())
        return write_audio_specific_config(
          audio_specific_config_t(object_type, sampling_rate_, channels_));
      // Drops the first 22 bytes and keeps what follows: 27 bytes leave 5, and exactly 22 leave
      // none. Shorter data stays whole, so the erase cannot run past the end.
      if(fourcc_ == fcc("EC-3") && data.size() > 21)
        data.erase(data.begin(), data.begin() + 22);
      // The private data becomes the tail of a WAVEFORMATEX structure. That structure counts bytes
      // per second, hence the division: 128000 bits become 16000.
      if(fourcc_ == fcc("WMA2") || fourcc_ == fcc("WMAP"))
        return make_waveformatex(
          fourcc_ == fcc("WMA2") ? 353 : 354, static_cast<uint16_t>(channels_),
          sampling_rate_, system_bitrate_ / 8,
          static_cast<uint16_t>(packet_size_), 16, data);
    }
    return data;
  }

  // Maps the manifest's code to the one written in the sample entry. AACL, AACH and AACP all
  // become mp4a, so what sets them apart must come from codec_data(). A code without a mapping
  // passes through.
  uint32_t entry_fourcc() const
  {
    if(one_of(fourcc_, {fcc("AACH"), fcc("AACL"), fcc("AACP")}))
      return fcc("mp4a");
    if(fourcc_ == fcc("AVC1"))
      return fcc("avc1");
    if(fourcc_ == fcc("EC-3"))
      return fcc("ec-3");
    if(fourcc_ == fcc("JPEG"))
      return fcc("jpeg");
    if(fourcc_ == fcc("PNG "))
      return fcc("png ");
    if(fourcc_ == fcc("TTML") || fourcc_ == fcc("ttml"))
      return fcc("dfxp");
    if(fourcc_ == fcc("WMA2") || fourcc_ == fcc("WMAP"))
      return fcc("wma ");
    if(fourcc_ == fcc("WVC1"))
      return fcc("ovc1");
    return fourcc_;
  }

  // Adds the protection scheme and the track's default encryption values to the entry.
  // AlgorithmID, IVSize and KID have no effect unless a Scheme was given.
  void protect(uint32_t handler, sample_entry_t& entry) const
  {
    if(scheme_ == 0)
      return;
    tenc_t const tenc(static_cast<uint8_t>(algorithm_id_),
                      static_cast<uint8_t>(iv_size_), kid_);
    // Undoes the packing done for SchemeVersion: 0x00010001 is passed as major 1 and minor 1.
    entry.add_sinf_from_tenc(handler,
                             schm_t(scheme_, static_cast<uint16_t>(scheme_version_ >> 16),
                                    static_cast<uint16_t>(scheme_version_ & 0xffff)),
                             tenc);
  }

  // Builds a track without any samples: identity, language, timescale and one sample entry.
  trak_t make_trak(uint32_t handler) const
  {
    trak_t trak(0, handler);
    trak.tkhd_.track_id_ = track_id_;
    trak.mdia_.set_language(normalize_language_tag(system_language_));
    trak.mdia_.mdhd_.timescale_ = timescale_;

    std::shared_ptr<sample_entry_t> entry = create_sample_entry_from_boxes(
      handler, entry_fourcc(), codec_data(handler));
    // The casts go by the entry actually created, not by the handler, so an entry of another class
    // just skips the block.
    if(auto* video = dynamic_cast<video_sample_entry_t*>(entry.get()))
    {
      video->width_ = static_cast<uint16_t>(max_width_);
      video->height_ = static_cast<uint16_t>(max_height_);
    }
    if(auto* audio = dynamic_cast<audio_sample_entry_t*>(entry.get()))
    {
      audio->samplerate_ = sampling_rate_;
      // Track volume is 8.8 fixed point, so 0x100 is full volume.
      trak.tkhd_.volume_ = 0x100;
      // Tested in lower case because entry_fourcc() has already turned EC-3 into ec-3. A nonzero
      // size in stsz means that all samples have that one size.
      if(one_of(audio->fourcc_, {fcc("ac-3"), fcc("ec-3")}))
        trak.mdia_.minf_.stbl_.stsz_.sample_size_ = packet_size_;
    }
    entry->avg_bitrate_ = system_bitrate_;
    entry->max_bitrate_ = nominal_bitrate_;
    // Must come before the push_back, which moves the entry away.
    protect(handler, *entry);
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(std::move(entry));
    trak.udta_.kinds_ = kinds_;
    return trak;
  }

  // Call once, when all values are in; it may rewrite type_ and fourcc_.
  smil_switch_t make_record()
  {
    // C35X text is carried as timed metadata. Both fields change before handler_type() runs, so
    // the track gets the meta handler and a metx entry.
    if(type_ == "textstream" && fourcc_ == fcc("C35X"))
    {
      type_ = "meta";
      fourcc_ = fcc("metx");
    }
    // A relative src is taken against the manifest's own URL, so ism_.url_ has to be set before
    // the first media element closes.
    url_t source(src_);
    source.resolve(ism_.url_);

    smil_attributes_t attributes(source);
    attributes.system_bitrate = system_bitrate_;
    attributes.nominal_bitrate = nominal_bitrate_;
    attributes.track_name = track_name_;
    attributes.description = description_;
    attributes.kinds = kinds_;
    attributes.subtype = subtype_;

    smil_switch_t record = make_smil_switch(attributes, make_trak(handler_type()));
    // Set after make_smil_switch(), which derives type_ from the track; here the element's type
    // replaces that. The attributes carried no parent track name, so it is filled in as well.
    record.type_ = type_;
    record.system_bitrate = system_bitrate_;
    record.parent_track_name = parent_track_name_;
    record.manifest_output = manifest_output_;
    if(initial_pts_ != 0)
    {
      edit_t edit;
      edit.segment_duration_ = 0;
      edit.media_time_ = static_cast<int64_t>(initial_pts_);
      record.trak_.edts_.edits_.push_back(edit);
    }
    return record;
  }

  // Held by reference: the manifest must outlive the parser.
  ism_t& ism_;
  std::string type_;
  std::string src_;
  uint32_t track_id_ = 0;
  std::string track_name_;
  // Zero means that no code has been given. The value is the folded code from set_fourcc(), not
  // always the manifest's text.
  uint32_t fourcc_ = 0;
  // Ticks per second when the manifest gives none; one tick is then 100 ns.
  uint32_t timescale_ = 10000000;
  uint32_t system_bitrate_ = 0;
  uint32_t nominal_bitrate_ = 0;
  std::string system_language_;
  std::string parent_track_name_;
  kinds_t kinds_;
  std::string subtype_;
  uint64_t initial_pts_ = UINT64_MAX;
  std::string description_;
  bool manifest_output_ = false;
  std::vector<uint32_t> track_refs_;
  std::vector<uint8_t> codec_private_data_;
  std::vector<uint8_t> fourcc_data_;
  uint32_t nal_unit_length_ = 4;
  uint32_t max_width_ = 0;
  uint32_t max_height_ = 0;
  uint32_t sampling_rate_ = 0;
  uint32_t channels_ = 0;
  uint32_t packet_size_ = 0;
  // Zero leaves the track without protection data. A Scheme that is not four characters long also
  // gives zero.
  uint32_t scheme_ = 0;
  uint32_t scheme_version_ = 0;
  uint32_t algorithm_id_ = 0;
  uint32_t iv_size_ = 0;
  uint128_t kid_;
};

} // namespace

std::unique_ptr<xml_element_parser>
create_smil_media_parser(ism_t& ism, char const* type, char const** atts)
{
  // The attributes are read before the parser is handed out, so a bad one throws here and no
  // parser is returned.
  auto parser = std::make_unique<xml_audio_video>(ism, type);
  parser->set_attributes(atts);
  return parser;
}

} // namespace trov
