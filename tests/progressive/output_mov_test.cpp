// Progressive MP4 files written from ffmpeg-made media, read back by ffprobe
// and ffmpeg (decoded frames against the source's), by a small box walker
// for the tables ffprobe does not show, and the size arithmetic of files
// too large to write in a test.
#include "progressive/output_mov.h"

#include "core/mp4_exception.h"
#include "core/mp4_uri.h"
#include "io/bucket_writer.h"
#include "manifest/ism.h"
#include "manifest/ism_add_input.h"
#include "manifest/ism_input.h"
#include "manifest/load_samples.h"
#include "manifest/load_server_manifest.h"
#include "manifest/smil_switch.h"
#include "mp4/load/mp4_load_samples.h"
#include "mp4/model/mp4_track_ops.h"
#include "progressive/mov_interleave.h"
#include "progressive/mov_layout.h"
#include "progressive/subs_create.h"

#include "mp4/mp4_test_media.h"
#include "support/request_context.h"
#include "support/test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace trov;
using trov_test::request_context_t;
using trov_test::run_command;
using trov_test::temp_dir_t;

// ---------------------------------------------------------------------------
// Reading the written boxes

uint32_t be32(std::vector<uint8_t> const& b, std::size_t at)
{
  // Each byte is widened before it is shifted, because a plain uint8_t would be promoted to int
  // and a top byte of 0x80 or more would reach the sign bit. The at() calls make a read past the
  // end throw, which fails the test instead of returning stray memory.
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 |
         uint32_t(b.at(at + 2)) << 8 | uint32_t(b.at(at + 3));
}

// The high half comes first: bytes 00 00 00 01 00 00 00 00 read as 4294967296.
uint64_t be64(std::vector<uint8_t> const& b, std::size_t at)
{
  return uint64_t(be32(b, at)) << 32 | be32(b, at + 4);
}

// The position of one box in a byte vector. `size` counts the header too, as in the format, so
// end() is where the next sibling starts. A default box_t has size 0, which no box accepted by
// children() can have; read_tracks uses that to mean "no such box".
struct box_t
{
  std::string type;
  std::size_t start = 0;
  std::size_t header = 0;
  uint64_t size = 0;
  std::size_t payload() const { return start + header; }
  std::size_t end() const { return start + static_cast<std::size_t>(size); }
};

// Lists the sibling boxes in [first, last) without going into them. Fewer than 8 bytes left end
// the walk, since no box header fits there. A size that is too small or runs past `last` is
// recorded as a test failure, and the boxes found so far are still returned.
std::vector<box_t> children(std::vector<uint8_t> const& b, std::size_t first,
                            std::size_t last)
{
  std::vector<box_t> boxes;
  while(first + 8 <= last)
  {
    box_t box;
    box.start = first;
    box.size = be32(b, first);
    box.type.assign(reinterpret_cast<char const*>(&b[first + 4]), 4);
    box.header = 8;
    // A 32-bit size of 1 says that the real size is in the 8 bytes after the type, which makes the
    // header 16 bytes long.
    if(box.size == 1)
    {
      box.size = be64(b, first + 8);
      box.header = 16;
    }
    // The payload of an mdat is not in the bytes of a head-only test.
    if(box.size < box.header || (box.type != "mdat" && box.end() > last))
    {
      ADD_FAILURE() << "bad box " << box.type << " at " << first;
      break;
    }
    boxes.push_back(box);
    // The walk cannot go on from here: the end of an mdat may lie gigabytes past the buffer. Boxes
    // after an mdat are therefore not listed, so the moov has to come before it to be found.
    if(box.type == "mdat")
      break;
    first = box.end();
  }
  return boxes;
}

// Every box at `path` ("moov/trak/mdia"), in file order.
std::vector<box_t> find_boxes(std::vector<uint8_t> const& b, std::string const& path,
                              std::size_t first = 0, std::size_t last = SIZE_MAX)
{
  // The default SIZE_MAX stands for the whole buffer and is cut down to it here, so that
  // children() compares against a real end.
  last = std::min(last, b.size());
  std::string::size_type const slash = path.find('/');
  // Without a slash this is the whole path, because substr(0, npos) takes everything.
  // "moov/trak/mdia" gives "moov" here and leaves "trak/mdia" for the recursive call.
  std::string const head = path.substr(0, slash);
  std::vector<box_t> found;
  for(box_t const& box : children(b, first, last))
  {
    if(box.type != head)
      continue;
    if(slash == std::string::npos)
      found.push_back(box);
    else
    {
      // The search goes on directly at the payload, so each step but the last must name a plain
      // container. A box with a version or a count before its children, such as stsd or dref, can
      // only be the last step.
      std::vector<box_t> const inner =
        find_boxes(b, path.substr(slash + 1), box.payload(), box.end());
      found.insert(found.end(), inner.begin(), inner.end());
    }
  }
  return found;
}

// One edit list entry: `duration` is in the movie's timescale, `media_time` in the track's. It is
// signed because -1 marks an empty edit, a stretch in which the track shows nothing.
struct elst_entry_t
{
  uint64_t duration;
  int64_t media_time;
};

// What the tests compare of one written track. `offsets_box` tells which of stco and co64 was
// found, `offsets` holds its values widened to 64 bits, and a `ctts_version` of -1 means that the
// track has no ctts.
struct track_tables_t
{
  std::string handler;
  uint32_t timescale = 0;
  std::vector<elst_entry_t> edits;
  std::string offsets_box;
  std::vector<uint64_t> offsets;
  uint32_t stsc_entries = 0;
  int ctts_version = -1;
  uint64_t tkhd_duration = 0;
};

