// Damaged media through the module: what a file or an encoder's body gets
// wrong is the client's fault (4xx, with a text that says what is wrong and
// names the box), never a server fault (500). ffmpeg makes the media; each
// case patches its bytes: a video sample of size 0 (its bytes cut out of
// the mdat, stored or pushed live), an mp4a sample entry whose size field
// is 1, an audio stts whose first delta is 0, a trun that claims 2^32 - 1
// samples. Every output of each file is asked for (HLS, DASH, Smooth,
// progressive); ffprobe reads the transport-stream segments that hold the
// empty sample. A segment past the end names the number the client asked
// for, stored and live.

#include "ingest_test_util.h"
#include "live_push_util.h"
#include "module_suite.h"
#include "module_test_util.h"
#include "patched_bytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

using trov_test::http_answer_t;
using trov_test::http_request;
using trov_test::run_capturing;

using trov_test::read_be32;
using trov_test::write_be32;

// A box of a file: where its header starts and its size.
struct box_place_t
{
  std::size_t at = std::string::npos;
  std::size_t size = 0;
  bool found() const { return at != std::string::npos; }
};

// The boxes of `type` in [first, last) of `file`, depth first, looking into
// the boxes that lead to the sample tables and the runs of fragments (and
// into the sample descriptions). ffmpeg writes no 64-bit sizes here.
void find_boxes(std::string const& file, std::size_t first, std::size_t last,
                std::string const& type, std::vector<box_place_t>& found)
{
  static std::set<std::string> const containers = { "moov", "trak", "mdia", "minf",
                                                    "stbl", "moof", "traf" };
  for(std::size_t at = first; at + 8 <= last;)
  {
    std::size_t size = read_be32(file, at);
    if(size == 0)
      size = last - at;
    if(size < 8 || at + size > last)
      return;
    std::string const name = file.substr(at + 4, 4);
    if(name == type)
      found.push_back({ at, size });
    if(containers.count(name) != 0)
      find_boxes(file, at + 8, at + size, type, found);
    else if(name == "stsd")
      find_boxes(file, at + 16, at + size, type, found);
    at += size;
  }
}

std::vector<box_place_t> boxes_of(std::string const& file, std::string const& type,
                                  box_place_t within = { 0, 0 })
{
  std::vector<box_place_t> found;
  std::size_t const last = within.size != 0 ? within.at + within.size : file.size();
  find_boxes(file, within.size != 0 ? within.at + 8 : 0, last, type, found);
  return found;
}

// The first `type` box inside `within`; not found when there is none.
box_place_t box_in(std::string const& file, box_place_t within, std::string const& type)
{
  std::vector<box_place_t> const found = boxes_of(file, type, within);
  return found.empty() ? box_place_t() : found.front();
}

// The trak whose handler is `handler` ("vide", "soun").
box_place_t track_of(std::string const& file, std::string const& handler)
{
  for(box_place_t const& trak : boxes_of(file, "trak"))
  {
    box_place_t const hdlr = box_in(file, trak, "hdlr");
    if(hdlr.found() && file.compare(hdlr.at + 16, 4, handler) == 0)
      return trak;
  }
  return box_place_t();
}

// ffmpeg's progressive file (its mdat before its moov) with video sample `k`
// (from 0) of size 0: its bytes are cut out of the mdat and the chunks
// after them move back, so that every other sample keeps its bytes. Empty
// when the file is not laid out so.
std::string with_empty_video_sample(std::string file, uint32_t k)
{
  box_place_t const trak = track_of(file, "vide");
  box_place_t const stsz = box_in(file, trak, "stsz");
  box_place_t const stsc = box_in(file, trak, "stsc");
  box_place_t const stco = box_in(file, trak, "stco");
  std::vector<box_place_t> const mdat = boxes_of(file, "mdat");
  std::vector<box_place_t> const moov = boxes_of(file, "moov");
  if(!stsz.found() || !stsc.found() || !stco.found() || mdat.size() != 1 ||
     moov.size() != 1 || mdat.front().at > moov.front().at ||
     read_be32(file, stsz.at + 12) != 0 || k >= read_be32(file, stsz.at + 16))
    return "";
  auto size_of = [&](uint32_t sample) { return read_be32(file, stsz.at + 20 + 4 * sample); };
  uint32_t const entries = read_be32(file, stsc.at + 12);
  uint32_t const chunks = read_be32(file, stco.at + 12);
  std::size_t position = std::string::npos;
  uint32_t sample = 0;
  for(uint32_t chunk = 1, entry = 0; chunk <= chunks && position == std::string::npos; ++chunk)
  {
    while(entry + 1 < entries && read_be32(file, stsc.at + 16 + 12 * (entry + 1)) <= chunk)
      ++entry;
    std::size_t offset = read_be32(file, stco.at + 16 + 4 * (chunk - 1));
    for(uint32_t i = read_be32(file, stsc.at + 20 + 12 * entry); i != 0; --i, ++sample)
    {
      if(sample == k)
      {
        position = offset;
        break;
      }
      offset += size_of(sample);
    }
  }
  if(position == std::string::npos)
    return "";
  uint32_t const removed = size_of(k);
  write_be32(file, stsz.at + 20 + 4 * k, 0);
  for(box_place_t const& offsets : boxes_of(file, "stco"))
    for(uint32_t i = 0; i != read_be32(file, offsets.at + 12); ++i)
    {
      std::size_t const at = offsets.at + 16 + 4 * i;
      if(read_be32(file, at) > position)
        write_be32(file, at, read_be32(file, at) - removed);
    }
  write_be32(file, mdat.front().at, read_be32(file, mdat.front().at) - removed);
  file.erase(position, removed);
  return file;
}

