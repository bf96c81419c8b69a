// HDS fragments made from a stored presentation, through the module in a
// private httpd: ffmpeg makes H.264 (two-second groups of pictures,
// B-frames) with AAC; every fragment the source's duration promises is
// read box by box (afra, moof, mdat), its FLV tags walked by the rules of
// the format and, behind an FLV header, read by ffprobe; the tags of all
// fragments decode with ffmpeg to the source's frames, the sound to the
// sound the source presents, each frame at its source time; every track run
// points at its tag's payload; onFI tags fall on the whole seconds of the
// fragment, audio comes before video at one millisecond. Encrypted for
// Flash Access from a CPIX document, every filtered tag decrypts with
// openssl to the clear tag. A live presentation (the file played on the
// clock) puts the bootstrap of each fragment before its moof. The statuses
// of the names that name no fragment, with and without the status
// directives.

#include "module_suite.h"
#include "module_test_util.h"

#include "hls/hls_segment_test_util.h"
#include "stored_live_manifest.h"

#include "io/bucket_writer.h"
#include "io/output_buckets.h"
#include "mp4/entry/mp4_sample_entry.h"
#include "mp4/load/mp4_fragment_builder.h"
#include "mp4/model/mp4_track.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <iomanip>
#include <regex>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::httpd_fixture_t;

constexpr int source_seconds = 9;
constexpr int gop_seconds = 2;
// The fragments the source promises: one per group of pictures.
constexpr int fragment_count = (source_seconds + gop_seconds - 1) / gop_seconds;

constexpr uint8_t tag_audio = 8;
constexpr uint8_t tag_video = 9;
constexpr uint8_t tag_script = 18;
constexpr uint8_t tag_filtered = 0x20;

constexpr char const key_hex[] = "000102030405060708090a0b0c0d0e0f";
// The key in base64, and its id.
constexpr char const key_base64[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char const kid_uuid[] = "11223344-5566-7788-99aa-bbccddeeff00";
constexpr char const flashaccess_system_uuid[] = "f239e769-efa3-4850-9c16-a903c6932efb";

uint32_t be(std::string const& b, std::size_t at, std::size_t n)
{
  uint32_t v = 0;
  for(std::size_t i = 0; i != n; ++i)
    v = v << 8 | static_cast<uint8_t>(b.at(at + i));
  return v;
}

struct box_t
{
  std::string type;
  std::size_t at = 0;   // first byte of the box
  std::size_t size = 0; // whole box
};

std::vector<box_t> boxes_in(std::string const& b, std::size_t first, std::size_t last)
{
  std::vector<box_t> boxes;
  for(std::size_t at = first; at + 8 <= last;)
  {
    std::size_t const size = be(b, at, 4);
    if(size < 8 || at + size > last)
    {
      ADD_FAILURE() << "box at " << at << " of size " << size << " overruns " << last;
      break;
    }
    boxes.push_back({b.substr(at + 4, 4), at, size});
    at += size;
  }
  return boxes;
}

// One track run of the moof as ISO/IEC 14496-12 lays it out.
struct run_t
{
  uint32_t track_id = 0;
  int64_t data_offset = 0;
  std::vector<uint32_t> sizes;
  std::vector<uint32_t> durations;
};

struct fragment_t
{
  std::vector<std::string> layout;
  uint32_t sequence_number = 0;
  std::size_t moof_at = 0;
  std::vector<run_t> runs;
  // The mdat payload: FLV tags, each followed by its previous-tag size.
  std::string tags;
  std::size_t tags_at = 0;
};

void read_traf(std::string const& b, box_t const& traf, fragment_t& f)
{
  uint32_t track_id = 0;
  uint32_t default_size = 0;
  uint32_t default_duration = 0;
  for(box_t const& child : boxes_in(b, traf.at + 8, traf.at + traf.size))
  {
    std::size_t p = child.at + 8;
    uint32_t const flags = be(b, p, 4) & 0xffffff;
    p += 4;
    if(child.type == "tfhd")
    {
      track_id = be(b, p, 4);
      p += 4;
      if(flags & 0x1) p += 8;
      if(flags & 0x2) p += 4;
      if(flags & 0x8) { default_duration = be(b, p, 4); p += 4; }
      if(flags & 0x10) default_size = be(b, p, 4);
    }
    else if(child.type == "trun")
    {
      run_t run;
      run.track_id = track_id;
      uint32_t const count = be(b, p, 4);
      p += 4;
      if(flags & 0x1) { run.data_offset = int32_t(be(b, p, 4)); p += 4; }
      if(flags & 0x4) p += 4;
      for(uint32_t i = 0; i != count; ++i)
      {
        uint32_t duration = default_duration;
        uint32_t size = default_size;
        if(flags & 0x100) { duration = be(b, p, 4); p += 4; }
        if(flags & 0x200) { size = be(b, p, 4); p += 4; }
        if(flags & 0x400) p += 4;
        if(flags & 0x800) p += 4;
        run.durations.push_back(duration);
        run.sizes.push_back(size);
      }
      f.runs.push_back(run);
    }
  }
}

fragment_t read_f4f(std::string const& b)
{
  fragment_t f;
  for(box_t const& box : boxes_in(b, 0, b.size()))
  {
    f.layout.push_back(box.type);
    if(box.type == "moof")
    {
      f.moof_at = box.at;
      for(box_t const& child : boxes_in(b, box.at + 8, box.at + box.size))
      {
        if(child.type == "mfhd")
          f.sequence_number = be(b, child.at + 12, 4);
        else if(child.type == "traf")
          read_traf(b, child, f);
      }
    }
    else if(box.type == "mdat")
    {
      f.tags_at = box.at + 8;
      f.tags = b.substr(box.at + 8, box.size - 8);
    }
  }
  return f;
}

// One FLV tag as the FLV file format lays it out.
struct tag_t
{
  uint8_t type = 0;
  uint32_t time = 0;
  std::size_t body = 0; // first byte of the tag's data in the payload
  std::size_t size = 0; // data size
};

std::vector<tag_t> walk_tags(std::string const& payload)
{
  std::vector<tag_t> tags;
  std::size_t at = 0;
  while(at + 11 <= payload.size())
  {
    tag_t tag;
    tag.type = static_cast<uint8_t>(payload[at]);
    tag.size = be(payload, at + 1, 3);
    tag.time = be(payload, at + 4, 3) | be(payload, at + 7, 1) << 24;
    tag.body = at + 11;
    if(tag.body + tag.size + 4 > payload.size())
    {
      ADD_FAILURE() << "tag at " << at << " overruns the payload";
      break;
    }
    EXPECT_EQ(be(payload, tag.body + tag.size, 4), tag.size + 11) << "previous tag size at " << at;
    tags.push_back(tag);
    at = tag.body + tag.size + 4;
  }
  EXPECT_EQ(at, payload.size());
  return tags;
}

uint8_t media_type(tag_t const& tag) { return tag.type & ~tag_filtered; }

// The bytes before the sample in a tag: the AAC or AVC header; none in a
// script tag.
std::size_t media_prefix(tag_t const& tag)
{
  uint8_t const type = media_type(tag);
  return type == tag_audio ? 2 : type == tag_video ? 5 : 0;
}

bool is_sequence_header(std::string const& payload, tag_t const& tag)
{
  return (tag.type == tag_audio || tag.type == tag_video) && payload.at(tag.body + 1) == 0;
}

bool is_onfi(std::string const& payload, tag_t const& tag)
{
  // AMF0 string marker, length 4, "onFI".
  return tag.type == tag_script && payload.substr(tag.body, 7) == std::string("\x02\x00\x04onFI", 7);
}

// A playable FLV file: the header with audio and video, previous tag size 0.
std::string flv_file(std::string const& payloads)
{
  return std::string("FLV\x01\x05\x00\x00\x00\x09\x00\x00\x00\x00", 13) + payloads;
}

std::string cpix_document()
{
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<cpix:CPIX xmlns:cpix=\"urn:dashif:org:cpix\""
                     " xmlns:pskc=\"urn:ietf:params:xml:ns:keyprov:pskc\">"
                     "<cpix:ContentKeyList><cpix:ContentKey kid=\"") +
         kid_uuid + "\"><cpix:Data><pskc:Secret><pskc:PlainValue>" + key_base64 +
         "</pskc:PlainValue></pskc:Secret></cpix:Data></cpix:ContentKey>"
         "</cpix:ContentKeyList><cpix:DRMSystemList><cpix:DRMSystem kid=\"" + kid_uuid +
         "\" systemId=\"" + flashaccess_system_uuid + "\"></cpix:DRMSystem>"
         "</cpix:DRMSystemList></cpix:CPIX>\n";
}

