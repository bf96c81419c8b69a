// Damaged stored media through the whole request entry: ffmpeg-made
// progressive and fragmented MP4 files, cut short or with bits flipped in
// their boxes, behind a server manifest. Every output of one file must give
// the same verdict: 415 on every road when the damage is seen, 200 on every
// road when it is harmless. Names that a playlist or manifest lists are
// asked for as listed; when the listing itself is refused, the names of the
// undamaged file are asked for instead.

#include "request/mp4_process.h"

#include "mp4/mp4_test_media.h"
#include "request/request_test_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using answer_t = trov_test::request_answer_t;
using trov_test::answer_request;
using trov_test::request_context_t;

// One road: what is asked for (a name below the server manifest, or the
// media file itself when empty).
struct road_t
{
  std::string name;
  answer_t answer;
};

std::vector<std::string> uri_lines(std::string const& playlist)
{
  std::vector<std::string> uris;
  std::istringstream in(playlist);
  std::string line;
  std::regex const media_uri("URI=\"([^\"]+)\"");
  while(std::getline(in, line))
  {
    std::smatch m;
    if(line.empty())
      continue;
    if(line[0] != '#')
      uris.push_back(line);
    else if(std::regex_search(line, m, media_uri))
      uris.push_back(m[1]);
  }
  return uris;
}

// "file=<path>" and the rest of a listed URI's query.
std::string query_of(std::string const& uri)
{
  std::size_t const q = uri.find('?');
  if(q == std::string::npos)
    return "file=" + uri;
  return "file=" + uri.substr(0, q) + "&" + uri.substr(q + 1);
}

// The first and last fragment names of every stream of a Smooth manifest.
std::vector<std::string> smooth_fragments(std::string const& manifest)
{
  std::vector<std::string> names;
  std::regex const stream("<StreamIndex([^>]*)>([\\s\\S]*?)</StreamIndex>");
  std::regex const url("Url=\"([^\"]+)\"");
  std::regex const bitrate("Bitrate=\"(\\d+)\"");
  std::regex const chunk("<c( t=\"(\\d+)\")? d=\"(\\d+)\"( r=\"(\\d+)\")?");
  for(std::sregex_iterator it(manifest.begin(), manifest.end(), stream), end; it != end; ++it)
  {
    std::string const head = (*it)[1];
    std::string const body = (*it)[2];
    std::smatch m;
    if(!std::regex_search(head, m, url))
      continue;
    std::string const pattern = m[1];
    if(!std::regex_search(body, m, bitrate))
      continue;
    std::string const rate = m[1];
    std::vector<uint64_t> starts;
    uint64_t t = 0;
    for(std::sregex_iterator c(body.begin(), body.end(), chunk); c != end; ++c)
    {
      if((*c)[2].matched)
        t = std::stoull((*c)[2]);
      uint64_t const d = std::stoull((*c)[3]);
      uint64_t const r = (*c)[5].matched ? std::stoull((*c)[5]) : 1;
      for(uint64_t k = 0; k != r; ++k, t += d)
        starts.push_back(t);
    }
    if(starts.empty())
      continue;
    for(uint64_t const start : std::set<uint64_t>{starts.front(), starts.back()})
    {
      std::string name = std::regex_replace(pattern, std::regex("\\{bitrate\\}"), rate);
      name = std::regex_replace(name, std::regex("\\{start time\\}"), std::to_string(start));
      names.push_back(name);
    }
  }
  return names;
}

// The first and last segment of every media playlist of an HLS master
// playlist, and the media playlists themselves.
std::vector<std::string> hls_names(std::string const& ism, std::string const& master)
{
  std::vector<std::string> names;
  for(std::string const& playlist : uri_lines(master))
  {
    names.push_back(playlist);
    answer_t const media = answer_request(ism, query_of(playlist));
    if(media.status != 200)
      continue;
    std::vector<std::string> const segments = uri_lines(media.body);
    if(segments.empty())
      continue;
    names.push_back(segments.front());
    if(segments.size() > 1)
      names.push_back(segments.back());
  }
  return names;
}