// `fragment` (one moof with one traf, then its mdat) with its last sample of
// size 0: its bytes, the last of the mdat, are cut off. Empty when the run
// carries no sample sizes.
std::string with_empty_last_sample(std::string fragment)
{
  box_place_t const trun = boxes_of(fragment, "trun").front();
  uint32_t const flags = read_be32(fragment, trun.at + 8) & 0xffffff;
  uint32_t const count = read_be32(fragment, trun.at + 12);
  box_place_t const mdat = boxes_of(fragment, "mdat").front();
  if((flags & 0x200) == 0 || count == 0 || mdat.at + mdat.size != fragment.size())
    return "";
  auto fields = [](uint32_t bits) {
    std::size_t n = 0;
    for(; bits != 0; bits &= bits - 1)
      ++n;
    return 4 * n;
  };
  std::size_t const stride = fields(flags & 0xff00);
  std::size_t const size_at = trun.at + 16 + fields(flags & 0xff) + std::size_t(count - 1) * stride +
                              ((flags & 0x100) != 0 ? 4 : 0);
  uint32_t const removed = read_be32(fragment, size_at);
  write_be32(fragment, size_at, 0);
  write_be32(fragment, mdat.at, read_be32(fragment, mdat.at) - removed);
  fragment.resize(fragment.size() - removed);
  return fragment;
}

// The representations of an MPD: their ids ("audio=64000") and the start
// of their first segment.
struct representation_t
{
  std::string id;
  std::string first_time;
};

std::vector<representation_t> representations_of(std::string const& mpd)
{
  std::vector<representation_t> found;
  std::regex const item("<S t=\"([0-9]+)\"|<Representation\\s+id=\"([^\"]+)\"");
  std::string time = "0";
  for(std::sregex_iterator it(mpd.begin(), mpd.end(), item), end; it != end; ++it)
  {
    if((*it)[1].matched)
      time = (*it)[1].str();
    else
      found.push_back({ (*it)[2].str(), time });
  }
  return found;
}

// The bitrate of a representation id ("audio=64000" gives "64000").
std::string bitrate_of(std::string const& id)
{
  return id.substr(id.find('=') + 1);
}

// Whether a text names a place in the program's sources.
bool names_a_source_line(std::string const& text)
{
  return std::regex_search(text, std::regex("\\.(cpp|cc|h|hpp)\\b|[A-Za-z_]\\w*\\.\\w+:[0-9]+"));
}

// ffprobe's count of the video packets of a segment; -1 when it cannot
// read it.
int video_packets(std::string const& path)
{
  std::string output;
  // Its complaints about the empty picture go elsewhere: only the count is
  // read.
  if(!run_capturing("(ffprobe -v error -select_streams v -count_packets -show_entries "
                    "stream=nb_read_packets -of csv=p=0 '" + path + "' 2>/dev/null)",
                    output))
    return -1;
  return std::atoi(output.c_str());
}