std::string server_manifest(std::string const& head, std::string const& file = "movie.mp4")
{
  return "<smil><head>" + head + "</head><body><switch>"
         "<video src=\"" + file + "\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"" + file + "\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
         "</switch></body></smil>";
}

// A track of AMF0 script data ("onCuePoint" and the fragment number), one
// sample per group of pictures of the movie, each in a movie fragment of
// its own: a data track as an encoder's cue track stores it.
std::string data_track_file()
{
  trov::trak_t trak(1, trov::make_fourcc("data"));
  trak.tkhd_.track_id_ = 1;
  trak.mdia_.mdhd_.timescale_ = 1000;
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
    trov::create_sample_entry(trov::make_fourcc("data"), trov::make_fourcc("amf0")));
  trov::ftyp_t const brands;
  trov::unique_buckets_ptr const file = trov::buckets_create();
  trov::bucket_writer writer(file.get(), 0);
  trov::write_init_segment(brands, writer, trak, uint64_t(source_seconds) * 1000);
  for(int n = 0; n < fragment_count; ++n)
  {
    std::string const cue = std::string("\x02\x00\x0a", 3) + "onCuePoint" +
                            std::string("\x02\x00\x01", 3) + char('1' + n);
    trov::sample_t sample;
    sample.duration_ = uint32_t(std::min(gop_seconds, source_seconds - n * gop_seconds) * 1000);
    sample.size_ = uint32_t(cue.size());
    sample.sample_description_index_ = 1;
    trov::unique_buckets_ptr data = trov::buckets_create();
    {
      trov::bucket_writer bytes(data.get(), 0);
      bytes.write_bytes(reinterpret_cast<uint8_t const*>(cue.data()),
                        reinterpret_cast<uint8_t const*>(cue.data()) + cue.size());
    }
    trov::fragment_samples_t samples(uint64_t(n) * gop_seconds * 1000, {sample}, std::move(data),
                                     trov::buckets_create());
    trov::chunk_t chunk = trov::create_chunk(brands, trak, std::move(samples));
    chunk.moof_.sequence_number_ = uint32_t(n + 1);
    trov::write_chunk(std::move(chunk), brands, writer);
  }
  uint8_t const* bytes = trov::buckets_flatten(file.get());
  return std::string(reinterpret_cast<char const*>(bytes), ::buckets_size(file.get()));
}

// The movie with a second audio language: in a version-2 manifest the
// first audio is muxed with the video, the French one an alternate.
std::string alternate_manifest()
{
  return "<smil><head><meta name=\"hds_client_manifest_version\" content=\"2\"/></head>"
         "<body><switch>"
         "<video src=\"movie.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
         "<audio src=\"movie.mp4\" systemLanguage=\"eng\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
         "<audio src=\"audio_fra.mp4\" systemBitrate=\"96000\" systemLanguage=\"fra\"/>"
         "</switch></body></smil>";
}