class damaged_media : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg"))
      return;
    dir_ = std::make_unique<trov_test::temp_dir_t>();
    std::string const input =
      "ffmpeg -nostdin -hide_banner -loglevel error -y "
      "-f lavfi -i testsrc=size=160x90:rate=25 "
      "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 4 "
      "-c:v libx264 -g 25 -c:a aac -b:a 64k ";
    trov_test::run_command(input + "-movflags +faststart '" + dir_->file("progressive.mp4") + "'");
    trov_test::run_command(input + "-movflags frag_keyframe+empty_moov '" +
                           dir_->file("fragmented.mp4") + "'");
    // The movie box last: it can grow without moving the media data.
    trov_test::run_command("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                           dir_->file("progressive.mp4") + "' -c copy '" +
                           dir_->file("moov-last.mp4") + "'");
    write_manifest("progressive");
    write_manifest("fragmented");
    write_manifest("moov-last");
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override
  {
    if(!dir_)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg is needed for the media");
  }

  // Writes `bytes` as a media file of its own name (the process caches
  // what it read of each file version) and its server manifest.
  static std::string store(std::string const& name, std::vector<uint8_t> const& bytes)
  {
    trov_test::write_bytes(dir_->file(name + ".mp4"), bytes);
    write_manifest(name);
    return name;
  }

  static void write_manifest(std::string const& name)
  {
    std::ofstream out(dir_->file(name + ".ism"));
    out << "<smil><head>"
           "<meta name=\"progressive_playout\" content=\"true\"/>"
           "</head><body><switch>"
           "<video src=\"" << name << ".mp4\"/><audio src=\"" << name << ".mp4\"/>"
           "</switch></body></smil>";
  }

  // Every road of the stored file `name`; `intact` names the undamaged
  // file whose listed names stand in for listings that are refused. The
  // master playlist reads the movie box and no fragment: a fragmented file
  // cut short, which only a walk over every fragment shows, passes it, so
  // it is a road only `with_master`.
  static std::vector<road_t> roads(std::string const& name, std::string const& intact,
                                   bool with_master = true)
  {
    std::string const ism = dir_->file(name + ".ism");
    std::vector<road_t> result;
    auto add = [&](std::string const& road, std::string const& file, std::string const& query) {
      result.push_back(road_t{road, answer_request(file, query)});
      return result.back().answer;
    };
    add("progressive", dir_->file(name + ".mp4"), "");
    add("progressive through the manifest", ism, "file=" + name + ".mp4");

    answer_t const manifest = add("Manifest", ism, "file=Manifest");
    std::string const listed =
      manifest.status == 200
        ? manifest.body
        : answer_request(dir_->file(intact + ".ism"), "file=Manifest").body;
    for(std::string const& fragment : smooth_fragments(listed))
      add(fragment, ism, "file=" + fragment);

    answer_t const master = with_master ? add("master playlist", ism, "file=" + name + ".m3u8")
                                        : answer_request(ism, "file=" + name + ".m3u8");
    std::vector<std::string> const names =
      master.status == 200
        ? hls_names(ism, master.body)
        : hls_names(dir_->file(intact + ".ism"),
                    answer_request(dir_->file(intact + ".ism"), "file=" + intact + ".m3u8").body);
    for(std::string const& hls_name : names)
      add(hls_name, ism, query_of(hls_name));
    return result;
  }

  // The same verdict, 200 or 415, on every road.
  static void expect_one_verdict(std::string const& what, std::vector<road_t> const& roads,
                                 int expected)
  {
    std::ostringstream table;
    bool same = true;
    for(road_t const& road : roads)
    {
      table << "  " << road.answer.status << " " << road.name << " " << road.answer.text << "\n";
      same = same && road.answer.status == roads.front().answer.status;
    }
    int const status = roads.front().answer.status;
    EXPECT_TRUE(same && (status == 200 || status == 415) &&
                (expected == 0 || status == expected))
      << what << "\n" << table.str();
  }

  static std::unique_ptr<trov_test::temp_dir_t> dir_;
};

std::unique_ptr<trov_test::temp_dir_t> damaged_media::dir_;

// A top-level box of a file: its type, offset and size.
struct top_box_t
{
  std::string type;
  std::size_t offset;
  std::size_t size;
};

std::vector<top_box_t> top_boxes(std::vector<uint8_t> const& bytes)
{
  std::vector<top_box_t> boxes;
  std::size_t at = 0;
  while(at + 8 <= bytes.size())
  {
    std::size_t const size = std::size_t(bytes[at]) << 24 | std::size_t(bytes[at + 1]) << 16 |
                             std::size_t(bytes[at + 2]) << 8 | bytes[at + 3];
    boxes.push_back({std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8),
                     at, size});
    if(size < 8)
      break;
    at += size;
  }
  return boxes;
}

top_box_t last_of(std::vector<top_box_t> const& boxes, std::string const& type)
{
  top_box_t found{"", 0, 0};
  for(top_box_t const& box : boxes)
    if(box.type == type)
      found = box;
  return found;
}