class mod_quillon_content_faults : public trov_test::module_suite_t<mod_quillon_content_faults>
{
protected:
  static void SetUpTestSuite()
  {
    media_ = new trov_test::temp_folder_t("quillon-content-faults");
    std::string const stored = media_->path() + "/stored.mp4";
    std::string output;
    // Two-second groups of pictures: the first segment holds samples 0 to 49.
    if(!note_media(run_capturing(
                     "ffmpeg -nostdin -hide_banner -loglevel error -y"
                     " -f lavfi -i testsrc2=size=320x180:rate=25"
                     " -f lavfi -i sine=frequency=440:sample_rate=48000 -t 4"
                     " -c:v libx264 -preset veryfast -bf 2 -g 50 -keyint_min 50"
                     " -sc_threshold 0 -pix_fmt yuv420p -c:a aac -b:a 64k " + stored,
                     output),
                   output))
      return;
    std::string error;
    live_ = new trov_test::live_fragments_t;
    if(!trov_test::make_live_fragments(
         "-f lavfi -i testsrc2=size=160x90:rate=25 -t 4 -c:v libx264 -preset veryfast -g 50"
         " -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p",
         media_->path() + "/pushed.mp4", 2, *live_, error))
    {
      note_media(false, error);
      return;
    }
    file_ = new std::string(trov_test::read_text_file(stored));
    if(!make_live_server({ "vod" }))
      return;
    httpd_->add_config("<Location /vod>\n  KvxHandleIsm On\n</Location>");
    httpd_->add_config("Alias /progressive \"" + httpd_->document_root() + "/vod\"");
    httpd_->add_config("<Location /progressive>\n  SetHandler quillon.extensions\n</Location>");
    start_server();
  }

  static void TearDownTestSuite()
  {
    delete file_;
    file_ = nullptr;
    delete live_;
    live_ = nullptr;
    module_suite_t::TearDownTestSuite();
  }

  std::vector<std::string> missing_peers() const override
  {
    return { trov_test::missing_program("ffprobe -version", "no ffprobe") };
  }

  static http_answer_t get(std::string const& path) { return http_request(httpd_->url(path)); }

  static http_answer_t post(std::string const& path, std::string const& body)
  {
    std::string const file = media_->write_file("body", body);
    return http_request(httpd_->url(path), "--data-binary @" + file);
  }

  // Stores `file` as vod/`name`.mp4.
  static void serve(std::string const& name, std::string const& file)
  {
    httpd_->write_document("vod/" + name + ".mp4", file);
  }

  // The audio and video representations of `name`, from its own MPD when
  // it answers, else from the unpatched file's.
  static std::vector<representation_t> tracks_of(std::string const& name)
  {
    http_answer_t const mpd = get("/vod/" + name + ".mp4/" + name + ".mpd");
    if(mpd.status == 200)
      return representations_of(mpd.body);
    serve("unpatched", *file_);
    return representations_of(get("/vod/unpatched.mp4/unpatched.mpd").body);
  }

  // A path of each output of the stored `name`: the manifests, the HLS
  // transport-stream segments (both tracks, and the video alone), the DASH
  // init and first segments, the first Smooth fragments and the
  // progressive file, whole and from the first second.
  static std::vector<std::string> output_paths(std::string const& name)
  {
    std::string const base = "/vod/" + name + ".mp4/";
    std::vector<std::string> paths = { base + name + ".m3u8", base + name + ".mpd",
                                       base + "Manifest", "/progressive/" + name + ".mp4",
                                       "/progressive/" + name + ".mp4?start=1" };
    std::vector<representation_t> const tracks = tracks_of(name);
    std::string both;
    for(representation_t const& track : tracks)
    {
      std::string const kind = track.id.substr(0, track.id.find('='));
      both += (both.empty() ? "" : "-") + track.id;
      paths.push_back(base + "dash/" + name + "-" + track.id + ".dash");
      paths.push_back(base + "dash/" + name + "-" + track.id + "-" + track.first_time + ".dash");
      paths.push_back(base + "QualityLevels(" + bitrate_of(track.id) + ")/Fragments(" + kind +
                      "=0)");
      if(kind == "video")
        for(char const* n : { "1", "2" })
          paths.push_back(base + name + "-" + track.id + "-" + n + ".ts");
    }
    paths.push_back(base + name + "-" + both + ".m3u8");
    for(char const* n : { "1", "2" })
      paths.push_back(base + name + "-" + both + "-" + n + ".ts");
    return paths;
  }

  static inline std::string* file_ = nullptr;
  static inline trov_test::live_fragments_t* live_ = nullptr;
};

TEST_F(mod_quillon_content_faults, an_empty_video_sample_is_served_by_every_output)
{
  struct row_t
  {
    char const* name;
    uint32_t sample;
  } const rows[] = {
    // The last sample of the first segment, then of the track: the muxer
    // has no bytes left for either.
    { "ends-segment", 49 },
    { "ends-track", 99 },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::string const file = with_empty_video_sample(*file_, row.sample);
    ASSERT_FALSE(file.empty());
    serve(row.name, file);
    for(std::string const& path : output_paths(row.name))
    {
      SCOPED_TRACE(path);
      http_answer_t const answer = get(path);
      EXPECT_EQ(answer.status, 200) << answer.body;
      // The segment that holds the sample, as ffprobe reads it: all 50
      // pictures of its group, the empty one too.
      std::string const segment = "-" + std::to_string(row.sample / 50 + 1) + ".ts";
      if(answer.status == 200 && path.size() > segment.size() &&
         path.compare(path.size() - segment.size(), segment.size(), segment) == 0)
      {
        EXPECT_EQ(video_packets(media_->write_file("segment.ts", answer.body)), 50);
      }
    }
  }
}