class mod_quillon_hds_fragment : public trov_test::module_suite_t<mod_quillon_hds_fragment>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-hds-fragment");
    std::string const dir = media_->path();
    std::string output;
    if(!note_media(trov_test::run_capturing(
      "ffmpeg -nostdin -hide_banner -loglevel error -y"
      " -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000"
      " -t " + std::to_string(source_seconds) +
        " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50 -sc_threshold 0"
        " -pix_fmt yuv420p -c:a aac -b:a 64k " + dir + "/movie.mp4",
      output) &&
      trov_test::run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i sine=frequency=880:sample_rate=48000"
        " -t " + std::to_string(source_seconds) +
          " -c:a aac -b:a 96k -metadata:s:a:0 language=fra " + dir + "/audio_fra.mp4",
        output) &&
      // The movie in fragments of 1.04 s whatever its groups of pictures:
      // most fragments begin on a reordered picture.
      trov_test::run_capturing(
        "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + dir + "/movie.mp4 -c copy"
        " -frag_duration 1040000 -movflags +delay_moov+default_base_moof " + dir + "/cut.mp4",
        output), output))
      return;
    media_->write_file("movie.ism", server_manifest(""));
    specs_ = trov_test::track_specs(dir + "/movie.ism", {"soun", "vide"});
    if(!trov_test::httpd_available())
      return;

    httpd_ = new httpd_fixture_t;
    std::string const movie = trov_test::read_text_file(dir + "/movie.mp4");
    for(char const* folder : {"vod/", "strict/"})
    {
      httpd_->write_document(std::string(folder) + "movie.mp4", movie);
      httpd_->write_document(std::string(folder) + "movie.ism", server_manifest(""));
    }
    httpd_->write_document("vod/keys.cpix", cpix_document());
    httpd_->write_document("vod/enc.ism", server_manifest("<meta name=\"hds_cpix\" content=\"keys.cpix\"/>"));
    httpd_->write_document("vod/noonfi.ism", server_manifest("<meta name=\"hds_no_onfi\" content=\"true\"/>"));
    httpd_->write_document("vod/off.ism", server_manifest("<meta name=\"hds_disable\" content=\"true\"/>"));
    httpd_->write_document("vod/audio_fra.mp4", trov_test::read_text_file(dir + "/audio_fra.mp4"));
    httpd_->write_document("vod/alt.ism", alternate_manifest());
    httpd_->write_document("vod/cut.mp4", trov_test::read_text_file(dir + "/cut.mp4"));
    httpd_->write_document("vod/cut.ism", server_manifest("", "cut.mp4"));
    media_->write_file("data.mp4", data_track_file());
    httpd_->write_document("vod/data.mp4", data_track_file());
    std::string const cues = "<smil><head/><body><switch>"
                             "<video src=\"movie.mp4\"><param name=\"trackID\" value=\"1\" valuetype=\"data\"/></video>"
                             "<audio src=\"movie.mp4\"><param name=\"trackID\" value=\"2\" valuetype=\"data\"/></audio>"
                             "<data src=\"data.mp4\"/></switch></body></smil>";
    media_->write_file("cues.ism", cues);
    httpd_->write_document("vod/cues.ism", cues);
    cue_specs_ = trov_test::track_specs(dir + "/cues.ism", {"soun", "vide", "data"});
    if(!trov_test::serve_vod2live(*httpd_, dir + "/movie.mp4", dir, error_))
      return;
    // The same live presentation encrypted for Flash Access.
    std::string live = trov_test::stored_live_manifest(dir + "/movie.mp4", dir + "/encloop.isml");
    live.insert(live.find("<head>") + 6, "<meta name=\"hds_cpix\" content=\"keys.cpix\"/>");
    httpd_->write_document("vod/encloop.isml", live);
    httpd_->load_module_file("quillon_module", QUILLON_MODULE_FILE);
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("<Location /strict>\n  KvxHandleIsm On\n"
                       "  TrovHdsFragmentNotFound 410\n"
                       "  TrovHdsFragmentNotAvailable 504\n</Location>");
    start_server();
  }

  std::vector<std::string> missing_peers() const override
  {
    return {trov_test::missing_program("ffprobe -version", "no ffprobe"),
            trov_test::missing_program("openssl version", "no openssl")};
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  // The name of fragment n of presentation `ism` in folder `folder`.
  static std::string fragment_path(std::string const& folder, std::string const& ism, int n,
                                   std::string const& directory = "")
  {
    return "/" + folder + "/" + ism + ".ism/" + directory + ism + "-" + specs_ + "-Seg1-Frag" +
           std::to_string(n);
  }

  // Every fragment the source promises, each 200 video/f4f; the next one
  // is not found and has no body.
  static std::vector<std::string> all_fragments(std::string const& ism,
                                                std::string const& directory = "")
  {
    std::vector<std::string> bodies;
    for(int n = 1; n <= fragment_count; ++n)
    {
      http_answer_t const answer = get(fragment_path("vod", ism, n, directory));
      EXPECT_EQ(answer.status, 200) << ism << " fragment " << n << "\n" << answer.body;
      EXPECT_EQ(answer.header("content-type"), "video/f4f");
      bodies.push_back(answer.body);
    }
    http_answer_t const past = get(fragment_path("vod", ism, fragment_count + 1, directory));
    EXPECT_EQ(past.status, 404) << past.body;
    EXPECT_TRUE(past.body.empty() || past.body.find("FLV") == std::string::npos);
    return bodies;
  }

  static std::string source() { return media_->path() + "/movie.mp4"; }

  static std::string specs_;
  static std::string cue_specs_;
};

std::string mod_quillon_hds_fragment::specs_;
std::string mod_quillon_hds_fragment::cue_specs_;

// Where each tag's sample (or, filtered, its encrypted unit) begins,
// counted from the moof, and its size: what the track runs must say.
struct payload_place_t
{
  int64_t offset;
  uint32_t size;
};

std::map<uint32_t, std::vector<payload_place_t>> payload_places(fragment_t const& f,
                                                                std::vector<tag_t> const& tags)
{
  std::map<uint32_t, std::vector<payload_place_t>> places;
  for(tag_t const& tag : tags)
  {
    uint8_t const type = media_type(tag);
    // Script tags of a data track have runs; onFI tags are the writer's own.
    bool const data = type == tag_script && !is_onfi(f.tags, tag);
    if(!data && ((type != tag_audio && type != tag_video) || is_sequence_header(f.tags, tag)))
      continue;
    // The SE filter: its name and three parameter bytes.
    std::size_t const skip = media_prefix(tag) + ((tag.type & tag_filtered) != 0 ? 7 : 0);
    places[data ? 3 : type == tag_audio ? 1 : 2].push_back(
      {int64_t(f.tags_at - f.moof_at + tag.body + skip), uint32_t(tag.size - skip)});
  }
  return places;
}

void expect_runs_point_at_payloads(fragment_t const& f, std::vector<tag_t> const& tags)
{
  std::map<uint32_t, std::vector<payload_place_t>> const want = payload_places(f, tags);
  std::map<uint32_t, std::vector<payload_place_t>> got;
  for(run_t const& run : f.runs)
  {
    ASSERT_EQ(run.sizes.size(), 1u) << "one run per tag";
    got[run.track_id].push_back({run.data_offset, run.sizes.front()});
  }
  ASSERT_EQ(got.size(), want.size());
  for(auto const& [track, places] : want)
  {
    ASSERT_EQ(got[track].size(), places.size()) << "track " << track;
    for(std::size_t i = 0; i != places.size(); ++i)
    {
      EXPECT_EQ(got[track][i].offset, places[i].offset) << "track " << track << " tag " << i;
      EXPECT_EQ(got[track][i].size, places[i].size) << "track " << track << " tag " << i;
    }
  }
}

// The fragment's span from its video runs: the first video tag's time and
// the sum of the run durations (milliseconds).
std::pair<uint64_t, uint64_t> video_span(fragment_t const& f, std::vector<tag_t> const& tags)
{
  uint64_t start = UINT64_MAX;
  for(tag_t const& tag : tags)
    if(media_type(tag) == tag_video && !is_sequence_header(f.tags, tag))
      start = std::min<uint64_t>(start, tag.time);
  uint64_t duration = 0;
  for(run_t const& run : f.runs)
    if(run.track_id == 2)
      duration += run.durations.front();
  return {start, duration};
}