// Collects the tables of the tracks in file order, so index 0 is the first trak of the moov. elst
// and ctts are optional and are tested for; a chunk offset box is expected in one of its two
// forms.
std::vector<track_tables_t> read_tracks(std::vector<uint8_t> const& b)
{
  std::vector<track_tables_t> tracks;
  for(box_t const& trak : find_boxes(b, "moov/trak"))
  {
    track_tables_t t;
    // Searches inside this trak only, so tables of different tracks cannot be mixed up. No match
    // gives a box of size 0.
    auto one = [&](std::string const& path) {
      std::vector<box_t> const boxes = find_boxes(b, path, trak.payload(), trak.end());
      return boxes.empty() ? box_t() : boxes.front();
    };
    box_t const tkhd = one("tkhd");
    bool const tkhd_v1 = b[tkhd.payload()] == 1;
    t.tkhd_duration = tkhd_v1 ? be64(b, tkhd.payload() + 24) : be32(b, tkhd.payload() + 20);
    box_t const hdlr = one("mdia/hdlr");
    // The handler type follows 4 bytes of version and flags and 4 reserved bytes.
    t.handler.assign(reinterpret_cast<char const*>(&b[hdlr.payload() + 8]), 4);
    box_t const mdhd = one("mdia/mdhd");
    // Two times stand between the version word and the timescale. They take 8 bytes each in
    // version 1 (4 + 16 = 20) and 4 bytes each in version 0 (4 + 8 = 12).
    t.timescale = be32(b, mdhd.payload() + (b[mdhd.payload()] == 1 ? 20 : 12));
    box_t const elst = one("edts/elst");
    if(elst.size != 0)
    {
      // The version sets the width of both fields. An entry is 8 + 8 + 4 = 20 bytes in version 1
      // and 4 + 4 + 4 = 12 in version 0, the last 4 being the media rate, which is stepped over.
      bool const v1 = b[elst.payload()] == 1;
      uint32_t const count = be32(b, elst.payload() + 4);
      std::size_t at = elst.payload() + 8;
      for(uint32_t i = 0; i != count; ++i)
      {
        if(v1)
        {
          t.edits.push_back({be64(b, at), static_cast<int64_t>(be64(b, at + 8))});
          at += 20;
        }
        else
        {
          // The cast to int32_t comes before the widening, so that 0xFFFFFFFF becomes -1, the mark
          // of an empty edit, and not 4294967295.
          t.edits.push_back({be32(b, at), static_cast<int32_t>(be32(b, at + 4))});
          at += 12;
        }
      }
    }
    std::string const stbl = "mdia/minf/stbl/";
    box_t offsets = one(stbl + "stco");
    t.offsets_box = "stco";
    // A track has either 32-bit or 64-bit chunk offsets, so co64 is looked up only when there is
    // no stco.
    if(offsets.size == 0)
    {
      offsets = one(stbl + "co64");
      t.offsets_box = "co64";
    }
    uint32_t const count = be32(b, offsets.payload() + 4);
    for(uint32_t i = 0; i != count; ++i)
    {
      // The values start 8 bytes in, after the version word and the count; the box type decides
      // whether they are 8 or 4 bytes apart.
      t.offsets.push_back(t.offsets_box == "co64" ? be64(b, offsets.payload() + 8 + 8 * i)
                                                  : be32(b, offsets.payload() + 8 + 4 * i));
    }
    t.stsc_entries = be32(b, one(stbl + "stsc").payload() + 4);
    box_t const ctts = one(stbl + "ctts");
    // Version 0 holds unsigned composition offsets, version 1 signed ones.
    if(ctts.size != 0)
      t.ctts_version = b[ctts.payload()];
    tracks.push_back(t);
  }
  return tracks;
}

// mvhd begins with the same fields as mdhd, so the same two offsets apply. If there is no mvhd,
// at(0) throws and the test fails.
uint32_t mvhd_timescale(std::vector<uint8_t> const& b)
{
  box_t const mvhd = find_boxes(b, "moov/mvhd").at(0);
  return be32(b, mvhd.payload() + (b[mvhd.payload()] == 1 ? 20 : 12));
}

std::string major_brand(std::vector<uint8_t> const& b)
{
  box_t const ftyp = find_boxes(b, "ftyp").at(0);
  return std::string(reinterpret_cast<char const*>(&b[ftyp.payload()]), 4);
}

// ---------------------------------------------------------------------------
// Media and peers

class output_mov_test : public ::testing::Test
{
protected:
  // Makes the media once for all tests of the fixture, because encoding is slow. If a program is
  // missing, dir_ stays null, and SetUp takes that as the sign to skip each test.
  static void SetUpTestSuite()
  {
    if(!trov_test::have_program("ffmpeg") || !trov_test::have_program("ffprobe"))
      return;
    dir_ = std::make_unique<temp_dir_t>();
    std::string const ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y ";
    std::string const video = "-f lavfi -i testsrc=size=64x48:rate=25 ";
    std::string const audio = "-f lavfi -i sine=frequency=440:sample_rate=48000 ";
    // B-frames make decode order differ from display order, so the files need composition offsets.
    // A key frame every 25 frames is one per second at 25 frames a second.
    std::string const h264 = "-c:v libx264 -bf 2 -g 25 ";
    // The video timescale is fixed at 90000 because the movie timescale test computes with it.
    // video.mp4 and audio.mp4 hold one track each, so joining them forces the writer to interleave
    // by itself.
    run_command(ffmpeg + video + audio + "-t 3 " + h264 +
                "-video_track_timescale 90000 -c:a aac '" + file("av.mp4") + "'");
    run_command(ffmpeg + video + "-t 3 " + h264 + "'" + file("video.mp4") + "'");
    run_command(ffmpeg + audio + "-t 3 -c:a aac '" + file("audio.mp4") + "'");
    // This flag lets ffmpeg store negative composition offsets, which the brand test needs in its
    // source.
    run_command(ffmpeg + video + "-t 2 " + h264 +
                "-movflags +negative_cts_offsets '" + file("negcts.mp4") + "'");
  }

  static void TearDownTestSuite() { dir_.reset(); }

  void SetUp() override
  {
    if(!dir_)
      QUILLON_SKIP_WITHOUT_PEER("ffmpeg and ffprobe make and read the media");
  }

  // Needs dir_, so it may only be used once SetUp has let the test run.
  static std::string file(std::string const& name) { return dir_->file(name); }

  // The decoded frames of one stream ("v:0", "a:0"), with their times.
  static std::string framemd5(std::string const& path, std::string const& stream)
  {
    // Errors are joined to the output, so a complaint from the decoder shows up as a difference
    // when two results are compared. The listing has timestamps besides the hashes, so equal text
    // means equal frames at equal times.
    return run_command("ffmpeg -nostdin -hide_banner -v error -xerror -i '" + path +
                       "' -map 0:" + stream + " -f framemd5 - 2>&1");
  }

  // What ffprobe complains about while reading the file and its packets.
  static std::string probe_errors(std::string const& path)
  {
    // The order of the redirections matters: stderr is first sent to where stdout goes, then
    // stdout alone is thrown away. The other way round both would vanish, and the result would be
    // empty for a broken file too.
    return run_command("ffprobe -v error -show_streams -show_packets '" + path +
                       "' 2>&1 >/dev/null");
  }

  // The written file saved for the peers.
  static std::string save(std::vector<uint8_t> const& bytes, std::string const& name)
  {
    std::string const path = file(name);
    trov_test::write_bytes(path, bytes);
    return path;
  }

  static std::unique_ptr<temp_dir_t> dir_;
};