TEST_F(mod_quillon_content_faults, boxes_the_module_cannot_read_are_415_naming_them)
{
  box_place_t const audio = track_of(*file_, "soun");
  box_place_t const mp4a = box_in(*file_, audio, "mp4a");
  box_place_t const stts = box_in(*file_, audio, "stts");
  ASSERT_TRUE(mp4a.found());
  ASSERT_TRUE(stts.found());
  std::string size_one = *file_;
  write_be32(size_one, mp4a.at, 1);
  // The first run holds all but the last audio sample: they last nothing.
  std::string zero_delta = *file_;
  write_be32(zero_delta, stts.at + 20, 0);

  struct row_t
  {
    char const* name;
    std::string file;
    char const* box;
    // A path that must be refused; empty when every output must be.
    std::string refused;
  } const rows[] = {
    { "size-one", size_one, "mp4a", "" },
    { "zero-delta", zero_delta, "stts", "/vod/zero-delta.mp4/QualityLevels(" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.name);
    serve(row.name, row.file);
    int refused = 0;
    for(std::string const& path : output_paths(row.name))
    {
      SCOPED_TRACE(path);
      http_answer_t const answer = get(path);
      EXPECT_NE(answer.status, 500) << answer.body;
      bool const must_refuse =
        row.refused.empty() ||
        (path.compare(0, row.refused.size(), row.refused) == 0 &&
         path.find("audio=") != std::string::npos);
      if(must_refuse)
      {
        EXPECT_EQ(answer.status, 415) << answer.body;
      }
      if(answer.status == 415)
      {
        ++refused;
        EXPECT_NE(answer.body.find("Invalid "), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find(row.box), std::string::npos) << answer.body;
        EXPECT_FALSE(names_a_source_line(answer.body)) << answer.body;
      }
    }
    EXPECT_GT(refused, 0);
  }
}

// Encrypting video walks the NAL units of each sample: a file whose first
// unit claims more bytes than its sample holds is bad media, 415 naming the
// unit ("TROV_MISSING_NAL_DATA" where the transport stream is made), on the
// DASH cenc segments as on the HLS SAMPLE-AES ones.
TEST_F(mod_quillon_content_faults, an_encrypted_unit_past_its_sample_is_415)
{
  box_place_t const stco = box_in(*file_, track_of(*file_, "vide"), "stco");
  ASSERT_TRUE(stco.found());
  std::string damaged = *file_;
  write_be32(damaged, read_be32(damaged, stco.at + 16), 0x7fffffff);
  serve("unit-past", damaged);
  std::string const key = "0123456789abcdef0123456789abcdef:00112233445566778899aabbccddeeff";
  httpd_->write_document(
    "vod/unit-past.ism",
    "<smil><head><meta name=\"hls_playout\" content=\"sample_aes\"/>"
    "<paramGroup id=\"clearkey\"><meta name=\"key\" content=\"" + key + "\"/></paramGroup>"
    "<paramGroup id=\"hls\"><meta name=\"key\" content=\"" + key + "\"/>"
    "<meta name=\"license_server_url\" content=\"/keys/k\"/></paramGroup>"
    "</head><body><switch><video src=\"unit-past.mp4\"/></switch></body></smil>");
  std::vector<representation_t> const tracks =
    representations_of(get("/vod/unit-past.ism/unit-past.mpd").body);
  ASSERT_EQ(tracks.size(), 1u);
  std::string const base = "/vod/unit-past.ism/";
  std::string const track = "unit-past-" + tracks.front().id;
  for(std::string const& path :
      {base + "dash/" + track + "-" + tracks.front().first_time + ".dash",
       base + "hls/" + track + "-1.m4s", base + track + "-1.ts"})
  {
    SCOPED_TRACE(path);
    http_answer_t const answer = get(path);
    EXPECT_EQ(answer.status, 415) << answer.body;
    EXPECT_NE(answer.body.find("NAL"), std::string::npos) << answer.body;
  }
}