std::vector<uint32_t> onfi_times(std::string const& payload, std::vector<tag_t> const& tags)
{
  std::vector<uint32_t> times;
  for(tag_t const& tag : tags)
    if(is_onfi(payload, tag))
      times.push_back(tag.time);
  return times;
}

// The media tags of a payload, bytes and all.
std::vector<std::string> media_tags(std::string const& payload)
{
  std::vector<std::string> media;
  for(tag_t const& tag : walk_tags(payload))
    if(tag.type != tag_script)
      media.push_back(payload.substr(tag.body - 11, tag.size + 11));
  return media;
}

// ffprobe's packets of one codec type: their decode times in milliseconds.
std::vector<double> probed_times(std::string const& path, std::string const& options,
                                 char const* stream)
{
  std::vector<double> times;
  trov_test::ptree const packets = trov_test::probe(
    path, options + " -select_streams " + stream + " -show_entries packet=dts_time");
  for(auto const& packet : packets.get_child("packets"))
    times.push_back(std::round(packet.second.get<double>("dts_time") * 1000));
  return times;
}

// ffprobe's sound packets as the file presents them: each one's time in
// milliseconds (rounded) and the MD5 of its bytes; the packets an edit
// list leaves out before 0 (the encoder delay of AAC) are not among them.
std::vector<std::pair<double, std::string>> presented_sound(std::string const& path)
{
  std::vector<std::pair<double, std::string>> sound;
  trov_test::ptree const packets = trov_test::probe(
    path, "-select_streams a:0 -show_data_hash md5 -show_entries packet=pts_time,data_hash");
  for(auto const& packet : packets.get_child("packets"))
  {
    double const ms = std::round(packet.second.get<double>("pts_time") * 1000);
    if(ms >= 0)
      sound.emplace_back(ms, packet.second.get<std::string>("data_hash"));
  }
  return sound;
}

TEST_F(mod_quillon_hds_fragment, every_fragment_is_afra_moof_mdat_of_flv_tags_ffprobe_reads)
{
  trov_test::temp_folder_t dir("quillon-hds-fragments");
  std::vector<std::string> const bodies = all_fragments("movie");
  ASSERT_EQ(bodies.size(), std::size_t(fragment_count));
  std::vector<double> video_times;
  std::vector<double> audio_times;
  for(int n = 1; n <= fragment_count; ++n)
  {
    SCOPED_TRACE("fragment " + std::to_string(n));
    fragment_t const f = read_f4f(bodies[std::size_t(n - 1)]);
    EXPECT_EQ(f.layout, (std::vector<std::string>{"afra", "moof", "mdat"}));
    EXPECT_EQ(f.sequence_number, uint32_t(n));
    std::vector<tag_t> const tags = walk_tags(f.tags);
    ASSERT_FALSE(tags.empty());
    expect_runs_point_at_payloads(f, tags);

    // Sequence headers lead each track; time never goes back; of two tags
    // at one millisecond, audio comes first.
    for(uint8_t const type : {tag_audio, tag_video})
    {
      auto const first = std::find_if(tags.begin(), tags.end(),
                                      [type](tag_t const& t) { return t.type == type; });
      ASSERT_NE(first, tags.end()) << int(type);
      EXPECT_TRUE(is_sequence_header(f.tags, *first)) << int(type);
    }
    for(std::size_t i = 1; i < tags.size(); ++i)
    {
      EXPECT_LE(tags[i - 1].time, tags[i].time) << "tag " << i;
      bool const same_time = tags[i - 1].time == tags[i].time;
      EXPECT_FALSE(same_time && tags[i - 1].type == tag_video && tags[i].type == tag_audio)
        << "tag " << i;
    }

    // onFI on every whole second from the fragment's start to its end.
    auto const [start, duration] = video_span(f, tags);
    std::vector<uint32_t> want_onfi;
    for(uint64_t t = (start + 999) / 1000 * 1000; t < start + duration; t += 1000)
      want_onfi.push_back(uint32_t(t));
    EXPECT_EQ(onfi_times(f.tags, tags), want_onfi) << start << "+" << duration;
    EXPECT_EQ(start, uint64_t(gop_seconds * 1000 * (n - 1)));

    // ffprobe reads the tags behind an FLV header: both codecs from the
    // sequence headers, every media tag a packet at the tag's time.
    std::string const path = dir.write_file("frag" + std::to_string(n) + ".flv", flv_file(f.tags));
    trov_test::ptree const streams =
      trov_test::probe(path, "-show_entries stream=codec_name,width,height,sample_rate");
    std::map<std::string, trov_test::ptree> by_codec;
    for(auto const& s : streams.get_child("streams"))
      by_codec[s.second.get<std::string>("codec_name")] = s.second;
    ASSERT_EQ(by_codec.count("h264"), 1u) << path;
    ASSERT_EQ(by_codec.count("aac"), 1u) << path;
    EXPECT_EQ(by_codec["h264"].get<int>("width"), 320);
    EXPECT_EQ(by_codec["h264"].get<int>("height"), 180);
    EXPECT_EQ(by_codec["aac"].get<int>("sample_rate"), 48000);
    std::vector<double> tag_video_times;
    std::vector<double> tag_audio_times;
    for(tag_t const& tag : tags)
    {
      if(is_sequence_header(f.tags, tag) || tag.type == tag_script)
        continue;
      (tag.type == tag_video ? tag_video_times : tag_audio_times).push_back(tag.time);
    }
    EXPECT_EQ(probed_times(path, "", "v:0"), tag_video_times);
    EXPECT_EQ(probed_times(path, "", "a:0"), tag_audio_times);
    video_times.insert(video_times.end(), tag_video_times.begin(), tag_video_times.end());
    audio_times.insert(audio_times.end(), tag_audio_times.begin(), tag_audio_times.end());
  }

  // Every picture of the source exactly once, at its decode time in
  // milliseconds (one tick added, rounded down: never a millisecond off);
  // every sound the source presents, at the time it presents it.
  std::vector<double> sound_times;
  for(auto const& packet : presented_sound(source()))
    sound_times.push_back(packet.first);
  for(auto const& [stream, got, want] :
      {std::make_tuple("v:0", video_times, probed_times(source(), "-ignore_editlist 1", "v:0")),
       std::make_tuple("a:0", audio_times, sound_times)})
  {
    ASSERT_EQ(got.size(), want.size()) << stream;
    for(std::size_t i = 0; i != want.size(); ++i)
      EXPECT_LE(std::fabs(got[i] - want[i]), 1.0) << stream << " sample " << i;
  }
}