std::unique_ptr<temp_dir_t> output_mov_test::dir_;

// `status` is 0 until an answer is set, `text` is the result text of the context, and `body` is
// filled only when the writing succeeds.
struct response_t
{
  int status = 0;
  std::string text;
  std::vector<uint8_t> body;
};

// The presentation output_mov writes for a request: without `file`, the
// tracks of the media file that the filter selects, as the progressive
// road gives them; with it, the tracks of the server manifest.
ism_t requested_manifest(mp4_process_context_t& context, std::string const& path)
{
  url_t const url = create_url_from_string(path);
  if(!context.options_->file.empty())
  {
    ism_t ism(url);
    load_server_manifest_from_url(context, ism);
    return ism;
  }
  // This name stands in for a manifest that does not exist. It shows up in the message for a
  // request that selects no track.
  ism_t ism(url_t("no_file"));
  ism_input_t input{smil_attributes_t(url)};
  // The filter of the query is handed to the input, so tracks it rejects never reach output_mov.
  input.expression_ = context.options_->filter;
  ism_add_input(context, ism, input, ism_add_input_scan_captions);
  // The sort settles the order of the tracks in the written file, whatever their order in the
  // source.
  std::sort(ism.tracks_.begin(), ism.tracks_.end(), smil_switch_less);
  return ism;
}

// output_mov's answer to a request for `path` with `query`; a failure is
// answered with its status and text.
response_t request(std::string const& path, std::string const& query)
{
  request_context_t r;
  // This has to come first: requested_manifest reads `file` and the filter from the options of
  // this context.
  r.set_request(path, query);
  response_t response;
  try
  {
    ism_t ism = requested_manifest(r.context, path);
    output_mov(r.context, ism, mp4_writer_options_t());
    response.status = 200;
    response.body = r.body();
  }
  catch(...)
  {
    // The call gets no exception argument, so it has to stay inside the handler, where the current
    // exception can still be reached.
    response.status = static_cast<int>(store_exception_result(r.context));
  }
  response.text = r.result_text();
  return response;
}

std::vector<uint8_t> response_body(request_context_t& r)
{
  return r.body();
}

// Adds the files in the order of `paths` and, unlike requested_manifest, does not sort afterwards.
// Tests can therefore count on the first path being the first track.
ism_t manifest_of(mp4_process_context_t& context, std::vector<std::string> const& paths)
{
  ism_t ism(url_t("no_file"));
  for(std::string const& path : paths)
  {
    ism_input_t const input{smil_attributes_t(create_url_from_string(path))};
    ism_add_input(context, ism, input, 0);
  }
  return ism;
}

// output_mov over a manifest of the files.
std::vector<uint8_t> write_mov(std::vector<std::string> const& paths,
                               mp4_writer_options_t const& options)
{
  request_context_t r;
  ism_t ism = manifest_of(r.context, paths);
  output_mov(r.context, ism, options);
  return response_body(r);
}

// The tables of the files, changed by `adjust` before they are written.
std::vector<uint8_t> write_tables(
  std::vector<std::string> const& paths,
  std::function<void(std::vector<std::shared_ptr<sample_table_t>>&)> const& adjust)
{
  // The tables are loaded separately from the manifest but from the same paths in the same order,
  // so with one-track files tables[0] belongs to paths[0]. `adjust` may change them in place;
  // after it they are moved into the writer and are no longer usable here.
  request_context_t r;
  mp4_writer_options_t const options;
  ism_t ism = manifest_of(r.context, paths);
  std::vector<std::shared_ptr<sample_table_t>> tables;
  for(std::string const& path : paths)
  {
    ism_input_t const input{smil_attributes_t(create_url_from_string(path))};
    for(auto const& table : load_samples(r.context, input, options))
      tables.push_back(table);
  }
  adjust(tables);
  output_mov_tables(r.context, ism, std::move(tables), options);
  return response_body(r);
}

// Moves the whole track in time without touching its samples. Decode times count in the track's
// own ticks, hence the product: 2 seconds at 48000 ticks become 96000.
void start_at(sample_table_t& table, uint64_t seconds)
{
  table.fragment_samples_.set_base_media_decode_time(seconds *
                                                     table.trak_.mdia_.mdhd_.timescale_);
}

struct packet_t
{
  int stream;
  uint64_t pos;
  int64_t dts;
};

// The packets of the file in file order, with their stored decode times.
std::vector<packet_t> packets_by_position(std::string const& path)
{
  // Edits are ignored here because ffprobe would otherwise shift the times by them, and the steps
  // of the interleaving are reckoned in stored decode times.
  std::istringstream lines(run_command(
    "ffprobe -v error -ignore_editlist 1 -show_entries packet=stream_index,pos,dts "
    "-of csv=p=0 '" + path + "'"));
  std::vector<packet_t> packets;
  for(std::string line; std::getline(lines, line);)
  {
    if(line.empty())
      continue;
    std::istringstream fields(line);
    std::string stream, dts, pos;
    std::getline(fields, stream, ',');
    // dts is read before pos although the command names them the other way round: ffprobe prints
    // the fields in its own fixed order.
    std::getline(fields, dts, ',');
    std::getline(fields, pos, ',');
    packets.push_back({std::stoi(stream), std::stoull(pos), std::stoll(dts)});
  }
  // ffprobe may hand out packets of different streams in another order than that of the file, so
  // the position decides.
  std::sort(packets.begin(), packets.end(),
            [](packet_t const& a, packet_t const& b) { return a.pos < b.pos; });
  return packets;
}

// Maps the stream index to the ticks per second, taken from the time base: the line "0,1/90000"
// gives 90000 for stream 0. Lines without a comma or a slash are passed over.
std::map<int, uint32_t> stream_timescales(std::string const& path)
{
  std::istringstream lines(run_command(
    "ffprobe -v error -show_entries stream=index,time_base -of csv=p=0 '" + path + "'"));
  std::map<int, uint32_t> timescales;
  for(std::string line; std::getline(lines, line);)
  {
    std::string::size_type const comma = line.find(',');
    std::string::size_type const slash = line.find('/');
    if(comma == std::string::npos || slash == std::string::npos)
      continue;
    timescales[std::stoi(line.substr(0, comma))] =
      static_cast<uint32_t>(std::stoul(line.substr(slash + 1)));
  }
  return timescales;
}