uint32_t read_u32(std::vector<uint8_t> const& bytes, std::size_t at)
{
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

void write_u32(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value)
{
  for(int k = 0; k != 4; ++k)
    bytes[at + std::size_t(k)] = uint8_t(value >> (24 - 8 * k));
}

TEST_F(damaged_media, the_undamaged_files_answer_on_every_road)
{
  for(char const* source : {"progressive", "fragmented"})
  {
    std::vector<road_t> const all = roads(source, source);
    EXPECT_GE(all.size(), 10u) << source;
    expect_one_verdict(source, all, 200);
  }
}

// Cuts at named places: inside the last and the first media data, inside
// and right after the index boxes, and at box boundaries.
TEST_F(damaged_media, truncated_files_answer_alike_on_every_road)
{
  struct cut_t
  {
    char const* what;
    // From the boxes of the file, the length kept.
    std::size_t (*kept)(std::vector<top_box_t> const& boxes);
    int verdict; // 0: either, as long as every road agrees
    // A fragmented file cut after its movie box is a whole init segment.
    bool progressive_only = false;
  };
  cut_t const cuts[] = {
    {"inside the last mdat",
     [](auto const& b) { top_box_t const m = last_of(b, "mdat"); return m.offset + m.size - 100; },
     415},
    {"inside the first mdat",
     [](auto const& b) { top_box_t const m = last_of(b, "moov"); return m.offset + m.size + 600; },
     415},
    {"inside the moov",
     [](auto const& b) { top_box_t const m = last_of(b, "moov"); return m.offset + m.size / 2; },
     415},
    {"after the moov",
     [](auto const& b) { top_box_t const m = last_of(b, "moov"); return m.offset + m.size; },
     415, true},
    {"before the last box",
     [](auto const& b) { return b.back().offset; }, 0},
    {"inside the header of the last mdat",
     [](auto const& b) { return last_of(b, "mdat").offset + 5; }, 415},
  };
  for(char const* source : {"progressive", "fragmented"})
  {
    std::vector<uint8_t> const bytes = trov_test::read_bytes(dir_->file(std::string(source) + ".mp4"));
    std::vector<top_box_t> const boxes = top_boxes(bytes);
    int k = 0;
    for(cut_t const& cut : cuts)
    {
      if(cut.progressive_only && std::string(source) != "progressive")
        continue;
      std::size_t const kept = cut.kept(boxes);
      ASSERT_LT(kept, bytes.size()) << cut.what;
      std::string const name =
        store(std::string(source) + "-cut" + std::to_string(k++),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(kept)));
      expect_one_verdict(std::string(source) + " cut " + cut.what + " at " + std::to_string(kept),
                         roads(name, source, std::string(source) == "progressive"),
                         cut.verdict);
    }
  }
}