// The source's sound skips the AAC encoder delay (1024 samples at 48 kHz)
// by its edit list. FLV sound has no composition time: the frames the edit
// skips are not sent, and each frame sent is timed as the source presents
// it, so the sound is not 21 ms late against the pictures.
TEST_F(mod_quillon_hds_fragment, sound_is_timed_as_its_source_presents_it)
{
  trov_test::temp_folder_t dir("quillon-hds-sound");
  std::string payloads;
  for(std::string const& body : all_fragments("movie"))
    payloads += read_f4f(body).tags;
  std::string const path = dir.write_file("all.flv", flv_file(payloads));
  std::vector<std::pair<double, std::string>> const want = presented_sound(source());
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(want.front().first, 0) << "the source presents its first sound at 0";
  std::vector<std::pair<double, std::string>> const got = presented_sound(path);
  ASSERT_EQ(got.size(), want.size());
  for(std::size_t i = 0; i != want.size(); ++i)
  {
    EXPECT_EQ(got[i].second, want[i].second) << "sound " << i;
    EXPECT_LE(std::fabs(got[i].first - want[i].first), 1.0) << "sound " << i;
  }
}

// The first sound of a file decoded by ffmpeg as the file presents it:
// 16-bit samples, mixed down to one channel.
std::vector<int16_t> decoded_sound(std::string const& path)
{
  std::string const raw = trov_test::run_command("ffmpeg -nostdin -v error -xerror -i '" + path +
                                                 "' -map 0:a:0 -ac 1 -f s16le - 2>/dev/null || true");
  std::vector<int16_t> samples(raw.size() / 2);
  for(std::size_t i = 0; i != samples.size(); ++i)
    samples[i] = static_cast<int16_t>(uint8_t(raw[2 * i]) | uint8_t(raw[2 * i + 1]) << 8);
  return samples;
}

// The sound of the tags decodes to the sound the source presents: as many
// samples, and the same within rounding once the decoder has the frame
// before (the first frame sent follows the encoder delay, which is not
// sent, so it decodes without the overlap of the frame before it).
void expect_sound_as_presented(std::string const& got_path, std::string const& source_path)
{
  std::vector<int16_t> const want = decoded_sound(source_path);
  std::vector<int16_t> const got = decoded_sound(got_path);
  constexpr std::size_t frame = 1024;
  ASSERT_GT(want.size(), frame);
  ASSERT_EQ(got.size(), want.size());
  int worst = 0;
  for(std::size_t i = frame; i != want.size(); ++i)
    worst = std::max(worst, std::abs(int(got[i]) - int(want[i])));
  EXPECT_LE(worst, 64) << "of 32768";
}

// ffprobe's pictures of a file: the time each is presented at, in
// milliseconds (rounded), by the MD5 of its bytes.
std::map<std::string, double> presented_pictures(std::string const& path)
{
  std::map<std::string, double> pictures;
  trov_test::ptree const packets = trov_test::probe(
    path, "-select_streams v:0 -show_data_hash md5 -show_entries packet=pts_time,data_hash");
  for(auto const& packet : packets.get_child("packets"))
    pictures[packet.second.get<std::string>("data_hash")] =
      std::round(packet.second.get<double>("pts_time") * 1000);
  return pictures;
}

// A source stored in fragments that begin inside groups of pictures, most
// on a reordered picture (B-frame): its edit (two frames, the reorder
// delay) is folded into every fragment's offsets alike, so that each
// picture is presented at its source time, whichever picture its fragment
// begins with; none two frames late.
TEST_F(mod_quillon_hds_fragment, pictures_keep_their_times_in_fragments_that_cut_groups_of_pictures)
{
  http_answer_t const f4m = get("/vod/cut.ism/cut.f4m");
  ASSERT_EQ(f4m.status, 200) << f4m.body;
  std::smatch media;
  ASSERT_TRUE(std::regex_search(f4m.body, media, std::regex("<media\\s+url=\"([^\"]+)\""))) << f4m.body;
  std::string payloads;
  for(int n = 1;; ++n)
  {
    http_answer_t const answer = get("/vod/cut.ism/" + media[1].str() + "Seg1-Frag" + std::to_string(n));
    if(answer.status == 404 && n > 1)
      break;
    ASSERT_EQ(answer.status, 200) << "fragment " << n << "\n" << answer.body;
    payloads += read_f4f(answer.body).tags;
  }
  trov_test::temp_folder_t dir("quillon-hds-cut");
  std::string const path = dir.write_file("cut.flv", flv_file(payloads));
  std::map<std::string, double> const want = presented_pictures(media_->path() + "/cut.mp4");
  std::map<std::string, double> const got = presented_pictures(path);
  ASSERT_GT(got.size(), want.size() / 2);
  for(auto const& [hash, ms] : got)
  {
    auto const source = want.find(hash);
    ASSERT_NE(source, want.end()) << hash;
    EXPECT_EQ(ms, source->second) << "the picture the source presents at " << source->second << " ms";
  }
}

TEST_F(mod_quillon_hds_fragment, the_tags_of_all_fragments_decode_to_the_source_frames)
{
  trov_test::temp_folder_t dir("quillon-hds-decode");
  std::string payloads;
  for(std::string const& body : all_fragments("movie"))
    payloads += read_f4f(body).tags;
  std::string const path = dir.write_file("all.flv", flv_file(payloads));
  std::vector<std::string> const want = trov_test::frame_md5s(source(), "v:0", "-ignore_editlist 1");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(trov_test::frame_md5s(path, "v:0"), want);
  expect_sound_as_presented(path, source());
}

// Under alternate/, with hds_no_onfi: the same media tags, no onFI.
TEST_F(mod_quillon_hds_fragment, alternates_and_hds_no_onfi_carry_no_onfi_tags)
{
  std::vector<std::string> const plain = all_fragments("movie");
  std::vector<std::string> const alternate = all_fragments("movie", "alternate/");
  std::vector<std::string> const no_onfi = all_fragments("noonfi");
  ASSERT_EQ(alternate.size(), plain.size());
  ASSERT_EQ(no_onfi.size(), plain.size());
  for(std::size_t i = 0; i != plain.size(); ++i)
  {
    std::string const tags = read_f4f(plain[i]).tags;
    EXPECT_FALSE(onfi_times(tags, walk_tags(tags)).empty()) << i;
    for(std::string const& other : {alternate[i], no_onfi[i]})
    {
      fragment_t const f = read_f4f(other);
      std::vector<tag_t> const other_tags = walk_tags(f.tags);
      EXPECT_TRUE(onfi_times(f.tags, other_tags).empty()) << i;
      EXPECT_EQ(media_tags(f.tags), media_tags(tags)) << i;
      expect_runs_point_at_payloads(f, other_tags);
    }
  }
}