// The half-second step (from time 0) that takes a sample: the first whose
// end, in the track's ticks, is at or after its decode time.
uint64_t step_of(int64_t dts, uint32_t timescale)
{
  // The end of a step belongs to it: at 48000 ticks step 0 ends at 24000, so 24000 is in step 0
  // and 24001 in step 1. Below 1000 ticks a second one millisecond is added before rounding down,
  // so at 999 ticks the first step ends at 500 and not 499. `dts` must not be negative, as it is
  // compared unsigned.
  uint64_t step = 0;
  while(static_cast<uint64_t>(dts) >
        (500 * (step + 1) + (timescale < 1000 ? 1 : 0)) * timescale / 1000)
    ++step;
  return step;
}

// Edit lists are left in force here, unlike in packets_by_position, so this is the time at which
// the stream is presented, in seconds.
double stream_start(std::string const& path, std::string const& stream)
{
  return std::stod(run_command("ffprobe -v error -select_streams " + stream +
                               " -show_entries stream=start_time -of csv=p=0 '" + path +
                               "'"));
}

// ---------------------------------------------------------------------------

TEST_F(output_mov_test, request_without_file_answers_the_tracks_decoding_as_the_source)
{
  // `streams` lists what the output must hold. The encoded queries read type=="audio" and
  // type=="video" once unescaped.
  struct case_t
  {
    char const* name;
    char const* query;
    std::vector<std::string> streams;
  } const cases[] = {
    {"av.mp4", "", {"v:0", "a:0"}},
    {"video.mp4", "", {"v:0"}},
    {"audio.mp4", "", {"a:0"}},
    // Only the selected track is written.
    {"av.mp4", "filter=type%3D%3D%22audio%22", {"a:0"}},
    {"av.mp4", "filter=type%3D%3D%22video%22", {"v:0"}},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(std::string(c.name) + "?" + c.query);
    std::string const source = file(c.name);
    response_t const response = request(source, c.query);
    ASSERT_EQ(response.status, 200) << response.text;
    std::string const out = save(response.body, "out.mp4");
    EXPECT_EQ(probe_errors(out), "");
    trov_test::ptree const probe = trov_test::ffprobe(out);
    // The count catches a track that should have been filtered out; the frame comparison below
    // looks only at the expected ones.
    EXPECT_EQ(trov_test::ffprobe_streams(probe).size(), c.streams.size());
    for(std::string const& stream : c.streams)
      EXPECT_EQ(framemd5(out, stream), framemd5(source, stream)) << stream;
  }
}

// A manifest names its tracks by element (video, audio) without track ids:
// each element must take the source's track of its own type.
TEST_F(output_mov_test, manifest_elements_without_track_ids_take_their_own_type)
{
  // The audio element comes first on purpose, and both elements name the same source. Taking
  // tracks by position instead of by type could then give an element the wrong one. The relative
  // src is found because the manifest is written into the directory of the media.
  std::string const smil = "<smil><head>"
                           "<meta name=\"progressive_playout\" content=\"true\"/>"
                           "</head><body><switch>"
                           "<audio src=\"av.mp4\"/><video src=\"av.mp4\"/>"
                           "</switch></body></smil>";
  trov_test::write_bytes(file("elements.ism"),
                         std::vector<uint8_t>(smil.begin(), smil.end()));
  // The `file` argument is what makes requested_manifest load the path as a server manifest
  // instead of as media.
  response_t const response = request(file("elements.ism"), "file=out.mp4");
  ASSERT_EQ(response.status, 200) << response.text;
  std::string const out = save(response.body, "elements.mp4");
  EXPECT_EQ(probe_errors(out), "");
  std::string const source = file("av.mp4");
  for(std::string const stream : {"v:0", "a:0"})
    EXPECT_EQ(framemd5(out, stream), framemd5(source, stream)) << stream;
}

// A progressive file cannot carry the manifest's encryption: a track that
// a key would protect is refused instead of being written in the clear,
// unless the manifest allows clear tracks and no key applies to it.
TEST_F(output_mov_test, tracks_the_keys_would_protect_are_refused)
{
  // Writes a manifest that differs between calls only in `head`, and requests it. The two answers
  // below can then differ only because of the key group.
  auto manifest = [&](std::string const& name, std::string const& head) {
    std::string const smil = "<smil><head>"
                             "<meta name=\"progressive_playout\" content=\"true\"/>" +
                             head + "</head><body><switch>"
                             "<video src=\"av.mp4\"/><audio src=\"av.mp4\"/>"
                             "</switch></body></smil>";
    trov_test::write_bytes(file(name), std::vector<uint8_t>(smil.begin(), smil.end()));
    return request(file(name), "file=out.mp4");
  };
  std::string const key = "<paramGroup id=\"cenc\">"
                          "<meta name=\"key_id\" content=\"0123456789abcdef0123456789abcdef\"/>"
                          "<meta name=\"content_key\" content=\"00112233445566778899aabbccddeeff\"/>"
                          "</paramGroup>";
  response_t const keyed = manifest("keyed.ism", key);
  EXPECT_EQ(keyed.status, 500);
  EXPECT_EQ(keyed.text, "encrypted output not supported for this use case");
  // States a rule of its own: whatever the wording of the message, it must not carry the content
  // key.
  EXPECT_EQ(keyed.text.find("00112233445566778899"), std::string::npos);

  // The counterpart to the refusal: the same tracks without a key group are written.
  response_t const clear = manifest("clear.ism", "");
  EXPECT_EQ(clear.status, 200) << clear.text;
}

TEST_F(output_mov_test, a_single_track_is_one_chunk)
{
  // The video lasts 3 seconds and would spread over several half-second steps if it were
  // interleaved. With nothing to interleave it with, one chunk and one stsc entry are enough.
  response_t const response = request(file("video.mp4"), "");
  ASSERT_EQ(response.status, 200) << response.text;
  std::vector<track_tables_t> const tracks = read_tracks(response.body);
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(tracks[0].offsets.size(), 1u);
  EXPECT_EQ(tracks[0].stsc_entries, 1u);
  // The one chunk starts right after the mdat header.
  box_t const mdat = find_boxes(response.body, "mdat").at(0);
  EXPECT_EQ(tracks[0].offsets[0], mdat.payload());
}