TEST_F(mod_quillon_content_faults, a_miss_names_the_number_the_client_asked_for)
{
  serve("plain", *file_);
  std::string both;
  for(representation_t const& track : tracks_of("plain"))
    both += (both.empty() ? "" : "-") + track.id;
  ASSERT_NE(both, "");

  // A live point without a fragment grid numbers no fragment.
  std::string const point = "/live/missed.isml";
  for(std::string const& fragment : live_->fragments)
    ASSERT_EQ(post(point + "/Streams(camera)", live_->init + fragment).status, 200)
      << httpd_->error_log();
  std::vector<representation_t> const live =
    representations_of(get(point + "/missed.mpd?format=ts").body);
  ASSERT_EQ(live.size(), 1u);

  struct row_t
  {
    std::string path;
    char const* asked;
  } const rows[] = {
    { "/vod/plain.mp4/plain-" + both + "-16.ts", "16" },
    { "/vod/plain.mp4/plain-" + both + "-3.ts", "3" },
    { point + "/dash/missed-" + live.front().id + "-1.ts", "1" },
  };
  for(row_t const& row : rows)
  {
    SCOPED_TRACE(row.path);
    http_answer_t const answer = get(row.path);
    EXPECT_EQ(answer.status, 404) << answer.body;
    EXPECT_NE(answer.body.find(std::string("Fragment ") + row.asked + " "), std::string::npos)
      << answer.body;
  }
}

// A stored file the server may not read (mode 000) is the server's
// condition, as a database it may not write is: every output answers 503
// naming the file, told at error, never 403 as if the client were refused.
TEST_F(mod_quillon_content_faults, a_file_the_server_may_not_read_is_503)
{
  serve("unreadable", *file_);
  std::string const path = httpd_->document_root() + "/vod/unreadable.mp4";
  ASSERT_EQ(::chmod(path.c_str(), 0), 0);
  for(std::string const& output : output_paths("unreadable"))
  {
    SCOPED_TRACE(output);
    std::size_t const logged = httpd_->error_log().size();
    http_answer_t const answer = get(output);
    EXPECT_EQ(answer.status, 503) << answer.body;
    EXPECT_NE(answer.body.find("unreadable.mp4: the server may not read it"), std::string::npos)
      << answer.body;
    std::string const lines = httpd_->error_log().substr(logged);
    EXPECT_NE(lines.find("[quillon:error]"), std::string::npos) << lines;
  }
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(get("/progressive/unreadable.mp4").status, 200);
}

TEST_F(mod_quillon_content_faults, a_pushed_empty_sample_is_served_as_hls)
{
  std::string const point = "/live/empty.isml";
  // The last picture pushed: the segment that holds it ends with it.
  std::vector<std::string> fragments = live_->fragments;
  fragments.back() = with_empty_last_sample(fragments.back());
  ASSERT_FALSE(fragments.back().empty());
  for(std::string const& fragment : fragments)
    ASSERT_EQ(post(point + "/Streams(camera)", live_->init + fragment).status, 200)
      << httpd_->error_log();

  http_answer_t const master = get(point + "/empty.m3u8");
  ASSERT_EQ(master.status, 200) << master.body;
  std::vector<std::string> const variants = trov_test::uris_of(master.body);
  ASSERT_FALSE(variants.empty());
  http_answer_t const playlist = get(point + "/" + variants.front());
  ASSERT_EQ(playlist.status, 200) << playlist.body;
  std::vector<std::string> const segments = trov_test::uris_of(playlist.body);
  ASSERT_FALSE(segments.empty()) << playlist.body;
  // Every picture pushed that has bytes (the empty one may be written as an
  // empty access unit or left out).
  int pictures = 0;
  for(std::string const& uri : segments)
  {
    SCOPED_TRACE(uri);
    http_answer_t const segment = get(point + "/" + uri);
    ASSERT_EQ(segment.status, 200) << segment.body;
    int const packets = video_packets(media_->write_file("pushed.ts", segment.body));
    EXPECT_GT(packets, 0);
    pictures += packets;
  }
  EXPECT_GE(pictures, 99);
  EXPECT_LE(pictures, 100);
}

TEST_F(mod_quillon_content_faults, an_ingest_refusal_names_no_source_line)
{
  std::string const point = "/live/refused.isml";
  std::string fragment = live_->fragments.front();
  box_place_t const trun = boxes_of(fragment, "trun").front();
  write_be32(fragment, trun.at + 12, 0xffffffff);
  http_answer_t const answer = post(point + "/Streams(camera)", live_->init + fragment);
  EXPECT_EQ(answer.status, 415) << answer.body;
  EXPECT_NE(answer.body.find("Invalid trun box"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("4294967295"), std::string::npos) << answer.body;
  EXPECT_FALSE(names_a_source_line(answer.body)) << answer.body;
}

} // namespace