// With a data track among the tracks its cues are the script tags of the
// fragment, at their times, and no onFI is added beside them.
TEST_F(mod_quillon_hds_fragment, a_data_track_brings_its_script_tags_and_no_onfi)
{
  ASSERT_NE(cue_specs_.find(specs_), std::string::npos) << cue_specs_;
  for(int n = 1; n <= fragment_count; ++n)
  {
    SCOPED_TRACE("fragment " + std::to_string(n));
    http_answer_t const answer =
      get("/vod/cues.ism/cues-" + cue_specs_ + "-Seg1-Frag" + std::to_string(n));
    ASSERT_EQ(answer.status, 200) << answer.body;
    fragment_t const f = read_f4f(answer.body);
    std::vector<tag_t> const tags = walk_tags(f.tags);
    expect_runs_point_at_payloads(f, tags);
    EXPECT_TRUE(onfi_times(f.tags, tags).empty());
    std::vector<std::pair<uint32_t, std::string>> scripts;
    for(tag_t const& tag : tags)
      if(tag.type == tag_script)
        scripts.emplace_back(tag.time, f.tags.substr(tag.body, tag.size));
    std::string const cue = std::string("\x02\x00\x0a", 3) + "onCuePoint" +
                            std::string("\x02\x00\x01", 3) + char('0' + n);
    EXPECT_EQ(scripts, (std::vector<std::pair<uint32_t, std::string>>{
                         {uint32_t((n - 1) * gop_seconds * 1000), cue}}));
  }
}

// The alternate rendition the version-2 manifest lists (one of two audio
// languages from two files): its fragments hold its audio tags alone,
// without onFI, and all of them together decode to its source's audio.
TEST_F(mod_quillon_hds_fragment, an_alternate_rendition_is_its_own_audio_alone)
{
  http_answer_t const f4m = get("/vod/alt.ism/alt.f4m");
  ASSERT_EQ(f4m.status, 200) << f4m.body;
  std::smatch alternate;
  ASSERT_TRUE(std::regex_search(
    f4m.body, alternate,
    std::regex("<media\\s+url=\"([^\"]+)\"[^>]*lang=\"(\\w+)\"[^>]*alternate=\"true\"")))
    << f4m.body;
  ASSERT_NE(alternate[1].str().find("alternate/"), std::string::npos);
  // The other language is muxed with the video.
  std::string const source = alternate[2] == "fra" ? "/audio_fra.mp4" : "/movie.mp4";

  trov_test::temp_folder_t dir("quillon-hds-alternate");
  std::string payloads;
  for(int n = 1; n <= fragment_count; ++n)
  {
    SCOPED_TRACE("fragment " + std::to_string(n));
    http_answer_t const answer =
      get("/vod/alt.ism/" + alternate[1].str() + "Seg1-Frag" + std::to_string(n));
    ASSERT_EQ(answer.status, 200) << answer.body;
    fragment_t const f = read_f4f(answer.body);
    std::vector<tag_t> const tags = walk_tags(f.tags);
    ASSERT_FALSE(tags.empty());
    for(tag_t const& tag : tags)
      EXPECT_EQ(tag.type, tag_audio) << tag.time;
    expect_runs_point_at_payloads(f, tags);
    payloads += f.tags;
  }
  std::string const path = dir.write_file("alternate.flv", flv_file(payloads));
  expect_sound_as_presented(path, media_->path() + source);
}

TEST_F(mod_quillon_hds_fragment, names_that_name_no_fragment_answer_their_statuses)
{
  std::string const specs = "-" + specs_;
  struct row_t
  {
    std::string name;
    int status;        // under /vod
    int strict_status; // with the HDS status directives
    char const* text;  // in the error log, when the answer has one
  };
  std::vector<row_t> const rows = {
    {"movie.ism/movie" + specs + "-Seg1-Frag0", 400, 400, nullptr},
    {"movie.ism/movie" + specs + "-Seg1-Frag" + std::to_string(fragment_count + 1), 404, 410, nullptr},
    {"movie.ism/movie" + specs + "-Seg1-Frag99", 404, 410, nullptr},
    {"movie.ism/movie" + specs + "-seg1-Frag1", 400, 400, "Missing -Seg specifier"},
    {"movie.ism/movie" + specs + "-Seg1-frag1", 400, 400, "Missing -Frag specifier"},
    {"movie.ism/movie" + specs + "-Seg1-Frag1x", 400, 400, nullptr},
    {"movie.ism/movie" + specs + "-Seg1-Frag", 400, 400, nullptr},
    {"movie.ism/movie" + specs + "-Seg1-Frag-1", 400, 400, nullptr},
    {"movie.ism/movie" + specs + "-Seg1-Frag99999999999999999999", 400, 400, nullptr},
    {"movie.ism/movie-video=1-Seg1-Frag1", 400, 400, nullptr},
    {"movie.ism/movie-Seg1-Frag1", 400, 400, nullptr},
    {"off.ism/off" + specs + "-Seg1-Frag1", 403, 403, nullptr},
  };
  for(row_t const& row : rows)
  {
    for(auto const& [folder, status] : {std::make_pair("vod", row.status), std::make_pair("strict", row.strict_status)})
    {
      // The strict folder has no off.ism.
      if(row.status == 403 && std::string(folder) == "strict")
        continue;
      http_answer_t const answer = get("/" + std::string(folder) + "/" + row.name);
      EXPECT_EQ(answer.status, status) << folder << "/" << row.name << "\n" << answer.body;
      EXPECT_EQ(answer.body.find("afra"), std::string::npos) << row.name;
    }
    if(row.text != nullptr)
    {
      EXPECT_NE(httpd_->error_log().find(row.text), std::string::npos) << row.text;
    }
  }
}