// Tracks stored in files of their own are interleaved afresh.
TEST_F(output_mov_test, tracks_interleave_in_half_second_steps)
{
  // The order of the paths makes the video stream 0 and the audio stream 1, which the stream
  // numbers below rely on.
  std::string const out = save(write_mov({file("video.mp4"), file("audio.mp4")},
                                         mp4_writer_options_t()),
                               "out.mp4");
  EXPECT_EQ(probe_errors(out), "");
  EXPECT_EQ(framemd5(out, "v:0"), framemd5(file("video.mp4"), "v:0"));
  EXPECT_EQ(framemd5(out, "a:0"), framemd5(file("audio.mp4"), "a:0"));

  std::map<int, uint32_t> const timescales = stream_timescales(out);
  std::vector<packet_t> const packets = packets_by_position(out);
  ASSERT_FALSE(packets.empty());
  // In file order: step by step, and in each step the tracks in order.
  std::pair<uint64_t, int> previous{0, 0};
  // The value is a bit mask with bit n set for stream n, so 3 means that the step holds both
  // streams.
  std::map<uint64_t, int> streams_per_step;
  std::map<int, std::size_t> steps_per_stream;
  for(packet_t const& p : packets)
  {
    // Pairs compare by their first member and then by the second, so this key puts the step before
    // the stream. Keys that never decrease along the file prove the wanted order.
    std::pair<uint64_t, int> const key{step_of(p.dts, timescales.at(p.stream)), p.stream};
    EXPECT_LE(previous, key) << "packet at " << p.pos;
    // Counts runs of packets with the same key, which are the chunks to expect. The first packet
    // needs the extra test: its key may equal the starting value {0, 0}, and its run would then go
    // uncounted.
    if(key != previous || &p == &packets.front())
      ++steps_per_stream[p.stream];
    previous = key;
    streams_per_step[key.first] |= 1 << p.stream;
  }
  // Three seconds of both tracks: at least six steps hold both.
  EXPECT_GE(std::count_if(streams_per_step.begin(), streams_per_step.end(),
                          [](auto const& s) { return s.second == 3; }),
            6);
  // One chunk per track and step.
  std::vector<track_tables_t> const tracks = read_tracks(trov_test::read_bytes(out));
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0].offsets.size(), steps_per_stream[0]);
  EXPECT_EQ(tracks[1].offsets.size(), steps_per_stream[1]);
}

TEST_F(output_mov_test, reference_mode_points_into_the_source)
{
  std::string const source = file("av.mp4");
  std::string const out = file("ref.mp4");
  request_context_t r;
  // The reference to the source is formed relative to this location, and the result is saved at
  // the same place, so the reference resolves when the file is loaded again below.
  r.context.output_url_ = out.c_str();
  ism_t ism = manifest_of(r.context, {source});
  mp4_writer_options_t options;
  options.reference_mode_ = true;
  output_mov(r.context, ism, options);
  std::vector<uint8_t> const bytes = response_body(r);
  save(bytes, "ref.mp4");
  // The media stays where it is, named relative to the written file.
  EXPECT_TRUE(find_boxes(bytes, "mdat").empty());
  std::string const text(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("av.mp4"), std::string::npos);
  // The directory must not appear anywhere in the file, which shows that the reference is not an
  // absolute path.
  EXPECT_EQ(text.find(dir_->path()), std::string::npos);

  // Read back through its references, the file has the source's samples
  // with the source's bytes.
  auto load = [&](std::string const& path) {
    // Loads with default options, so the source and the written file go through the same reading
    // and only their content can differ.
    ism_input_t const input{smil_attributes_t(create_url_from_string(path))};
    return load_samples(r.context, input, mp4_writer_options_t());
  };
  auto const expected = load(source);
  auto const written = load(out);
  ASSERT_EQ(written.size(), expected.size());
  for(std::size_t i = 0; i != written.size(); ++i)
  {
    fragment_samples_t& a = written[i]->fragment_samples_;
    fragment_samples_t& b = expected[i]->fragment_samples_;
    ASSERT_EQ(a.size(), b.size()) << i;
    for(std::size_t n = 0; n != a.size(); ++n)
    {
      sample_t const& x = a.begin()[n];
      sample_t const& y = b.begin()[n];
      // Equal positions show that the written offsets are those of the source file, not places in
      // the small reference file.
      EXPECT_EQ(x.pos_, y.pos_) << i << ":" << n;
      EXPECT_EQ(x.size_, y.size_) << i << ":" << n;
      EXPECT_EQ(x.dts_, y.dts_) << i << ":" << n;
    }
    // Equal tables could still be resolved against the wrong file, so the media bytes themselves
    // are compared as well.
    std::vector<uint8_t> data_a(buckets_size(a.data_.get()));
    std::vector<uint8_t> data_b(buckets_size(b.data_.get()));
    buckets_flatten_to_buffer(a.data_.get(), data_a.data());
    buckets_flatten_to_buffer(b.data_.get(), data_b.data());
    EXPECT_TRUE(data_a == data_b) << i;
  }
}

TEST_F(output_mov_test, movie_timescale_is_the_common_multiple_of_the_tracks)
{
  response_t const response = request(file("av.mp4"), "");
  ASSERT_EQ(response.status, 200) << response.text;
  std::vector<track_tables_t> const tracks = read_tracks(response.body);
  ASSERT_EQ(tracks.size(), 2u);
  for(track_tables_t const& track : tracks)
    EXPECT_EQ(track.timescale, track.handler == "vide" ? 90000u : 48000u) << track.handler;
  // 720000 is 8 x 90000 and 15 x 48000, the smallest number both divide. A tick of either track is
  // then a whole number of movie ticks.
  EXPECT_EQ(mvhd_timescale(response.body), 720000u);
}

TEST_F(output_mov_test, a_late_track_gets_an_empty_edit_and_a_common_lead_is_removed)
{
  // The earliest start is the common lead and is taken off both tracks. Starts of 2 and 3 seconds
  // become 0 and 1, so only the audio gets an empty edit; starts of 2 and 0 have no lead, and the
  // video waits 2 seconds.
  struct case_t
  {
    char const* name;
    uint64_t video_start;
    uint64_t audio_start;
    // In seconds, as ffprobe reads the written file.
    double video_presented;
    double audio_presented;
  } const cases[] = {
    {"video late", 2, 0, 2.0, 0.0},
    {"both late", 2, 3, 0.0, 1.0},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> const bytes =
      write_tables({file("video.mp4"), file("audio.mp4")},
                   [&](std::vector<std::shared_ptr<sample_table_t>>& tables) {
                     // A failed ASSERT leaves only this lambda, not the test, but it does keep the
                     // lines below from indexing a missing table.
                     ASSERT_EQ(tables.size(), 2u);
                     start_at(*tables[0], c.video_start);
                     start_at(*tables[1], c.audio_start);
                   });
    std::string const out = save(bytes, "late.mp4");
    EXPECT_EQ(probe_errors(out), "");
    EXPECT_NEAR(stream_start(out, "v:0"), c.video_presented, 0.001);
    EXPECT_NEAR(stream_start(out, "a:0"), c.audio_presented, 0.001);

    std::vector<track_tables_t> const tracks = read_tracks(bytes);
    ASSERT_EQ(tracks.size(), 2u);
    uint32_t const movie_timescale = mvhd_timescale(bytes);
    double const lead = double(std::min(c.video_start, c.audio_start));
    for(std::size_t i = 0; i != 2; ++i)
    {
      double const expected = (i == 0 ? c.video_start : c.audio_start) - lead;
      std::vector<elst_entry_t> const& edits = tracks[i].edits;
      // An empty edit can only be the first entry here, as it stands for the wait before the track
      // starts.
      bool const empty_edit = !edits.empty() && edits.front().media_time == -1;
      EXPECT_EQ(empty_edit, expected != 0) << i;
      if(empty_edit)
      {
        // An edit's duration counts in movie ticks, so a wait of 2 seconds is twice the movie
        // timescale.
        EXPECT_EQ(edits.front().duration, uint64_t(expected * movie_timescale)) << i;
      }
      // The track lasts as long as its edits.
      uint64_t sum = 0;
      // Edits and the track header both count in the movie timescale, so the sum needs no
      // conversion. The empty edit is part of it: the wait counts towards the length of the track.
      for(elst_entry_t const& e : edits)
        sum += e.duration;
      if(!edits.empty())
      {
        EXPECT_EQ(tracks[i].tkhd_duration, sum) << i;
      }
    }
  }
}