// A byte of a sample table set high, as a flipped bit or a bad write
// leaves it: the samples it places lie past the end of the file, which
// every road must see before it lists fragments or cuts any.
TEST_F(damaged_media, sample_tables_pointing_past_the_file_answer_415_on_every_road)
{
  struct damage_t
  {
    char const* what;
    char const* box;
    // From the start of the box: the first entry of stsz (after the header,
    // version and flags, fixed size and count) and of stco (after the
    // header, version and flags, and count).
    std::size_t at;
  };
  damage_t const damages[] = {
    {"the size of the first sample", "stsz", 20},
    {"the offset of the first chunk", "stco", 16},
  };
  std::vector<uint8_t> const bytes = trov_test::read_bytes(dir_->file("progressive.mp4"));
  int k = 0;
  for(damage_t const& damage : damages)
  {
    // The table of every track.
    std::string const text(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    std::vector<uint8_t> damaged = bytes;
    for(std::size_t type = text.find(damage.box); type != std::string::npos;
        type = text.find(damage.box, type + 1))
      damaged[type - 4 + damage.at] = 0x40;
    ASSERT_NE(damaged, bytes) << damage.box;
    std::string const name = store("progressive-table" + std::to_string(k++), damaged);
    expect_one_verdict(damage.what, roads(name, "progressive"), 415);
  }
}

// The time of a fragment in the random-access index set far ahead, as a
// flipped high bit leaves it: the index then runs backwards, which every
// road that lists or finds fragments by it must refuse.
TEST_F(damaged_media, a_fragment_index_running_backwards_answers_415)
{
  std::vector<uint8_t> const bytes = trov_test::read_bytes(dir_->file("fragmented.mp4"));
  top_box_t const mfra = last_of(top_boxes(bytes), "mfra");
  ASSERT_NE(mfra.size, 0u);
  std::vector<uint8_t> damaged = bytes;
  int tables = 0;
  for(std::size_t tfra = mfra.offset + 8; tfra < mfra.offset + mfra.size; tfra += read_u32(bytes, tfra))
  {
    if(std::string(bytes.begin() + long(tfra) + 4, bytes.begin() + long(tfra) + 8) != "tfra")
      continue;
    // Version 1 stores 64-bit times and offsets; the sizes of the three
    // numbers after them are in the low six bits of the lengths field.
    bool const wide = bytes[tfra + 8] == 1;
    uint32_t const lengths = read_u32(bytes, tfra + 16);
    std::size_t const numbers = ((lengths >> 4 & 3) + 1) + ((lengths >> 2 & 3) + 1) + ((lengths & 3) + 1);
    std::size_t const entry = (wide ? 16 : 8) + numbers;
    ASSERT_GE(read_u32(bytes, tfra + 20), 3u);
    // The first byte of the second entry's time.
    damaged[tfra + 24 + entry] ^= 0x40;
    ++tables;
  }
  ASSERT_NE(tables, 0);
  std::string const name = store("fragmented-tfra", damaged);
  std::vector<road_t> all = roads(name, "fragmented", false);
  // The progressive answer reads the fragments themselves, not the index.
  all.erase(all.begin(), all.begin() + 2);
  expect_one_verdict("tfra time set ahead", all, 415);
}

// Single bits flipped in the boxes that the loaders read (every box but
// the media data), at places a seeded generator picks: whatever a flip
// breaks, no road may answer with an internal error.
TEST_F(damaged_media, flipped_bits_never_answer_500)
{
  std::mt19937 pick(20261217);
  for(char const* source : {"progressive", "fragmented"})
  {
    std::vector<uint8_t> const bytes = trov_test::read_bytes(dir_->file(std::string(source) + ".mp4"));
    std::vector<std::size_t> offsets;
    for(top_box_t const& box : top_boxes(bytes))
    {
      if(box.type == "mdat")
        continue;
      for(std::size_t at = box.offset; at != box.offset + box.size && at < bytes.size(); ++at)
        offsets.push_back(at);
    }
    ASSERT_FALSE(offsets.empty());
    for(int k = 0; k != 24; ++k)
    {
      std::size_t const at = offsets[pick() % offsets.size()];
      int const bit = int(pick() % 8);
      std::vector<uint8_t> damaged = bytes;
      damaged[at] = uint8_t(damaged[at] ^ (1 << bit));
      std::string const name = store(std::string(source) + "-flip" + std::to_string(k), damaged);
      for(road_t const& road : roads(name, source))
        EXPECT_LT(road.answer.status, 500)
          << source << " with bit " << bit << " of byte " << at << " flipped: " << road.name
          << " " << road.answer.text;
    }
  }
}

// The file whose last box is its movie box, with the movie's first trak
// box repeated `copies` times in all.
std::vector<uint8_t> with_repeated_trak(std::vector<uint8_t> const& bytes, std::size_t copies)
{
  top_box_t const moov = last_of(top_boxes(bytes), "moov");
  EXPECT_EQ(moov.offset + moov.size, bytes.size());
  std::size_t at = moov.offset + 8;
  while(at < bytes.size() && std::string(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8) != "trak")
    at += read_u32(bytes, at);
  std::vector<uint8_t> const trak(bytes.begin() + long(at), bytes.begin() + long(at + read_u32(bytes, at)));
  std::vector<uint8_t> result(bytes.begin(), bytes.begin() + long(at));
  for(std::size_t k = 1; k != copies; ++k)
    result.insert(result.end(), trak.begin(), trak.end());
  result.insert(result.end(), bytes.begin() + long(at), bytes.end());
  write_u32(result, moov.offset, uint32_t(moov.size + (copies - 1) * trak.size()));
  return result;
}

// A movie that names the same media data from many tracks claims more
// sample bytes than the file holds: the whole movie is refused at once,
// never answered with the data repeated once per track.
TEST_F(damaged_media, a_repeated_track_answers_415_on_every_road_at_once)
{
  struct repeat_t
  {
    std::size_t copies;
    char const* refusal;
  };
  repeat_t const repeats[] = {
    {2, "sample"},
    {200, "sample"},
    {1000, "too many tracks"},
  };
  std::vector<uint8_t> const bytes = trov_test::read_bytes(dir_->file("moov-last.mp4"));
  ASSERT_EQ(answer_request(dir_->file("moov-last.mp4"), "").status, 200);
  for(repeat_t const& repeat : repeats)
  {
    std::string const name =
      store("repeated-trak" + std::to_string(repeat.copies), with_repeated_trak(bytes, repeat.copies));
    auto const start = std::chrono::steady_clock::now();
    std::vector<road_t> const all = roads(name, "moov-last");
    double const seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expect_one_verdict(std::to_string(repeat.copies) + " copies", all, 415);
    EXPECT_NE(all.front().answer.text.find(repeat.refusal), std::string::npos)
      << all.front().answer.text;
    EXPECT_LT(seconds, 2.0) << repeat.copies << " copies";
  }
}

} // namespace