// Flash Access from a CPIX document. Every media tag of `sealed` but the sequence headers is SE-filtered and
// decrypts with openssl to the sample of the same tag of `clear`; the runs
// point at the encrypted units; each fragment of each track starts from an
// IV of its own.
void expect_sealed_tags_decrypt(std::vector<std::string> const& clear,
                                std::vector<std::string> const& sealed)
{
  trov_test::temp_folder_t dir("quillon-hds-encrypted");
  ASSERT_EQ(sealed.size(), clear.size());
  std::set<std::string> first_ivs;
  std::string script;
  std::vector<std::pair<std::string, std::string>> expected;
  for(std::size_t n = 0; n != sealed.size(); ++n)
  {
    SCOPED_TRACE("fragment " + std::to_string(n + 1));
    fragment_t const f = read_f4f(sealed[n]);
    fragment_t const c = read_f4f(clear[n]);
    std::vector<tag_t> const tags = walk_tags(f.tags);
    std::vector<tag_t> const clear_tags = walk_tags(c.tags);
    ASSERT_EQ(tags.size(), clear_tags.size());
    expect_runs_point_at_payloads(f, tags);
    std::map<int, std::string> fragment_ivs;
    for(std::size_t i = 0; i != tags.size(); ++i)
    {
      tag_t const& tag = tags[i];
      tag_t const& plain = clear_tags[i];
      EXPECT_EQ(tag.time, plain.time) << i;
      if(plain.type == tag_script || is_sequence_header(c.tags, plain))
      {
        EXPECT_EQ(tag.type, plain.type) << "tag " << i << " stays clear";
        continue;
      }
      ASSERT_EQ(tag.type, plain.type | tag_filtered) << i;
      std::size_t const filter = tag.body + media_prefix(tag);
      EXPECT_EQ(f.tags.substr(filter, 8), std::string("\x01SE\x00\x00\x00\x11\x80", 8)) << i;
      std::string const iv_bytes = f.tags.substr(filter + 8, 16);
      std::string iv;
      for(char ch : iv_bytes)
      {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<uint8_t>(ch));
        iv += hex;
      }
      // A tag's IV is its fragment's IV with the tag time in the low half.
      uint64_t low = 0;
      for(std::size_t k = 8; k != 16; ++k)
        low = low << 8 | static_cast<uint8_t>(iv_bytes[k]);
      std::string const base = iv.substr(0, 16) + "/" + std::to_string(low ^ tag.time);
      auto const known = fragment_ivs.emplace(plain.type, base);
      EXPECT_EQ(known.first->second, base) << i;

      std::string const file = "f" + std::to_string(n) + "t" + std::to_string(i);
      std::string const in = dir.write_file(file, f.tags.substr(filter + 24, tag.body + tag.size - filter - 24));
      script += "openssl enc -aes-128-cbc -d -K " + std::string(key_hex) + " -iv " + iv + " -in '" +
                in + "' -out '" + in + ".clear' && ";
      expected.emplace_back(in + ".clear",
                            c.tags.substr(plain.body + media_prefix(plain),
                                          plain.size - media_prefix(plain)));
    }
    EXPECT_EQ(fragment_ivs.size(), 2u);
    for(auto const& [type, base] : fragment_ivs)
      EXPECT_TRUE(first_ivs.insert(base).second) << "a first IV used twice: " << base;
  }
  ASSERT_FALSE(expected.empty());
  // One script file: the commands outgrow a command line.
  trov_test::run_command("sh '" + dir.write_file("decrypt.sh", script + "true\n") + "'");
  for(auto const& [file, bytes] : expected)
    EXPECT_EQ(trov_test::read_text_file(file), bytes) << file;
}

TEST_F(mod_quillon_hds_fragment, encrypted_tags_decrypt_with_openssl_to_the_clear_tags)
{
  expect_sealed_tags_decrypt(all_fragments("movie"), all_fragments("enc"));
}

// Live and encrypted: each fragment still carries its own bootstrap before
// the moof, and its tags decrypt as the stored presentation's do.
TEST_F(mod_quillon_hds_fragment, encrypted_live_fragments_decrypt_behind_their_bootstrap)
{
  std::vector<std::string> clear;
  std::vector<std::string> sealed;
  for(int n = 1; n <= fragment_count; ++n)
  {
    std::string const name = "-" + specs_ + "-Seg1-Frag" + std::to_string(n);
    http_answer_t const plain = get("/vod/loop.isml/loop" + name);
    http_answer_t const encrypted = get("/vod/encloop.isml/encloop" + name);
    ASSERT_EQ(plain.status, 200) << plain.body;
    ASSERT_EQ(encrypted.status, 200) << encrypted.body;
    EXPECT_EQ(read_f4f(encrypted.body).layout,
              (std::vector<std::string>{"afra", "abst", "moof", "mdat"}));
    clear.push_back(plain.body);
    sealed.push_back(encrypted.body);
  }
  expect_sealed_tags_decrypt(clear, sealed);
}


// The bootstrap of a live fragment as the HDS bootstrap box lays it out:
// what a player reads of this one fragment.
struct live_abst_t
{
  bool live = false;
  uint32_t timescale = 0;
  uint64_t current_media_time = 0;
  std::vector<std::pair<uint32_t, uint32_t>> segment_runs;
  std::vector<std::tuple<uint32_t, uint64_t, uint32_t>> fragment_runs;
};

uint64_t be64(std::string const& b, std::size_t at)
{
  return uint64_t(be(b, at, 4)) << 32 | be(b, at + 4, 4);
}

// Past a zero-terminated string.
std::size_t skip_string(std::string const& b, std::size_t at)
{
  return b.find('\0', at) + 1;
}

std::size_t skip_strings(std::string const& b, std::size_t at)
{
  std::size_t count = be(b, at, 1);
  for(++at; count != 0; --count)
    at = skip_string(b, at);
  return at;
}

live_abst_t read_abst(std::string const& b, box_t const& box)
{
  live_abst_t abst;
  std::size_t p = box.at + 12 + 4; // full box, bootstrap version
  abst.live = (be(b, p, 1) & 0x20) != 0;
  abst.timescale = be(b, p + 1, 4);
  abst.current_media_time = be64(b, p + 5);
  p = skip_string(b, p + 21); // SMPTE offset, movie identifier
  p = skip_strings(b, p);     // servers
  p = skip_strings(b, p);     // qualities
  p = skip_string(b, skip_string(b, p)); // DRM data, metadata
  // A count byte, then that many tables: segment runs first, then
  // fragment runs.
  for(char const* kind : {"asrt", "afrt"})
  {
    std::size_t count = be(b, p, 1);
    for(++p; count != 0; --count)
    {
      box_t const table{b.substr(p + 4, 4), p, be(b, p, 4)};
      EXPECT_EQ(table.type, kind);
      if(table.type == "asrt")
      {
        std::size_t const q = skip_strings(b, table.at + 12);
        for(uint32_t n = be(b, q, 4), i = 0; i != n; ++i)
          abst.segment_runs.emplace_back(be(b, q + 4 + 8 * i, 4), be(b, q + 8 + 8 * i, 4));
      }
      else if(table.type == "afrt")
      {
        std::size_t q = skip_strings(b, table.at + 16);
        uint32_t const n = be(b, q, 4);
        q += 4;
        for(uint32_t i = 0; i != n; ++i, q += 16)
          abst.fragment_runs.emplace_back(be(b, q, 4), be64(b, q + 4), be(b, q + 12, 4));
      }
      p += table.size;
    }
  }
  EXPECT_EQ(p, box.at + box.size);
  return abst;
}