TEST_F(output_mov_test, negative_composition_offsets_by_brand)
{
  // An iso4 file may keep signed offsets in a version 1 ctts. Asking for isom gives the same
  // result as asking for nothing: major brand iso2 and version 0.
  struct case_t
  {
    std::vector<uint32_t> brands;
    char const* major;
    int ctts_version;
  } const cases[] = {
    // The default brand keeps offsets non-negative and moves the edit.
    {{}, "iso2", 0},
    {{make_fourcc("iso4")}, "iso4", 1},
    {{make_fourcc("isom")}, "iso2", 0},
  };
  std::string const source = file("negcts.mp4");
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.major + std::to_string(c.ctts_version));
    mp4_writer_options_t options;
    options.brands_ = c.brands;
    std::vector<uint8_t> const bytes = write_mov({source}, options);
    EXPECT_EQ(major_brand(bytes), c.major);
    std::vector<track_tables_t> const tracks = read_tracks(bytes);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].ctts_version, c.ctts_version);
    std::string const out = save(bytes, "negcts_out.mp4");
    EXPECT_EQ(probe_errors(out), "");
    // The frame times are part of this comparison, so both ways of storing the offsets must
    // present each frame when the source does.
    EXPECT_EQ(framemd5(out, "v:0"), framemd5(source, "v:0"));
  }
}

TEST_F(output_mov_test, no_selected_track_is_a_bad_request)
{
  // The source has only audio and video, so this filter leaves the manifest without tracks, and
  // the refusal comes from output_mov itself.
  response_t const response = request(file("av.mp4"), "filter=type%3D%3D%22textstream%22");
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.text, "Output file no_file must have at least one track");
}

TEST(output_mov, no_table_is_a_bad_request_naming_the_manifest)
{
  // No fixture and no media are needed: the empty table list is refused before anything is
  // written. The message has the manifest's own URL where the previous test has the placeholder.
  request_context_t r;
  ism_t const ism(create_url_from_string("/media/movie.ism"));
  trov_test::expect_failure(
    [&] { output_mov_tables(r.context, ism, {}, mp4_writer_options_t()); }, TROV_400,
    "Output file " + ism.url_.to_string() + " must have at least one track");
}

// ---------------------------------------------------------------------------
// Sizes of files too large to write here

TEST(mov_layout, mdat_header_grows_past_32_bits)
{
  // The header counts towards the 32-bit size. A payload of 0xFFFFFFFF - 8 plus 8 is exactly the
  // largest value that fits; one byte more gives 4294967296 and needs the 16-byte header.
  struct case_t
  {
    uint64_t payload;
    uint64_t header;
  } const cases[] = {
    {1, 8},
    {0xFFFFFFFFull - 8, 8},
    {0xFFFFFFFFull - 7, 16},
    {uint64_t(5) << 30, 16},
  };
  for(auto const& c : cases)
    EXPECT_EQ(mdat_header_size(c.payload), c.header) << c.payload;
}

TEST(mov_layout, large_payload_gets_64_bit_offsets_and_a_large_mdat)
{
  // Only the sizes are large: the layout is computed from numbers, and no payload is ever
  // allocated. The width of the chunk offsets and that of the mdat size are separate choices, and
  // the middle case is the one in which they differ.
  struct case_t
  {
    uint64_t payload;
    uint64_t last_chunk;
    char const* offsets_box;
    uint64_t header;
  } const cases[] = {
    {1000, 500, "stco", 8},
    // The chunk lies below 4 GiB, but not once moved past the head; the
    // mdat size still fits 32 bits.
    {0xFFFFFFFFull - 100, 0xFFFFFFFFull - 200, "co64", 8},
    {uint64_t(5) << 30, uint64_t(9) << 29, "co64", 16},
  };
  for(auto const& c : cases)
  {
    SCOPED_TRACE(c.offsets_box + std::to_string(c.payload));
    moov_t moov(0);
    moov.mvhd_.timescale_ = 48000;
    trak_t trak = normalize_trak(trak_t(0, make_fourcc("soun")));
    trak.tkhd_.track_id_ = 1;
    trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(
      std::make_shared<audio_sample_entry_t>(make_fourcc("sowt")));
    stbl_t& stbl = trak.mdia_.minf_.stbl_;
    // Two samples of 100 bytes, each in a chunk of its own. The sample sizes need not add up to
    // the payload size given to the layout.
    stbl.stts_.add_sample(1024);
    stbl.stts_.add_sample(1024);
    stbl.stsz_.add_sample(100);
    stbl.stsz_.add_sample(100);
    // Offsets are counted from the start of the payload at this point; writing the head moves them
    // by `payload_start_`, as the checks below show.
    stbl.stco_.offsets_ = {0, c.last_chunk};
    // Chunks are numbered from 0 here. One entry is enough for both chunks, because it holds until
    // the next entry.
    stbl.stsc_.add_chunk(0, 1, 1);
    moov.traks_.push_back(std::move(trak));

    ftyp_t ftyp;
    ftyp.set_major_brand(make_fourcc("iso2"), 0);
    mov_layout_t const layout = mov_layout(ftyp, moov, c.payload);
    EXPECT_EQ(layout.mdat_header_size_, c.header);
    // The size of the moov depends on whether it holds stco or co64, and that depends on where the
    // payload starts. This sum shows that the final sizes agree with each other.
    EXPECT_EQ(layout.payload_start_,
              layout.ftyp_size_ + layout.moov_size_ + layout.mdat_header_size_);

    std::vector<uint8_t> head(layout.head_size());
    memory_writer writer(head.data(), head.size());
    mov_write_head(ftyp, moov, layout, writer);
    // The predicted size must be met exactly, since every chunk offset was computed from it.
    ASSERT_EQ(writer.tell(), head.size());

    std::vector<track_tables_t> const tracks = read_tracks(head);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].offsets_box, c.offsets_box);
    ASSERT_EQ(tracks[0].offsets.size(), 2u);
    EXPECT_EQ(tracks[0].offsets[0], layout.payload_start_);
    EXPECT_EQ(tracks[0].offsets[1], layout.payload_start_ + c.last_chunk);

    box_t const mdat = find_boxes(head, "mdat").at(0);
    EXPECT_EQ(mdat.start, layout.ftyp_size_ + layout.moov_size_);
    EXPECT_EQ(mdat.header, c.header);
    // The mdat header announces the full payload although the buffer ends right after that header,
    // which is why children() lets an mdat run past its end.
    EXPECT_EQ(mdat.size, c.payload + c.header);
    EXPECT_EQ(mdat.payload(), layout.payload_start_);
  }
}