// A live presentation (a stored file played on the clock from 1970): each
// fragment carries the bootstrap of itself; its media is the stored
// presentation's. Fragments on today's clock count within eras (below).
TEST_F(mod_quillon_hds_fragment, live_fragments_carry_their_own_bootstrap)
{
  std::vector<std::string> const stored = all_fragments("movie");
  for(int n = 1; n <= fragment_count; ++n)
  {
    SCOPED_TRACE("fragment " + std::to_string(n));
    http_answer_t const answer =
      get("/vod/loop.isml/loop-" + specs_ + "-Seg1-Frag" + std::to_string(n));
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "video/f4f");
    std::vector<box_t> const boxes = boxes_in(answer.body, 0, answer.body.size());
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[1].type, "abst");
    fragment_t const f = read_f4f(answer.body);
    EXPECT_EQ(f.layout, (std::vector<std::string>{"afra", "abst", "moof", "mdat"}));
    std::vector<tag_t> const tags = walk_tags(f.tags);
    expect_runs_point_at_payloads(f, tags);
    EXPECT_EQ(media_tags(f.tags), media_tags(read_f4f(stored[std::size_t(n - 1)]).tags));

    auto const [start, duration] = video_span(f, tags);
    live_abst_t const abst = read_abst(answer.body, boxes[1]);
    EXPECT_TRUE(abst.live);
    EXPECT_EQ(abst.timescale, 1000u);
    EXPECT_EQ(abst.current_media_time, start + duration);
    EXPECT_EQ(abst.segment_runs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 1}}));
    EXPECT_EQ(abst.fragment_runs, (std::vector<std::tuple<uint32_t, uint64_t, uint32_t>>{
                                    {uint32_t(n), start, uint32_t(duration)}}));
  }

}

// The clock an onFI tag gives ("sd" dd-mm-yyyy, "st" hh:mm:ss.mmm), in
// seconds since 1970; -1 without one.
long long onfi_clock(std::string const& payload, tag_t const& tag)
{
  std::string const body = payload.substr(tag.body, tag.size);
  auto value = [&](char const* name) {
    // Property name (u16 length, bytes), AMF0 string marker, u16 length.
    std::string const key = std::string("\x00\x02", 2) + name + '\x02';
    std::size_t const at = body.find(key);
    if(at == std::string::npos)
      return std::string();
    std::size_t const length = be(body, at + key.size(), 2);
    return body.substr(at + key.size() + 2, length);
  };
  std::tm calendar{};
  std::istringstream in(value("sd") + " " + value("st"));
  in >> std::get_time(&calendar, "%d-%m-%Y %H:%M:%S");
  return in.fail() ? -1 : static_cast<long long>(timegm(&calendar));
}

// Today's fragments: times since 1970 in milliseconds need 41 bits, more
// than FLV's 32-bit timestamps hold. Each fragment counts its times from
// the origin of its 24-day era, its tags and the bootstrap's entry alike,
// while its onFI tags still give the time of day; never a wrapped value.
TEST_F(mod_quillon_hds_fragment, todays_live_fragments_count_from_their_era)
{
  std::string const f4m = get("/vod/loop.isml/loop.f4m").body;
  std::smatch url;
  ASSERT_TRUE(std::regex_search(f4m, url, std::regex("url=\"([^\"]+\\.bootstrap)\""))) << f4m;
  http_answer_t const bootstrap = get("/vod/loop.isml/" + url[1].str());
  ASSERT_EQ(bootstrap.status, 200) << bootstrap.body;
  live_abst_t const abst = read_abst(bootstrap.body, boxes_in(bootstrap.body, 0, bootstrap.body.size()).at(0));
  ASSERT_FALSE(abst.fragment_runs.empty());
  constexpr uint64_t era_ms = 24ull * 24 * 3600 * 1000;
  long long const now = std::time(nullptr);
  // The origin of today's era, 60 s past a multiple of 24 days since 1970.
  uint64_t const origin = (uint64_t(now) * 1000 - 60000) / era_ms * era_ms;

  for(auto const& [number, timestamp, duration] : abst.fragment_runs)
  {
    if(duration == 0)
      continue;
    SCOPED_TRACE("fragment " + std::to_string(number));
    EXPECT_LT(timestamp, era_ms + 60000);
    http_answer_t const answer = get("/vod/loop.isml/" + url[1].str().substr(0, url[1].str().size() - 10) +
                                     "-Seg1-Frag" + std::to_string(number));
    ASSERT_EQ(answer.status, 200) << answer.body;
    fragment_t const f = read_f4f(answer.body);
    std::vector<tag_t> const tags = walk_tags(f.tags);
    expect_runs_point_at_payloads(f, tags);
    // The bootstrap rounds the first track's start down from its ticks,
    // the fragment adds a tick first: they may differ by a millisecond.
    std::vector<box_t> const boxes = boxes_in(answer.body, 0, answer.body.size());
    live_abst_t const own = read_abst(answer.body, boxes.at(1));
    ASSERT_EQ(own.fragment_runs.size(), 1u);
    auto const [own_number, own_timestamp, own_duration] = own.fragment_runs.front();
    EXPECT_EQ(own_number, number);
    EXPECT_LE(std::max(own_timestamp, timestamp) - std::min(own_timestamp, timestamp), 1u);
    EXPECT_EQ(own.current_media_time, own_timestamp + own_duration);
    // Its tags lie in its span and count from the same origin.
    auto const [start, span] = video_span(f, tags);
    EXPECT_LE(std::max(start, own_timestamp) - std::min(start, own_timestamp), 1u);
    for(tag_t const& tag : tags)
      EXPECT_LT(tag.time, own_timestamp + own_duration + 1000) << tag.time;
    std::vector<uint32_t> const onfi = onfi_times(f.tags, tags);
    ASSERT_FALSE(onfi.empty());
    for(tag_t const& tag : tags)
      if(is_onfi(f.tags, tag))
      {
        // The tag's time from the era's origin is the clock it gives.
        long long const clock = onfi_clock(f.tags, tag);
        EXPECT_EQ(clock, static_cast<long long>((origin + tag.time) / 1000)) << tag.time;
        EXPECT_LT(std::llabs(clock - now), 120);
      }
  }
}

} // namespace