TEST(mov_layout, no_payload_has_no_mdat)
{
  moov_t moov(0);
  moov.traks_.push_back(normalize_trak(trak_t(0, make_fourcc("soun"))));
  ftyp_t ftyp;
  ftyp.set_major_brand(make_fourcc("iso2"), 0);
  // With a payload of 0 not even an empty mdat is written, as in the reference file above.
  mov_layout_t const layout = mov_layout(ftyp, moov, 0);
  EXPECT_EQ(layout.mdat_header_size_, 0u);
  std::vector<uint8_t> head(layout.head_size());
  memory_writer writer(head.data(), head.size());
  mov_write_head(ftyp, moov, layout, writer);
  EXPECT_TRUE(find_boxes(head, "mdat").empty());
}

// ---------------------------------------------------------------------------
// Interleaving made-up tracks

// A sound track of 4-byte samples at the decode times, each sample's bytes
// its track mark and its number; `external` keeps the media in another file
// at the given positions.
std::shared_ptr<sample_table_t> made_up_table(uint32_t timescale,
                                              std::vector<uint64_t> const& times,
                                              uint8_t mark,
                                              std::vector<uint64_t> const& external = {})
{
  trak_t trak(0, make_fourcc("soun"));
  trak.mdia_.mdhd_.timescale_ = timescale;
  auto entry = std::make_shared<audio_sample_entry_t>(make_fourcc("sowt"));
  if(!external.empty())
  {
    // Data references are counted from 1. The table already has an entry for the file itself, so
    // the one added here is number 2.
    trak.mdia_.minf_.dref_.table_.push_back(
      dref_entry_t(create_url_from_string("http://media.example/other.mp4")));
    entry->data_reference_index_ = 2;
  }
  trak.mdia_.minf_.stbl_.stsd_.sample_entries_.push_back(entry);
  fragment_samples_t::samples_t samples;
  std::vector<uint8_t> bytes;
  for(std::size_t i = 0; i != times.size(); ++i)
  {
    sample_t sample;
    sample.dts_ = times[i];
    // Every sample claims 10 ticks, however far away the next decode time is. A gap between
    // samples therefore does not show in the durations.
    sample.duration_ = 10;
    sample.size_ = 4;
    sample.sample_description_index_ = 1;
    // Samples of its own lie back to back, so sample i starts at byte 4 * i. `external` must have
    // a position for each decode time.
    sample.pos_ = external.empty() ? 4 * i : external[i];
    samples.push_back(sample);
    // The pattern shows in the output which track and which sample a piece came from: sample 1 of
    // mark 0xA0 is A0 01 A0 01. The number is cut to one byte, so a track can have at most 256
    // distinct samples.
    bytes.insert(bytes.end(), {mark, uint8_t(i), mark, uint8_t(i)});
  }
  unique_buckets_ptr data = buckets_create();
  buckets_insert_tail(data.get(), bucket_heap_create(bytes.data(), bytes.size()));
  // The first decode time becomes the base time of the track, so `times` must not be empty.
  return std::make_shared<sample_table_t>(
    std::move(trak),
    fragment_samples_t(times.front(), std::move(samples), std::move(data), buckets_create()));
}

struct interleaved_t
{
  moov_t moov{0};
  std::vector<uint8_t> payload;
};

// Runs mov_interleave alone, without the rest of output_mov, so its tables and payload can be
// checked before offsets are moved past a head. Each trak in the moov stands at the same index as
// its entry in `tracks`, and ids count from 1.
interleaved_t interleave(std::vector<std::shared_ptr<sample_table_t>> const& tables,
                         scaled_time_t const& start, bool one_step)
{
  interleaved_t result;
  std::vector<mov_track_t> tracks;
  for(auto const& table : tables)
  {
    // A copy is normalized, so the trak inside the shared table stays as the caller made it.
    trak_t trak = normalize_trak(trak_t(table->trak_));
    trak.tkhd_.track_id_ = static_cast<uint32_t>(tracks.size() + 1);
    tracks.push_back(mov_track_t{table, trak.tkhd_.track_id_});
    result.moov.traks_.push_back(std::move(trak));
  }
  unique_buckets_ptr chain = buckets_create();
  {
    // The writer lives in a scope of its own, so it is gone before the chain is measured and read.
    bucket_writer payload(chain.get(), 0);
    mov_interleave(result.moov, tracks, start, one_step, payload);
  }
  result.payload.resize(buckets_size(chain.get()));
  // An empty vector has no buffer to copy into, and media kept in another file leaves the payload
  // empty.
  if(!result.payload.empty())
    buckets_flatten_to_buffer(chain.get(), result.payload.data());
  return result;
}

TEST(mov_interleave, a_stretch_without_samples_loses_nothing)
{
  // Track 1 (1000 ticks a second) has nothing between 0.1 s and 5 s, when
  // track 2 has already ended.
  interleaved_t const out =
    interleave({made_up_table(1000, {0, 100, 5000}, 0xA0),
                made_up_table(48000, {0, 24000, 48000}, 0xB0)},
               scaled_time_t{0, 1000}, false);
  // Steps from 0: [A0 A1][B0 B1] then [B2], then, past the gap, [A2].
  std::vector<uint8_t> const expected = {
    0xA0, 0, 0xA0, 0, 0xA0, 1, 0xA0, 1, 0xB0, 0, 0xB0, 0, 0xB0, 1, 0xB0, 1,
    0xB0, 2, 0xB0, 2, 0xA0, 2, 0xA0, 2};
  EXPECT_EQ(out.payload, expected);
  stbl_t const& a = out.moov.traks_[0].mdia_.minf_.stbl_;
  stbl_t const& b = out.moov.traks_[1].mdia_.minf_.stbl_;
  EXPECT_EQ(a.stsz_.sample_count_, 3u);
  EXPECT_EQ(b.stsz_.sample_count_, 3u);
  // Each chunk starts where the payload has got to: A0 and A1 fill bytes 0 to 7, B0 and B1 8 to
  // 15, B2 16 to 19, and A2 starts at 20. B1 is at exactly 0.5 s and still belongs to the first
  // step.
  EXPECT_EQ(a.stco_.offsets_, (std::vector<uint64_t>{0, 20}));
  EXPECT_EQ(b.stco_.offsets_, (std::vector<uint64_t>{8, 16}));
  ASSERT_EQ(a.stsc_.entries_.size(), 2u);
  EXPECT_EQ(a.stsc_.entries_[0].samples_per_chunk_, 2u);
  // The first chunk has two samples and the second has one, so a new entry begins at the second
  // chunk, whose number is 1 when counting from 0.
  EXPECT_EQ(a.stsc_.entries_[1].first_chunk_, 1u);
  EXPECT_EQ(a.stsc_.entries_[1].samples_per_chunk_, 1u);
  // Three samples of 10 ticks each: the duration is the sum of the sample durations, not the
  // distance between the decode times.
  EXPECT_EQ(out.moov.traks_[0].mdia_.mdhd_.duration_, 30u);
}

TEST(mov_interleave, a_late_start_begins_the_steps_there)
{
  // Both tracks start at 10 s; the first step ends at 10.5 s.
  interleaved_t const out =
    interleave({made_up_table(1000, {10000, 10400, 10600}, 0xA0),
                made_up_table(1000, {10000, 10500, 10501}, 0xB0)},
               scaled_time_t{10000, 1000}, false);
  stbl_t const& a = out.moov.traks_[0].mdia_.minf_.stbl_;
  stbl_t const& b = out.moov.traks_[1].mdia_.minf_.stbl_;
  // The first step takes 10000 and 10400 from the first track and 10000 and 10500 from the second,
  // the end being included. The samples at 10600 and 10501 go to the next step, so its chunks
  // start at 8 + 8 = 16 and 16 + 4 = 20.
  EXPECT_EQ(a.stco_.offsets_, (std::vector<uint64_t>{0, 16}));
  EXPECT_EQ(b.stco_.offsets_, (std::vector<uint64_t>{8, 20}));
}

TEST(output_mov, movie_timescale_is_the_common_multiple_capped)
{
  // 7056000 is 160 x 44100 and 147 x 48000. Once the common multiple passes the cap, the cap
  // itself is used, and the track timescales need not divide it.
  struct case_t
  {
    std::vector<uint32_t> timescales;
    uint32_t movie;
  } const cases[] = {
    {{48000, 90000}, 720000},
    {{1000}, 1000},
    {{44100, 48000}, 7056000},
    // 35,280,000 is more than a movie timescale may be.
    {{90000, 48000, 44100}, 10000000},
  };
  for(auto const& c : cases)
  {
    std::vector<std::shared_ptr<sample_table_t>> tables;
    uint8_t mark = 0xA0;
    for(uint32_t timescale : c.timescales)
      tables.push_back(made_up_table(timescale, {0, 10, 20}, mark++));
    request_context_t r;
    output_mov_tables(r.context, ism_t(url_t("no_file")), std::move(tables),
                      mp4_writer_options_t());
    std::vector<uint8_t> const bytes = r.body();
    EXPECT_EQ(mvhd_timescale(bytes), c.movie) << c.movie;
    EXPECT_EQ(read_tracks(bytes).size(), c.timescales.size());
  }
}

TEST(mov_interleave, media_in_another_file_keeps_its_offsets)
{
  // All samples are taken in one step, so a split into chunks can only come from the positions.
  // The second sample starts at 1004, where the first ends; the third would have to start at 1008
  // but is at 2000. Nothing is copied, so the payload stays empty.
  interleaved_t const out =
    interleave({made_up_table(1000, {0, 10, 20}, 0xC0, {1000, 1004, 2000})},
               scaled_time_t{0, 1000}, true);
  EXPECT_TRUE(out.payload.empty());
  stbl_t const& c = out.moov.traks_[0].mdia_.minf_.stbl_;
  // A gap in the other file ends the chunk.
  EXPECT_EQ(c.stco_.offsets_, (std::vector<uint64_t>{1000, 2000}));
  EXPECT_EQ(c.stsz_.sample_count_, 3u);
}

// ---------------------------------------------------------------------------

TEST(subs_create, numbers_samples_after_those_already_in_the_track)
{
  trak_t trak(0, make_fourcc("vide"));
  // Three samples are already in the track, and sample numbers start at 1, so the two added below
  // must become 4 and 5.
  for(int i = 0; i != 3; ++i)
    trak.mdia_.minf_.stbl_.stsz_.add_sample(10);
  fragment_samples_t samples(0);
  sample_t with;
  // The second field values of 0 do not matter here; the sizes 4 and 6 tell the two subsamples
  // apart in the checks below.
  with.subsamples_ = std::vector<subs_t::subsample_t>{{4, 0, 0, 0, 0}, {6, 0, 0, 0, 0}};
  sample_t without;
  samples.samples_ = {with, without};
  subs_create(trak, samples);
  std::vector<subs_t::entry_t> const& entries = trak.mdia_.minf_.stbl_.subs_.entries_;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].sample_index_, 4u);
  ASSERT_EQ(entries[0].subsamples_.size(), 2u);
  EXPECT_EQ(entries[0].subsamples_[1].size_, 6u);
  // A sample without subsamples still gets its entry, with an empty list, as long as another
  // sample of the fragment has some.
  EXPECT_EQ(entries[1].sample_index_, 5u);
  EXPECT_TRUE(entries[1].subsamples_.empty());
}

TEST(subs_create, samples_without_unit_lists_are_refused)
{
  trak_t trak(0, make_fourcc("vide"));
  fragment_samples_t samples(0);
  // Two default samples, neither with a subsample list. Such a fragment fails the precondition of
  // subs_create, so callers must test has_subsamples() first.
  samples.samples_.resize(2);
  trov_test::expect_check([&] { subs_create(trak, samples); }, TROV_500,
                           "fragment_samples.has_subsamples()", "trov::subs_create");
}

} // namespace
